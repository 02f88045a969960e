#pragma once

// An HLS link downloaded by the program itself: the master playlist and the media playlists
// are read here (each capped at kMaxPlaylistBytes, http and https only); the variant is chosen
// by the quality preference (the next one when it fails), its audio rendition by language (the
// locale's, then the DEFAULT one, then the first), and a WebVTT subtitle rendition likewise.
// Every segment, initialisation section and key is fetched `Connections` at a time into a
// hidden folder of the download's own in the download folder (the subtitles' segments first,
// then the picture's and the sound's); FFmpeg joins the streams without re-encoding (reading
// only these files, each once it is complete, while the others still arrive) into one file of
// the folder through the shared writer: MP4, or MKV when a codec or a subtitle track needs it.
// The subtitle segments are joined into one WebVTT file on the video's clock, a second input of
// the copy. Subtitles that cannot be had are named in the log and left out; the video is saved.
//
// The hidden folder (".quillet-resume-hls-HASH", only this user's, locked while a run uses it)
// keeps the finished segments of an interrupted download: the next run of the same link into
// the same folder fetches only what is missing. It goes once the file is saved.
//
// A variant whose audio rendition cannot be had is never saved without it: the next variant is
// tried, and when none works the link fails naming the audio. Live playlists are refused.

#include "FFRemux.h"

namespace quillet {

struct THlsRequest {
    TNetStreamRequest Base; // Urls: the link; PreferHigh, Folder, BaseName, Stop, Progress
    QByteArray Text;        // the link's whole body when the caller has it; empty: fetched
    QString Locale;         // the system's, e.g. "de_DE"
    int Connections = 4;    // segments fetched at once
};

// The hidden folder of a link's kept segments, inside the download folder.
QString HlsWorkFolderName(const QString& link);

// Runs on the calling (worker) thread; needs the media libraries loaded. Progress reports
// segments (done, total) and bytes fetched while the segments arrive, then the join's figures.
TNetStreamResult DownloadHls(const THlsRequest& request);

} // namespace quillet
