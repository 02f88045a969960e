/*
 * Moves remote bodies into memory or into named files of a folder through TRangedFetch. The two
 * text readers share one path: the body is written to an anonymous memory file, then read back
 * into a QByteArray. FetchItems spreads a list of items over a pool of threads, with the calling
 * thread as one of them. The threads claim items through a shared index under a mutex, skip items
 * already present, retry lost transfers, and stop claiming after the first failure or a stop.
 */
#include "PlaylistFetch.h"

#include "RangedFetch.h"
#include "UserFile.h"

#include <QFile>
#include <algorithm>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quillet {

namespace {

// The body of url (or the range of it when length >= 0), up to maxBytes, into *out.
bool FetchIntoMemory(const QString& url, qint64 offset, qint64 length, qint64 maxBytes,
                     const std::atomic<bool>& stop, QByteArray* out, QString* error) {
    // The body goes into an anonymous file in memory: the fetcher writes into descriptors.
    const int fd = memfd_create("quillet-playlist", MFD_CLOEXEC);
    // memfd_create returns -1 on failure, and that is reported as a lack of memory.
    if (fd < 0) {
        *error = QStringLiteral("cannot read %1: no memory for it").arg(url);
        return false;
    }
    TRangedFetchSettings settings;
    settings.maxSize = maxBytes;
    settings.bufferSize = 64 * 1024;
    TRangedFetch fetch(settings, stop);
    qint64 written = 0;
    std::string why;
    // A length of zero or more asks for that exact range; a negative length streams the whole
    // body, and its byte count comes back in written.
    const bool ok = length >= 0 ? fetch.FetchRange(fd, url.toStdString(), offset, length, &why)
                                : fetch.FetchStream(fd, url.toStdString(), &written, &why);
    if (ok) {
        // FetchRange gives back no count, so a successful range is taken to be exactly length
        // bytes.
        if (length >= 0)
            written = length;
        out->resize(written);
        qint64 got = 0;
        // pread reads at explicit offsets from 0, whatever position the fetcher's writes left on
        // the descriptor. The loop ends on 0 or an error, and the resize after it trims to what
        // was read. For example, 1000 written bytes read as 600 and then 400 give got = 1000.
        while (got < written) {
            const ssize_t n = pread(fd, out->data() + got, size_t(written - got), got);
            if (n <= 0)
                break;
            got += n;
        }
        out->resize(got);
    } else if (why == "the server sent more than expected" && written >= 0) {
        why = QStringLiteral("it is larger than %1 bytes, the most a playlist may have")
                  .arg(maxBytes)
                  .toStdString();
    }
    // The descriptor is closed on every path after memfd_create succeeded, which frees the memory
    // file.
    close(fd);
    if (!ok)
        *error = QStringLiteral("cannot read %1: %2").arg(url, QString::fromStdString(why));
    return ok;
}

} // namespace

bool FetchPlaylistText(const QString& url, qint64 maxBytes, const std::atomic<bool>& stop,
                       QByteArray* out, QString* error) {
    return FetchIntoMemory(url, 0, -1, maxBytes, stop, out, error);
}

bool FetchPlaylistRange(const QString& url, qint64 offset, qint64 length, qint64 maxBytes,
                        const std::atomic<bool>& stop, QByteArray* out, QString* error) {
    // The range is checked before any request. A negative length would otherwise take the
    // whole-body path in FetchIntoMemory. A 5 MiB range against a 1 MiB maxBytes fails without a
    // transfer.
    if (length < 0 || length > maxBytes) {
        *error = QStringLiteral("cannot read %1: %2 bytes are more than the %3 it may have")
                     .arg(url)
                     .arg(length)
                     .arg(maxBytes);
        return false;
    }
    return FetchIntoMemory(url, offset, length, maxBytes, stop, out, error);
}

