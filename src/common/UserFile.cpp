/*
 * Writes user files through a hidden temporary file in the target folder, so a name only ever
 * leads to complete contents. Create or CreateFor opens the temporary file exclusively and holds
 * an open-file-description write lock on it; the caller writes through Fd(); Commit then gives it
 * its name, either replacing what is there or taking the first free numbered name. RemoveStale
 * deletes temporary files that no living writer has locked, so every writer keeps its descriptor
 * open until the file is named, and every removal first checks that the name still leads to the
 * open file. Kept files can be sized, read, removed or adopted back for writing under the same
 * checks. ReplaceWhole and ReplaceDurably run the whole sequence for one buffer.
 */
#include "UserFile.h"

#include "Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

// Length of the random part of each temporary name; IsTempName counts on the same length.
constexpr int kRandomChars = 12;
// Longest folder entry in bytes, checked on the encoded name before any file is created or named.
constexpr int kMaxNameBytes = 255;
// Random names Create tries before giving up; only EEXIST and EINTR lead to another try.
constexpr int kCreateAttempts = 64;
// Highest number NumberedName appends; a larger number already in a name is kept as part of the
// name.
constexpr int kMaxNumber = 32767;

// Fills the bytes from getrandom, looping over short reads and EINTR, then maps each byte to one
// of 36 characters by remainder: byte 40 gives 40 % 36 = 4, which is 'e'.
QByteArray RandomPart() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kRandomChars];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (errno != EINTR)
            break;
    }
    QByteArray out;
    for (unsigned char b : bytes)
        out += kChars[b % (sizeof kChars - 1)];
    return out;
}

// The longest prefix of a UTF-8 name that fits in max bytes without cutting a character.
QByteArray Shortened(const QByteArray& name, int max) {
    if (name.size() <= max)
        return name;
    int end = max;
    // Steps back over continuation bytes (10xxxxxx) to the character's first byte. For "abcdé"
    // (bytes a b c d C3 A9) with max 5, name[5] is A9, so end becomes 4 and "abcd" is kept.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.left(end);
}

// Device and inode together identify a file, whatever its name.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name in the folder is still the file open on fd.
bool NameIsFile(int dirFd, const QByteArray& name, int fd) {
    struct stat byName {
    }, byFd{};
    // AT_SYMLINK_NOFOLLOW examines a link put in place of the name as the link itself, so it never
    // matches the open file.
    return ::fstatat(dirFd, name.constData(), &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &byFd) == 0 && SameFile(byName, byFd);
}

