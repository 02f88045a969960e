#pragma once

// Transfers of a playlist download, on the calling (worker) thread, through the program's one
// set of transfer rules (RangedFetch: http and https only, also for redirects, TLS checks,
// stall timeout, proxy variables). The stop flag may be set from any thread.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <vector>

namespace quillet {

// The whole body of url, up to maxBytes (more fails). False with *error naming the address.
bool FetchPlaylistText(const QString& url, qint64 maxBytes, const std::atomic<bool>& stop,
                       QByteArray* out, QString* error);

// Bytes [offset, offset + length) of url (an index a manifest points at); a length over
// maxBytes is not asked for. False with *error naming the address.
bool FetchPlaylistRange(const QString& url, qint64 offset, qint64 length, qint64 maxBytes,
                        const std::atomic<bool>& stop, QByteArray* out, QString* error);

// One resource a playlist needs (a segment, an initialisation section, a key), stored under
// Name in a folder of the download's own.
struct TFetchItem {
    QString Url;
    qint64 Offset = 0;
    qint64 Length = -1; // -1: the whole resource
    QString Name;
    int Track = 0; // whose item it is, for the caller's messages
};

struct TFetchOutcome {
    bool Ok = false;
    bool Stopped = false;
    QString Error; // why the first failed item failed, naming its address
    int FailedTrack = -1;
    int Fetched = 0; // items transferred by this call
    int Kept = 0;    // items already in the folder, not fetched again
};

// Fetches the items that are not in folder yet, `connections` at a time. Each item arrives
// whole under its name or not at all (a temporary file of the shared writer, named when
// complete), so that a later call after an interruption fetches only what is missing. A
// transfer that fails without an answer from the server is tried twice more; an item that
// still fails, or that the server refuses (4xx, 5xx), ends the fetch after the transfers
// under way. onBytes(bytes) and onItem(item) (an item fetched or found kept) run on the
// fetching threads: record and notify only.
TFetchOutcome FetchItems(const QString& folder, const std::vector<TFetchItem>& items,
                         int connections, const std::atomic<bool>& stop,
                         const std::function<void(qint64)>& onBytes,
                         const std::function<void(const TFetchItem&)>& onItem);

} // namespace quillet
