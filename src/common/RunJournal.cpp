#include "RunJournal.h"

#include "Log.h"
#include "Paths.h"
#include "UserFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

constexpr int kJournalVersion = 1;
// A journal keeps a request and one short entry per finished item; anything larger than this
// is not one of ours.
constexpr qint64 kMaxJournalBytes = 16 * 1024 * 1024;
constexpr const char* kDamagedSuffix = ".damaged";

QJsonObject RequestObject(const TRunRequest& r) {
    return QJsonObject{{"kind", r.kind},
                       {"items", QJsonArray::fromStringList(r.items)},
                       {"format", r.format},
                       {"preset", r.preset},
                       {"options", QJsonArray::fromStringList(r.options)},
                       {"folder", r.folder}};
}

bool IsBareName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(u'/') && !name.contains(QChar(u'\0'));
}

// The size of a regular file reached without a link, or -1.
qint64 RegularFileSize(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

// The size of a regular file of this user (reached without a link) last written at or after
// sinceMs, or -1. The kernel stamps files with a clock that may lag the one the plan was timed
// with by a tick; a second of slack covers that.
qint64 WrittenSince(const QString& path, qint64 sinceMs) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
        return -1;
    const qint64 writtenMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return writtenMs + 1000 >= sinceMs ? st.st_size : -1;
}

// Reads a list of {"item", "output"[, "size"]} entries; false when any is not valid.
bool ReadItems(const QJsonValue& value, int itemCount, bool withSize, QList<TDoneItem>* out) {
    if (!value.isArray())
        return false;
    QSet<int> seen;
    for (const QJsonValue& v : value.toArray()) {
        const QJsonObject o = v.toObject();
        const QJsonValue index = o.value("item"), size = o.value("size");
        TDoneItem item{index.toInt(-1), o.value("output").toString(),
                       withSize ? static_cast<qint64>(size.toDouble(-1)) : 0};
        if (!index.isDouble() || item.index < 0 || item.index >= itemCount ||
            seen.contains(item.index) || !IsBareName(item.output))
            return false;
        if (withSize && (!size.isDouble() || item.size < 0 ||
                         size.toDouble() != static_cast<double>(item.size)))
            return false;
        seen.insert(item.index);
        *out << item;
    }
    return true;
}

// Reads a whole regular file without following a link or blocking on a FIFO; the reason in
// *why when it is not one or cannot be read. std::nullopt with an empty *why: no file there.
std::optional<QByteArray> ReadRegular(const QString& path, QString* why) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            why->clear();
        else if (errno == ELOOP)
            *why = QStringLiteral("it is a link");
        else
            *why = TUserFile::ErrorText(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::optional<QByteArray> out;
    if (::fstat(fd, &st) != 0)
        *why = TUserFile::ErrorText(errno);
    else if (!S_ISREG(st.st_mode))
        *why = QStringLiteral("it is not a regular file");
    else if (st.st_size > kMaxJournalBytes)
        *why = QStringLiteral("it is too large");
    else {
        QByteArray data;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *why = TUserFile::ErrorText(errno);
                break;
            }
            if (n == 0) {
                out = data;
                break;
            }
            data.append(buffer, n);
            if (data.size() > kMaxJournalBytes) {
                *why = QStringLiteral("it is too large");
                break;
            }
        }
    }
    ::close(fd);
    return out;
}

// Flushes a finished output to the disk, so that an item recorded as done is on the disk
// before its record. The file's size, or -1 when it is not a regular file.
qint64 FlushOutput(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    qint64 size = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ::fsync(fd);
        size = st.st_size;
    }
    ::close(fd);
    return size;
}