// An open-file-description lock: held by the open file, not by the process, so it survives
// any other descriptor of the file being closed and ends only with the writer.
bool Lock(int fd, short type) {
    // A zero start and length lock the whole file, including bytes written later. F_OFD_SETLK
    // never waits: it fails at once when another open file holds a conflicting lock, which is how
    // a writer's write lock turns away a cleaner's read lock.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// The temporary name in the folder's file system encoding, claimed without replacing: 0, or
// the errno value. EEXIST when the name is taken (a dangling link included).
int ClaimNoReplace(int dirFd, const QByteArray& temp, const QByteArray& name) {
    // RENAME_NOREPLACE fails with EEXIST rather than overwriting the existing name.
    if (::renameat2(dirFd, temp.constData(), dirFd, name.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link never replaces either.
    if (::linkat(dirFd, temp.constData(), dirFd, name.constData(), 0) != 0)
        return errno;
    ::unlinkat(dirFd, temp.constData(), 0);
    return 0;
}

// Opens a kept file of the folder for reading (and writing): a regular file reached without a
// link, with one name, owned by this user. -1 otherwise.
int OpenKept(int dirFd, const QByteArray& name, int flags, struct stat* st) {
    // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a FIFO under the name from hanging the open;
    // the checks below then refuse it.
    const int fd = ::openat(dirFd, name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // One link only, so the file has no second name elsewhere; owned by the effective user.
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_nlink != 1 ||
        st->st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// An empty folder means the current one.
int OpenFolder(const QString& folder) {
    return ::open(QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder).constData(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

// Removes a temporary file that was never named; a committed or released one has no temporary name
// left, so nothing is removed.
TUserFile::~TUserFile() {
    Discard();
}

bool TUserFile::IsTempName(const QString& name) {
    // The length must exceed both dots, the random part and the suffix, so at least one character
    // of the original name is required.
    return name.startsWith(u'.') && name.endsWith(QLatin1String(kUserFileTempSuffix)) &&
           name.size() > 1 + 1 + kRandomChars + int(std::strlen(kUserFileTempSuffix));
}

QString TUserFile::ErrorText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

bool TUserFile::IsFolderError(int err) {
    // Errors that come from the folder's file system (full, over quota, read-only, I/O, too large)
    // rather than from the one file.
    return err == ENOSPC || err == EDQUOT || err == EROFS || err == EIO || err == EFBIG;
}

// write may take fewer bytes than asked, so it loops until all are written, retrying on EINTR; any
// other error stops it with errno in *err. A size of 0 succeeds without a call.
bool TUserFile::WriteAll(int fd, const char* data, qint64 size, int* err) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (err)
                *err = errno;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// "song.mp3" with attempt 2 gives "song(2).mp3"; "song(3).mp3" with attempt 1 continues from 3 and
// gives "song(4).mp3". A dot at index 0 (".profile") is not an extension. An empty result ends
// Commit's search.
QString TUserFile::NumberedName(const QString& name, int attempt) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    static const QRegularExpression numbered(QStringLiteral("^(.*)\\((\\d{1,5})\\)$"));
    QString base = stem;
    int first = 1;
    if (const auto m = numbered.match(stem); m.hasMatch() && m.captured(2).toInt() <= kMaxNumber) {
        base = m.captured(1);
        first = m.captured(2).toInt() + 1;
    }
    const int n = first + attempt - 1;
    if (attempt < 1 || n > kMaxNumber)
        return QString();
    return base + u'(' + QString::number(n) + u')' + ext;
}

bool TUserFile::ReplaceWhole(const QString& path, const QByteArray& data, QString* error) {
    const QFileInfo info(path);
    // A link to an existing file has its target replaced and stays a link; a dangling link or any
    // other path is replaced by its own name.
    const QString target = info.isSymLink() && info.exists() ? info.canonicalFilePath() : path;
    TUserFile file;
    QString reason;
    int err = 0;
    bool ok = file.CreateFor(target, &reason);
    if (ok && !WriteAll(file.Fd(), data.constData(), data.size(), &err)) {
        reason = ErrorText(err);
        ok = false;
    }
    // Naming happens only after the whole buffer is written; otherwise the local object's
    // destructor removes the temporary file, and the first failure's text is what *error receives.
    ok = ok && file.Commit(TClaim::Replace, &reason).has_value();
    if (!ok && error)
        *error = reason;
    return ok;
}

namespace {

// Flushes a folder's entries (a rename or removal in it) to the disk: 0, or the errno value.
int SyncFolder(const QString& folder) {
    const int dirFd = OpenFolder(folder);
    if (dirFd < 0)
        return errno;
    const int err = ::fsync(dirFd) == 0 ? 0 : errno;
    ::close(dirFd);
    // Some file systems cannot flush a folder; their renames are then as durable as it gets.
    return err == EINVAL || err == EROFS ? 0 : err;
}

QString FolderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QStringLiteral(".") : path.left(slash + 1);
}

} // namespace

bool TUserFile::ReplaceDurably(const QString& path, const QByteArray& data, QString* error) {
    TUserFile file;
    QString reason;
    int err = 0;
    // Unlike ReplaceWhole, a link at the path is not followed, so the rename replaces the link
    // itself.
    bool ok = file.CreateFor(path, &reason);
    if (ok && !WriteAll(file.Fd(), data.constData(), data.size(), &err)) {
        reason = ErrorText(err);
        ok = false;
    } else if (ok && ::fsync(file.Fd()) != 0) {
        reason = ErrorText(errno);
        ok = false;
    }
    ok = ok && file.Commit(TClaim::Replace, &reason).has_value();
    if (ok) {
        // The rename is only durable once the folder's entries are flushed; a failure here reports
        // an error although the new file already carries the name.
        if (const int folderErr = SyncFolder(FolderOf(path)); folderErr != 0) {
            reason = ErrorText(folderErr);
            ok = false;
        }
    }
    if (!ok && error)
        *error = reason;
    return ok;
}

// A missing folder or file counts as removed (ENOENT), though *error still gets its text; after an
// unlink the folder is flushed so the removal survives a crash.
bool TUserFile::RemoveDurably(const QString& path, QString* error) {
    const QString folder = FolderOf(path);
    const int dirFd = OpenFolder(folder);
    if (dirFd < 0) {
        if (error)
            *error = ErrorText(errno);
        return errno == ENOENT;
    }
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    int err = ::unlinkat(dirFd, QFile::encodeName(name).constData(), 0) == 0 ? 0 : errno;
    ::close(dirFd);
    if (err == 0)
        err = SyncFolder(folder);
    if (err != 0 && error)
        *error = ErrorText(err);
    return err == 0 || err == ENOENT;
}

// Empty once the file is committed, discarded or released.
QString TUserFile::TempPath() const {
    return m_temp.isEmpty() ? QString() : m_folder + QFile::decodeName(m_temp);
}

bool TUserFile::CreateFor(const QString& path, QString* error) {
    // "dir/a.txt" splits into folder "dir/" and name "a.txt"; a path without a slash uses folder
    // ".".
    const qsizetype slash = path.lastIndexOf(u'/');
    return Create(slash < 0 ? QStringLiteral(".") : path.left(slash + 1), path.mid(slash + 1),
                  error);
}

void TUserFile::Start(const QString& folder, const QString& name) {
    // Any file this object still holds is discarded first, so it holds at most one; the trailing
    // separator lets m_folder + name form a path.
    Discard();
    m_folder = folder.isEmpty() ? QStringLiteral("./") : quillet::WithTrailingSeparator(folder);
    m_name = name;
}

// Closes both descriptors, releasing the lock; any temporary name held stays in place.
bool TUserFile::Fail(const QString& text, QString* error) {
    if (error)
        *error = text;
    Close();
    return false;
}

bool TUserFile::Create(const QString& folder, const QString& name, QString* error) {
    Start(folder, name);
    auto fail = [&](const QString& text) { return Fail(text, error); };
    // Only a single folder entry is accepted: no separators, no NUL, not "." or "..".
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(u'/') || name.contains(QChar(u'\0')))
        return fail(QStringLiteral("\"%1\" is not a file name").arg(name));
    const QByteArray encodedName = QFile::encodeName(name);
    if (encodedName.size() > kMaxNameBytes)
        return fail(QStringLiteral("Cannot create \"%1\" in \"%2\": %3")
                        .arg(name, m_folder, ErrorText(ENAMETOOLONG)));

    // Every later call works relative to this descriptor, so the folder stays the same one even if
    // its path is renamed meanwhile.
    m_dirFd = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0)
        return fail(
            QStringLiteral("Cannot open the folder \"%1\": %2").arg(m_folder, ErrorText(errno)));

    const QByteArray suffix =
        QByteArrayLiteral(".") + QByteArray(kRandomChars, 'x') + QByteArray(kUserFileTempSuffix);
    // The visible part is shortened so the leading dot, it and the suffix together fit in
    // kMaxNameBytes.
    const QByteArray shown = Shortened(encodedName, kMaxNameBytes - 1 - int(suffix.size()));
    int lastError = EEXIST;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        // "song.mp3" becomes ".song.mp3." followed by twelve random characters and the suffix,
        // hidden by its leading dot.
        const QByteArray temp = "." + shown + "." + RandomPart() + QByteArray(kUserFileTempSuffix);
        // Exclusive and not following links: an existing file or link of this name is never
        // opened. 0666 less the umask, as any new file.
        const int fd = ::openat(m_dirFd, temp.constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            lastError = errno;
            if (errno == EEXIST || errno == EINTR)
                continue;
            break;
        }
        // A cleaner may have taken the file for a dead writer's between its creation and the
        // lock: then the name no longer leads to it, and another name is tried.
        if (Lock(fd, F_WRLCK) && NameIsFile(m_dirFd, temp, fd)) {
            // The descriptor stays open from here to Commit or Discard, and with it the lock.
            m_fd = fd;
            m_temp = temp;
            return true;
        }
        lastError = errno ? errno : EAGAIN;
        // The temporary name is removed only while it still leads to this file, never a file
        // someone else put there.
        if (NameIsFile(m_dirFd, temp, fd))
            ::unlinkat(m_dirFd, temp.constData(), 0);
        ::close(fd);
    }
    return fail(
        QStringLiteral("Cannot create a file in \"%1\": %2").arg(m_folder, ErrorText(lastError)));
}

// A bad asName discards the file. Replace renames over any existing name in one step; otherwise
// the name is tried, then its numbered forms 1, 2, … until one is free, stopping at another error,
// a name too long or numbers running out. The result is the folder plus the name claimed.
std::optional<QString> TUserFile::Commit(TClaim mode, QString* error, const QString& asName) {
    if (!asName.isEmpty()) {
        if (asName.contains(u'/') || asName == QLatin1String(".") ||
            asName == QLatin1String("..")) {
            if (error)
                *error = QStringLiteral("\"%1\" is not a file name").arg(asName);
            Discard();
            return std::nullopt;
        }
        m_name = asName;
    }
    if (m_fd < 0) {
        if (error)
            *error = QStringLiteral("No file to name \"%1\"").arg(m_name);
        return std::nullopt;
    }
    // The lock is held (the descriptor stays open) until the file has its name: a cleaner
    // never takes a temporary file that is about to be claimed.
    QString claimed;
    int err = 0;
    if (mode == TClaim::Replace) {
        if (::renameat(m_dirFd, m_temp.constData(), m_dirFd,
                       QFile::encodeName(m_name).constData()) == 0)
            claimed = m_name;
        else
            err = errno;
    } else {
        for (int attempt = 0; claimed.isEmpty(); ++attempt) {
            const QString candidate = attempt == 0 ? m_name : NumberedName(m_name, attempt);
            if (candidate.isEmpty())
                break;
            const QByteArray encoded = QFile::encodeName(candidate);
            // Higher numbers only make the name longer, so the search ends here.
            if (encoded.size() > kMaxNameBytes) {
                err = ENAMETOOLONG;
                break;
            }
            err = ClaimNoReplace(m_dirFd, m_temp, encoded);
            if (err == 0)
                claimed = candidate;
            else if (err != EEXIST)
                break;
        }
    }
    if (claimed.isEmpty()) {
        if (error)
            *error =
                QStringLiteral("Cannot name the file \"%1\" in \"%2\": %3")
                    .arg(m_name, m_folder,
                         err ? ErrorText(err) : QStringLiteral("every numbered name is taken"));
        Discard();
        return std::nullopt;
    }
    // Clearing the temporary name before closing marks the file as finished, so a later Discard or
    // the destructor removes nothing.
    m_temp.clear();
    Close();
    return m_folder + claimed;
}

void TUserFile::Discard() {
    // The name is removed only while it still leads to the open file.
    if (m_fd >= 0 && !m_temp.isEmpty() && NameIsFile(m_dirFd, m_temp, m_fd))
        ::unlinkat(m_dirFd, m_temp.constData(), 0);
    m_temp.clear();
    Close();
}

// Ends the lock but leaves the file under its current name; a temporary name without its lock may
// then be taken by RemoveStale.
void TUserFile::Release() {
    m_temp.clear();
    Close();
}

bool TUserFile::IsKeptName(const QString& name) {
    // A kept name starts with kKeptPrefix and is a single folder entry.
    return name.startsWith(QLatin1String(kKeptPrefix)) && !name.contains(u'/');
}

bool TUserFile::Adopt(const QString& folder, const QString& keptName, const QString& name,
                      qint64 expectedSize, QString* error) {
    // On success the kept name plays the temporary's part: Commit renames it and Discard removes
    // it, and writes go on at its end.
    Start(folder, name);
    auto fail = [&](const QString& text) { return Fail(text, error); };
    if (!IsKeptName(keptName))
        return fail(QStringLiteral("\"%1\" is not a kept file").arg(keptName));
    m_dirFd = OpenFolder(m_folder);
    if (m_dirFd < 0)
        return fail(
            QStringLiteral("Cannot open the folder \"%1\": %2").arg(m_folder, ErrorText(errno)));
    const QByteArray encoded = QFile::encodeName(keptName);
    struct stat st {};
    const int fd = OpenKept(m_dirFd, encoded, O_RDWR, &st);
    if (fd < 0)
        return fail(QStringLiteral("\"%1\" in \"%2\" is not a kept file of this user")
                        .arg(keptName, m_folder));
    // Another living writer (a second run into the same folder) holds its lock.
    if (st.st_size != expectedSize || !Lock(fd, F_WRLCK) || !NameIsFile(m_dirFd, encoded, fd) ||
        ::lseek(fd, 0, SEEK_END) != expectedSize) {
        ::close(fd);
        return fail(
            QStringLiteral("\"%1\" in \"%2\" changed or is in use").arg(keptName, m_folder));
    }
    m_fd = fd;
    m_temp = encoded;
    return true;
}

// -1 for any name that is not a kept file of this user; no lock is taken.
qint64 TUserFile::KeptFileSize(const QString& folder, const QString& keptName) {
    if (!IsKeptName(keptName))
        return -1;
    const int dirFd = OpenFolder(folder);
    if (dirFd < 0)
        return -1;
    struct stat st {};
    const int fd = OpenKept(dirFd, QFile::encodeName(keptName), O_RDONLY, &st);
    ::close(dirFd);
    if (fd < 0)
        return -1;
    ::close(fd);
    return st.st_size;
}

std::optional<QByteArray> TUserFile::ReadKept(const QString& folder, const QString& keptName,
                                              qint64 maxBytes) {
    if (!IsKeptName(keptName))
        return std::nullopt;
    const int dirFd = OpenFolder(folder);
    if (dirFd < 0)
        return std::nullopt;
    struct stat st {};
    const int fd = OpenKept(dirFd, QFile::encodeName(keptName), O_RDONLY, &st);
    ::close(dirFd);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> out;
    // Only a file within maxBytes is read, and only one read to its full size is returned; a file
    // that shrinks meanwhile gives none.
    if (st.st_size <= maxBytes) {
        QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
        qint64 got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        if (got == data.size())
            out = data;
    }
    ::close(fd);
    return out;
}

bool TUserFile::RemoveKept(const QString& folder, const QString& keptName) {
    if (!IsKeptName(keptName))
        return false;
    const int dirFd = OpenFolder(folder);
    if (dirFd < 0)
        return false;
    const QByteArray encoded = QFile::encodeName(keptName);
    struct stat st {};
    const int fd = OpenKept(dirFd, encoded, O_RDONLY, &st);
    bool removed = false;
    if (fd >= 0) {
        // A read lock is refused while a writer holds its write lock, so a file in use is never
        // removed; true only when the unlink succeeds.
        removed = Lock(fd, F_RDLCK) && NameIsFile(dirFd, encoded, fd) &&
                  ::unlinkat(dirFd, encoded.constData(), 0) == 0;
        ::close(fd);
    }
    ::close(dirFd);
    return removed;
}

// Closing the file's descriptor ends its lock.
void TUserFile::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_dirFd >= 0)
        ::close(m_dirFd);
    m_dirFd = -1;
}

int TUserFile::RemoveStale(const QString& folder) {
    if (folder.isEmpty())
        return 0;
    const int dirFd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    // fdopendir takes over the duplicate and closedir closes it, while dirFd stays open for openat
    // and unlinkat.
    const int listFd = ::dup(dirFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // Only temporary names are considered; kept files and other names are never touched.
        if (!IsTempName(QFile::decodeName(name)))
            continue;
        // Never a link, never a blocking open; only regular files are candidates.
        const int fd =
            ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        // A living writer holds its write lock: the read lock is refused then.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && Lock(fd, F_RDLCK) &&
            NameIsFile(dirFd, name, fd) && ::unlinkat(dirFd, name.constData(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    ::close(dirFd);
    return removed;
}

} // namespace quillet
