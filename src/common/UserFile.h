#pragma once

// The one way the program writes a file into a folder: the bytes go to a temporary file in
// that folder, created exclusively under an unpredictable name, and only a complete file gets
// its final name, with a rename that never replaces a file (unless the caller owns the name,
// as with the program's own settings file).
//
// Temporary files are named "." + the final name (shortened when long) + "." + 12 random
// characters + ".quillet-part". Their writer holds an open-file-description lock on each for
// as long as it writes, so that a later run into the same folder can tell the files of a
// killed writer (no lock) from those of a living one and remove only the former.
//
// Not thread-safe: one object belongs to one thread at a time. The descriptor may be written
// from any thread while its owner does not call into the object.

#include <QByteArray>
#include <QString>
#include <optional>

namespace quillet {

inline constexpr const char* kUserFileTempSuffix = ".quillet-part";
inline constexpr const char* kKeptPrefix = ".quillet-resume-";

enum class TClaim {
    NoReplace, // the name, or the next free "base(n).ext", when the name is taken
    Replace,   // the name, atomically replacing what is there (the program's own files only)
};

class TUserFile {
public:
    TUserFile() = default;
    ~TUserFile();
    TUserFile(const TUserFile&) = delete;
    TUserFile& operator=(const TUserFile&) = delete;

    // Opens the folder and creates the temporary file for a file to be called `name` there.
    // False with *error (naming the folder and the system's reason).
    bool Create(const QString& folder, const QString& name, QString* error);
    // The same for a full path: the folder is the part up to the last "/".
    bool CreateFor(const QString& path, QString* error);

    bool IsOpen() const { return m_fd >= 0; }
    // The temporary file's descriptor (write, seek, read); -1 when not open.
    int Fd() const { return m_fd; }
    QString Folder() const { return m_folder; }
    QString Name() const { return m_name; }
    QString TempPath() const;

    // Gives the temporary file its final name (or asName instead, in the same folder) and
    // closes it. Returns the full path actually claimed (for NoReplace possibly a numbered
    // name); std::nullopt with *error when no name could be taken, the temporary file then
    // being removed.
    std::optional<QString> Commit(TClaim mode, QString* error, const QString& asName = QString());
    // Closes and removes the temporary file; nothing when there is none.
    void Discard();
    // Closes the file and leaves it where it is (a kept partial file).
    void Release();

    // Kept partial files: a download that was cut keeps its bytes under a name of the program
    // (see IsKeptName) so that a later run can continue it. Adopt takes such a file back as
    // this object's temporary file, to be written on and committed (or discarded) like a new
    // one: only a regular file, not a link, with one name, owned by this user, of exactly
    // expectedSize bytes, and not locked by another living writer; the descriptor is left at
    // its end. False with *error otherwise, changing nothing on disk.
    bool Adopt(const QString& folder, const QString& keptName, const QString& name,
               qint64 expectedSize, QString* error);
    // The size of a kept file that Adopt would take (the same checks, without the lock), or -1.
    static qint64 KeptFileSize(const QString& folder, const QString& keptName);
    // Reads a small file of the program's own in the folder (the same checks; at most maxBytes).
    static std::optional<QByteArray> ReadKept(const QString& folder, const QString& keptName,
                                              qint64 maxBytes);
    // Removes a kept file (the same checks, and not while another writer holds it).
    static bool RemoveKept(const QString& folder, const QString& keptName);
    // Kept files are named "." + kKeptPrefix + ...; RemoveStale never takes them.
    static bool IsKeptName(const QString& name);

    // Writes a whole file the caller owns or the user chose to replace (settings, a saved log):
    // through a temporary file, then one atomic replace; a link at path is followed to the
    // file it leads to, as an editor saving it would. False with the reason in *error.
    static bool ReplaceWhole(const QString& path, const QByteArray& data, QString* error);
    // Writes a state file of the program's own (a run's journal) so that it survives a crash
    // or a power cut: through a temporary file that is flushed to the disk, one atomic replace,
    // then the folder flushed too, so that after this returns the file holds either the old or
    // the new data, never a mix, and the new name is on the disk. A link at path is replaced
    // like any file, never followed. False with the reason in *error.
    static bool ReplaceDurably(const QString& path, const QByteArray& data, QString* error);
    // Removes a state file of the program's own (never following a link: a link itself goes)
    // and flushes its folder. True when it is gone (also when it was not there).
    static bool RemoveDurably(const QString& path, QString* error);

    // Writes all of data to fd (interrupted writes resumed). False with the errno value in
    // *err.
    static bool WriteAll(int fd, const char* data, qint64 size, int* err);
    // Whether a write error concerns the folder's device (full, over quota, read-only, failing)
    // rather than the data being written: trying other data into the same folder cannot help.
    static bool IsFolderError(int err);
    // The system's reason text for an errno value.
    static QString ErrorText(int err);

    // Removes the temporary files in folder that no living writer holds (their writer was
    // killed). Returns how many went.
    static int RemoveStale(const QString& folder);
    // Whether a bare file name has the temporary files' pattern.
    static bool IsTempName(const QString& name);
    // The candidates Commit tries after `name`: "base(n).ext" for n = 1, 2, ...; a name that
    // already ends in "(n)" before its extension goes on at n + 1. Empty after 32767.
    static QString NumberedName(const QString& name, int attempt);

private:
    // Forgets any earlier file and takes the folder (with its trailing "/"; "./" for none) and
    // the name for a new one.
    void Start(const QString& folder, const QString& name);
    // Closes what was opened, puts the text into *error and gives false.
    bool Fail(const QString& text, QString* error);
    void Close();

    int m_dirFd = -1;
    int m_fd = -1;
    QString m_folder;  // with a trailing "/"
    QString m_name;    // the final name asked for
    QByteArray m_temp; // the temporary file's bare name, in the file system's encoding
};

} // namespace quillet