// The state folder made when missing: its parents as usual, itself for this user alone. False
// when it is not a folder of its own (a link, a file).
bool MakeStateFolder(const QString& folder, QString* why) {
    QString bare = folder;
    while (bare.size() > 1 && bare.endsWith(u'/'))
        bare.chop(1);
    const qsizetype slash = bare.lastIndexOf(u'/');
    if (slash > 0 && !QDir().mkpath(bare.left(slash))) {
        *why = QStringLiteral("cannot create \"%1\"").arg(bare.left(slash));
        return false;
    }
    const QByteArray encoded = QFile::encodeName(bare);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
        *why = TUserFile::ErrorText(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(encoded.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = QStringLiteral("it is not a folder");
        return false;
    }
    return true;
}

// Whether a living run holds the lock file (a lock that cannot be tested counts as held).
bool LockHeld(const QString& lockPath) {
    const int fd = ::open(QFile::encodeName(lockPath).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd); // releases the test's own lock
    return held;
}

// The request a journal's bytes hold; false when they are not a journal whose key matches.
bool ParseRequest(const QByteArray& data, const QString& key, TRunRequest* out) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject root = doc.object();
    const QJsonObject r = root.value("request").toObject();
    if (root.value("journal").toInt(-1) != kJournalVersion || !r.value("items").isArray() ||
        !r.value("options").isArray() || !r.value("preset").isDouble())
        return false;
    TRunRequest request;
    request.kind = r.value("kind").toString();
    for (const QJsonValue& v : r.value("items").toArray())
        request.items << v.toString();
    request.format = r.value("format").toString();
    request.preset = r.value("preset").toInt(-1);
    for (const QJsonValue& v : r.value("options").toArray())
        request.options << v.toString();
    request.folder = r.value("folder").toString();
    // A request that does not read back as it was written is not one of ours.
    if (RequestObject(request) != r || request.Key() != key ||
        root.value("key").toString() != key || !request.folder.startsWith(u'/') ||
        !request.folder.endsWith(u'/'))
        return false;
    *out = request;
    return true;
}

} // namespace

QByteArray TRunRequest::Canonical() const {
    return QJsonDocument(RequestObject(*this)).toJson(QJsonDocument::Compact);
}

QString TRunRequest::Key() const {
    return QString::fromLatin1(
        QCryptographicHash::hash(Canonical(), QCryptographicHash::Sha256).toHex().left(32));
}

QString TRunJournal::StateFolder() {
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base = state.startsWith(u'/') ? state : QDir::homePath() + "/.local/state";
    return WithTrailingSeparator(base) + QStringLiteral("quillet/");
}

TRunJournal::TRunJournal(const TRunRequest& request, const QString& folder) : m_request(request) {
    const QString dir = WithTrailingSeparator(folder);
    QString why;
    if (!MakeStateFolder(dir, &why)) {
        AppendLog(QStringLiteral("The run journal folder \"%1\" cannot be used (%2); this run "
                                 "cannot be continued if it is stopped")
                      .arg(dir, why));
        return;
    }
    // A journal's temporary file left by a writer killed in the middle of a change goes (one
    // that a living run still writes stays).
    TUserFile::RemoveStale(dir);
    const QString base = dir + request.kind + u'-' + request.Key();
    if (!Lock(base + QStringLiteral(".lock")))
        return;
    m_path = base + QStringLiteral(".journal");
    m_writable = true;
    Load();
}

QList<TRunRequest> TRunJournal::FindInterrupted(const QString& kind, const QString& folder) {
    const QString dir = WithTrailingSeparator(folder);
    const QString prefix = kind + u'-';
    QDir listing(dir);
    const QFileInfoList entries =
        listing.entryInfoList({prefix + QStringLiteral("*.journal")},
                              QDir::Files | QDir::System | QDir::Hidden, QDir::Time);
    QList<TRunRequest> found;
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        const QString key = name.mid(prefix.size(), name.size() - prefix.size() - 8);
        const QString path = dir + name;
        const QString base = dir + prefix + key;
        if (key.size() != 32 || LockHeld(base + QStringLiteral(".lock")))
            continue;
        QString why;
        const std::optional<QByteArray> data = ReadRegular(path, &why);
        TRunRequest request;
        if (data && ParseRequest(*data, key, &request) && request.kind == kind) {
            found << request;
            continue;
        }
        if (!data && why.isEmpty())
            continue; // gone meanwhile
        if (why.isEmpty())
            why = QStringLiteral("it is not a journal of a %1 run").arg(kind);
        const QString aside = path + QLatin1String(kDamagedSuffix);
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) ==
            0)
            AppendLog(QStringLiteral("The run journal \"%1\" is damaged (%2); it was set aside "
                                     "as \"%3\"")
                          .arg(path, why, aside));
        else
            AppendLog(QStringLiteral("The run journal \"%1\" is damaged (%2) and cannot be set "
                                     "aside (%3)")
                          .arg(path, why, TUserFile::ErrorText(errno)));
    }
    return found;
}

