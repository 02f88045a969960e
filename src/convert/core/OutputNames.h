#pragma once

// Names of converted files. An output is named after its input with the format's extension,
// made unique in the output folder; within one run, names already handed out count as taken
// too, so two inputs that map to the same name (a.mov and a.mp4 to MP4) never write the
// same file.

#include <QSet>
#include <QString>
#include <optional>

namespace quillet {

inline constexpr const char* kJoinOutputBaseName = "Output_Merge";

// The file name part of a path (after the last "/") with its extension replaced by ext
// (which carries its dot), or ext appended when the name has none. A leading dot starts a
// name rather than an extension.
QString OutputFileNameFor(const QString& inputPath, const QString& ext);

// Hands out output names for one run. Create one per run and ask it for every output.
class TOutputNameReserver {
public:
    // The name itself when neither a file of that name exists in the folder nor the name
    // was handed out earlier in this run; otherwise the first "base(i).ext" (i = 1 ..
    // 32767) free in both senses. The full path (folder with its trailing separator and the
    // name) is reserved and returned. std::nullopt when every numbered name is taken.
    std::optional<QString> Reserve(const QString& name, const QString& folder);
    void Clear() { m_reserved.clear(); }
    int count() const { return static_cast<int>(m_reserved.size()); }

private:
    bool taken(const QString& path) const;
    QSet<QString> m_reserved;
};

} // namespace quillet
