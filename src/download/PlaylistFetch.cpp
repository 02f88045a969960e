#include "PlaylistFetch.h"

#include "RangedFetch.h"

#include <sys/mman.h>
#include <unistd.h>

namespace quillet {

bool FetchPlaylistText(const QString& url, qint64 maxBytes, const std::atomic<bool>& stop,
                       QByteArray* out, QString* error) {
    // The body goes into an anonymous file in memory: the fetcher writes into descriptors.
    const int fd = memfd_create("quillet-playlist", MFD_CLOEXEC);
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
    const bool ok = fetch.FetchStream(fd, url.toStdString(), &written, &why);
    if (ok) {
        out->resize(written);
        qint64 got = 0;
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
    close(fd);
    if (!ok)
        *error = QStringLiteral("cannot read %1: %2").arg(url, QString::fromStdString(why));
    return ok;
}

} // namespace quillet