namespace {

// A complete item of an earlier call: a regular file of this user (not a link).
bool HaveItem(const QString& folder, const QString& name) {
    struct stat st {};
    const QByteArray path = QFile::encodeName(folder + name);
    // lstat does not follow links, so a link under the item's name is not counted. The file must
    // also belong to the effective user.
    return lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

} // namespace

TFetchOutcome FetchItems(const QString& folder, const std::vector<TFetchItem>& items,
                         int connections, const std::atomic<bool>& stop,
                         const std::function<void(qint64)>& onBytes,
                         const std::function<void(const TFetchItem&)>& onItem) {
    TFetchOutcome outcome;
    std::mutex lock; // guards outcome and next
    size_t next = 0;
    // Set once, by the first worker whose item fails; the other workers see it at their next
    // claim.
    std::atomic<bool> failed{false};
    auto work = [&] {
        TRangedFetchSettings settings;
        settings.bufferSize = 64 * 1024;
        // Each worker has its own fetcher, and all of them share the caller's stop flag.
        TRangedFetch fetch(settings, stop);
        fetch.OnBody = [&](qint64 bytes) {
            if (onBytes)
                onBytes(bytes);
        };
        for (;;) {
            size_t index;
            {
                std::lock_guard<std::mutex> guard(lock);
                // A worker ends when every item is claimed, after a failure, or on stop. Items
                // already claimed by other workers still run to their end.
                if (next >= items.size() || failed.load() || stop.load())
                    return;
                index = next++;
            }
            const TFetchItem& item = items[index];
            // An item already present counts as Kept and is still passed to onItem, like a fetched
            // one.
            if (HaveItem(folder, item.Name)) {
                std::lock_guard<std::mutex> guard(lock);
                ++outcome.Kept;
            } else {
                QString why;
                bool ok = false;
                // There are at most three attempts, and none starts once stop is set.
                for (int attempt = 0; attempt < 3 && !ok && !stop.load(); ++attempt) {
                    TUserFile file;
                    // When the temporary file cannot be created, the item fails with the reason
                    // Create gave, without retrying.
                    if (!file.Create(folder, item.Name, &why))
                        break;
                    std::string error;
                    qint64 written = 0;
                    ok = item.Length >= 0 ? fetch.FetchRange(file.Fd(), item.Url.toStdString(),
                                                             item.Offset, item.Length, &error)
                                          : fetch.FetchStream(file.Fd(), item.Url.toStdString(),
                                                              &written, &error);
                    if (ok) {
                        // Commit names the finished temporary file, replacing any file already
                        // there. A failed commit leaves ok false and ends the attempts.
                        ok = file.Commit(TClaim::Replace, &why).has_value();
                        break;
                    }
                    // The partial temporary file is dropped, so a retry starts from an empty file.
                    file.Discard();
                    why = QString::fromStdString(error);
                    // A server's refusal is its answer; only a lost transfer is tried again.
                    if (why.startsWith(QLatin1String("HTTP status")) ||
                        why.startsWith(QLatin1String("the server")))
                        break;
                }
                std::lock_guard<std::mutex> guard(lock);
                if (!ok) {
                    // exchange lets only the first failure record Error and FailedTrack. Failures
                    // that happen while stopping are not recorded.
                    if (!stop.load() && !failed.exchange(true)) {
                        outcome.Error = QStringLiteral("cannot fetch %1: %2").arg(item.Url, why);
                        outcome.FailedTrack = item.Track;
                    }
                    return;
                }
                ++outcome.Fetched;
            }
            if (onItem)
                onItem(item);
        }
    };
    // Between 1 and the item count. For example, connections 8 with 3 items give 3 workers: 2 new
    // threads plus the caller. An empty list gives one worker that returns at once.
    const int threads = std::clamp<int>(connections, 1, std::max<int>(int(items.size()), 1));
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
    // Read after every thread has joined. Ok needs both no stop and no failure.
    outcome.Stopped = stop.load();
    outcome.Ok = !outcome.Stopped && !failed.load();
    // A stop that comes after a recorded failure keeps that failure's text.
    if (outcome.Stopped && outcome.Error.isEmpty())
        outcome.Error = QStringLiteral("stopped");
    return outcome;
}

} // namespace quillet