TRunJournal::~TRunJournal() {
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

// An exclusive lock on the request's lock file, held until the object goes (or the process
// ends, however it ends). A lock file that its last holder removed meanwhile is opened anew.
bool TRunJournal::Lock(const QString& lockPath) {
    const QByteArray encoded = QFile::encodeName(lockPath);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(encoded.constData(),
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            AppendLog(QStringLiteral("The run journal's lock \"%1\" cannot be opened (%2); this "
                                     "run cannot be continued if it is stopped")
                          .arg(lockPath, TUserFile::ErrorText(errno)));
            return false;
        }
        struct stat byFd {
        }, byName{};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            AppendLog(QStringLiteral("Another run of the same command is going on; this run is "
                                     "not journaled"));
            return false;
        }
        if (::fstat(fd, &byFd) == 0 && S_ISREG(byFd.st_mode) &&
            ::lstat(encoded.constData(), &byName) == 0 && byFd.st_dev == byName.st_dev &&
            byFd.st_ino == byName.st_ino) {
            m_lockFd = fd;
            m_lockPath = lockPath;
            return true;
        }
        ::close(fd);
    }
    AppendLog(QStringLiteral("The run journal's lock \"%1\" cannot be taken; this run cannot be "
                             "continued if it is stopped")
                  .arg(lockPath));
    return false;
}

void TRunJournal::SetAside(const QString& reason) {
    const QString aside = m_path + QLatin1String(kDamagedSuffix);
    // rename() moves a link or a FIFO itself, never what it leads to, and replaces an older
    // set-aside journal of the same request.
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData()) ==
        0) {
        AppendLog(QStringLiteral("The run journal \"%1\" is damaged (%2); it was set aside as "
                                 "\"%3\"")
                      .arg(m_path, reason, aside));
        return;
    }
    AppendLog(QStringLiteral("The run journal \"%1\" is damaged (%2) and cannot be set aside "
                             "(%3); this run is not journaled")
                  .arg(m_path, reason, TUserFile::ErrorText(errno)));
    m_writable = false;
    m_path.clear();
}

