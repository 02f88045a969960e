#pragma once

// Transfers of a playlist download, on the calling (worker) thread, through the program's one
// set of transfer rules (RangedFetch: http and https only, also for redirects, TLS checks,
// stall timeout, proxy variables). The stop flag may be set from any thread.

#include <QByteArray>
#include <QString>
#include <atomic>

namespace quillet {

// The whole body of url, up to maxBytes (more fails). False with *error naming the address.
bool FetchPlaylistText(const QString& url, qint64 maxBytes, const std::atomic<bool>& stop,
                       QByteArray* out, QString* error);

} // namespace quillet
