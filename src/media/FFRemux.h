#pragma once

// Copies a network stream (an HLS media playlist or a DASH manifest) into one file without
// re-encoding, and tells media bytes from other bytes.
//
// What a server sends is untrusted: FFmpeg reaches only http, https, tcp, tls and crypto (no
// file, no concat), opens only the demuxers a playlist needs, and a playlist or manifest larger
// than kMaxPlaylistBytes is refused. The output goes through the shared file writer: a
// temporary file in the folder, named only when complete, never over an existing file.
//
// CopyNetworkStream runs on the calling (worker) thread and blocks until done; Stop makes it
// return soon with Stopped set. The progress callback runs on that thread: it must only
// record and notify.

#include "FFStreamCopy.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>

namespace quillet {

inline constexpr int64_t kMaxPlaylistBytes = 4 * 1024 * 1024;

enum class TNetStreamKind { Hls, Dash };

struct TNetStreamRequest {
    TNetStreamKind Kind = TNetStreamKind::Hls;
    // HLS: the variants' media playlist URLs, in the order to try them. DASH: the manifest URL
    // (one entry); its representations are tried by bandwidth.
    QStringList Urls;
    // DASH: the manifest's text as fetched (capped) by the caller; empty: read here.
    QByteArray Manifest;
    // DASH: highest bandwidth first; otherwise the manifest's first representation first.
    bool PreferHigh = true;
    QString Folder;   // the download folder
    QString BaseName; // the file's name without extension (".mp4" or ".mkv" is added)
    const std::atomic<bool>* Stop = nullptr;
    // done and total in microseconds (total -1 when unknown), bytes written so far.
    std::function<void(int64_t done, int64_t total, int64_t bytes)> Progress;
};

// Ok, Stopped, SavedPath (the claimed file), Error (why the last variant failed) and Bytes
// (the saved file's size) as a stream copy reports them, and one line per variant tried.
struct TNetStreamResult : TStreamCopyResult {
    QStringList Log;
};

// The variant playlists a master playlist lists, resolved against its URL (http and https
// only): highest BANDWIDTH first when preferHigh, else in the listed order (the first one is
// the default). Empty for a media playlist.
QStringList HlsVariantUrls(const QByteArray& master, const QString& masterUrl, bool preferHigh);

// Needs the media libraries loaded.
TNetStreamResult CopyNetworkStream(const TNetStreamRequest& request);

// The demuxer that recognises these first bytes of a file as media, or empty: text formats
// (playlists, subtitles, HTML) and weak guesses do not count.
QString ProbeMediaBytes(const QByteArray& firstBytes);

} // namespace quillet