void TRunJournal::Load() {
    QString why;
    const std::optional<QByteArray> data = ReadRegular(m_path, &why);
    if (!data) {
        if (!why.isEmpty())
            SetAside(why);
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return SetAside(QStringLiteral("it does not parse"));
    const QJsonObject root = doc.object();
    if (root.value("journal").toInt(-1) != kJournalVersion ||
        root.value("key").toString() != m_request.Key() ||
        root.value("request").toObject() != RequestObject(m_request))
        return SetAside(QStringLiteral("it is not the journal of this run"));
    const int count = static_cast<int>(m_request.items.size());
    QList<TDoneItem> done, planned;
    if (!ReadItems(root.value("done"), count, true, &done))
        return SetAside(QStringLiteral("a finished item is not valid"));
    const QJsonValue plannedAt = root.value("plannedAt");
    if (!ReadItems(root.value("planned"), count, false, &planned) || !plannedAt.isDouble())
        return SetAside(QStringLiteral("a planned output is not valid"));
    m_interrupted = true;
    // An output that is gone or changed since (deleted, replaced, cut short by a power cut)
    // is made again.
    QSet<int> recorded;
    for (const TDoneItem& item : done) {
        recorded.insert(item.index);
        if (RegularFileSize(m_request.folder + item.output) == item.size)
            m_earlier << item;
    }
    // An output claimed just before the stop, before its record: the writer gives a file its
    // name only once it is complete, and the name was free when it was planned. (A recorded
    // output that changed since is made again, whatever its name holds now.)
    const qint64 since = static_cast<qint64>(plannedAt.toDouble());
    for (const TDoneItem& item : planned) {
        if (recorded.contains(item.index))
            continue;
        if (const qint64 size = WrittenSince(m_request.folder + item.output, since); size >= 0)
            m_earlier << TDoneItem{item.index, item.output, size};
    }
    std::sort(m_earlier.begin(), m_earlier.end(),
              [](const TDoneItem& x, const TDoneItem& y) { return x.index < y.index; });
}

bool TRunJournal::IsEarlierDone(int index) const {
    return std::any_of(m_earlier.begin(), m_earlier.end(),
                       [index](const TDoneItem& d) { return d.index == index; });
}

void TRunJournal::ForgetEarlier() {
    m_interrupted = false;
    m_earlier.clear();
}

bool TRunJournal::Start() {
    m_done = m_earlier;
    return Write();
}

bool TRunJournal::Plan(const QList<QPair<int, QString>>& outputs) {
    m_planned.clear();
    for (const auto& [index, path] : outputs) {
        const QString name = path.mid(path.lastIndexOf(u'/') + 1);
        if (index >= 0 && index < m_request.items.size() && IsBareName(name) &&
            path == m_request.folder + name)
            m_planned << TDoneItem{index, name, 0};
    }
    m_plannedAtMs = QDateTime::currentMSecsSinceEpoch();
    return Write();
}

bool TRunJournal::MarkDone(int index, const QString& outputPath) {
    if (index < 0 || index >= m_request.items.size())
        return false;
    const QString name = outputPath.mid(outputPath.lastIndexOf(u'/') + 1);
    const qint64 size = FlushOutput(outputPath);
    if (!outputPath.startsWith(m_request.folder) || !IsBareName(name) ||
        outputPath.size() != m_request.folder.size() + name.size() || size < 0)
        return false;
    m_done.removeIf([index](const TDoneItem& d) { return d.index == index; });
    m_done << TDoneItem{index, name, size};
    return Write();
}

bool TRunJournal::Write() {
    if (!m_writable)
        return false;
    QJsonArray done;
    for (const TDoneItem& d : m_done)
        done << QJsonObject{{"item", d.index}, {"output", d.output}, {"size", d.size}};
    QJsonArray planned;
    for (const TDoneItem& p : m_planned)
        planned << QJsonObject{{"item", p.index}, {"output", p.output}};
    const QJsonObject root{{"journal", kJournalVersion},
                           {"key", m_request.Key()},
                           {"request", RequestObject(m_request)},
                           {"done", done},
                           {"planned", planned},
                           {"plannedAt", static_cast<double>(m_plannedAtMs)}};
    QString error;
    if (TUserFile::ReplaceDurably(m_path, QJsonDocument(root).toJson(QJsonDocument::Compact),
                                  &error))
        return true;
    AppendLog(QStringLiteral("Cannot write the run journal \"%1\" (%2); this run cannot be "
                             "continued if it is stopped")
                  .arg(m_path, error));
    m_writable = false;
    return false;
}

void TRunJournal::Finish() {
    if (m_path.isEmpty())
        return;
    QString error;
    if (!TUserFile::RemoveDurably(m_path, &error))
        AppendLog(QStringLiteral("Cannot remove the run journal \"%1\" (%2)").arg(m_path, error));
    m_writable = false;
    // The lock file goes too, while it is still held: whoever opened it meanwhile sees that
    // its name is gone and opens a new one.
    if (m_lockFd >= 0)
        ::unlink(QFile::encodeName(m_lockPath).constData());
}

} // namespace quillet
