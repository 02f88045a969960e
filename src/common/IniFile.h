#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quillet {

// An INI document with the rules both of our configuration files share:
//  - each line is trimmed of surrounding blanks and control characters;
//  - empty lines and lines starting with ";" are comments;
//  - "[name]" opens a section; lines before the first section are ignored;
//  - the first "=" splits key and value (a line without "=" is a key with no value),
//    blanks around both are dropped;
//  - section and key names compare without regard to case, and when a name occurs
//    twice the first occurrence wins.
// Writing changes a key in place (or adds it at the end of its section, or adds the
// section at the end of the document) and keeps every other line as it was, so keys
// the program does not know survive a save.
class IniFile {
public:
    IniFile() = default;

    // Parses text already split into lines.
    static IniFile fromLines(const QStringList& lines);
    // Splits on CR LF, CR or LF; a NUL character ends the text.
    static IniFile fromText(const QString& text);

    // Reads a file as UTF-8. Returns std::nullopt when the file cannot be opened.
    static std::optional<IniFile> load(const QString& path, QString* error = nullptr);
    // Writes the document atomically (temporary file, then rename), LF line ends.
    bool save(const QString& path, QString* error = nullptr) const;

    bool hasSection(const QString& section) const;
    bool hasKey(const QString& section, const QString& key) const;
    std::optional<QString> value(const QString& section, const QString& key) const;
    QString readString(const QString& section, const QString& key,
                       const QString& fallback = QString()) const;
    // Decimal, or hexadecimal with a "0x", "0X" or "$" prefix; anything else (and an
    // absent key) gives the fallback.
    qint64 readInteger(const QString& section, const QString& key, qint64 fallback) const;
    // An integer, non-zero meaning true; text that is not an integer gives the fallback.
    bool readBool(const QString& section, const QString& key, bool fallback) const;

    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, qint64 value);
    void writeBool(const QString& section, const QString& key, bool value);

    // Keys of a section in file order (first occurrences only).
    QStringList keys(const QString& section) const;
    QStringList lines() const { return m_lines; }
    QString text() const;

    // The integer rule on its own, for values that come from elsewhere.
    static std::optional<qint64> parseInteger(const QString& text);

private:
    struct Location {
        int sectionLine = -1; // index of the "[section]" line
        int keyLine = -1;     // index of the "key=value" line, -1 when absent
        int lastLine = -1;    // last non-blank line belonging to the section
    };
    Location locate(const QString& section, const QString& key) const;
    static QString trimmed(const QString& line);
    static bool parseSection(const QString& line, QString* name);
    static void splitKeyValue(const QString& line, QString* key, QString* value);

    QStringList m_lines; // the document as lines, untrimmed, as read
};

} // namespace quillet
