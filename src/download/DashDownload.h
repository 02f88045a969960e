#pragma once

// A DASH link downloaded by the program itself, on the same machinery as HLS (SegmentJoin.h):
// the manifest is read here (capped at kMaxPlaylistBytes, http and https only; live manifests
// and manifests of several periods are refused); the video representation is chosen by the
// quality preference with the HLS variants' rules (the next one when it fails), the audio
// adaptation set by language with the HLS renditions' rules (the locale's, then the one whose
// Role is "main", then the first) and its representation by the preference. A SegmentBase
// representation's index (sidx) is read first to list its byte ranges. Every segment is fetched
// `Connections` at a time into a hidden folder of the download's own (".quillet-resume-dash-HASH",
// kept for the next run after an interruption), and the streams are joined while they arrive.
//
// The download succeeds only when every chosen stream got through: when the sound cannot be had,
// the next audio representation of the set is taken, then a representation that carries its own
// sound; when none works the link fails naming the audio.

#include "HlsDownload.h"

namespace quillet {

// The same request as an HLS download's: the link and its text when the caller has it, the
// preference, folder and name, the locale and the number of segments fetched at once.
using TDashRequest = THlsRequest;

// The hidden folder of a link's kept segments, inside the download folder.
QString DashWorkFolderName(const QString& link);

// Runs on the calling (worker) thread; needs the media libraries loaded. Progress reports
// segments (done, total) and bytes fetched.
TNetStreamResult DownloadDash(const TDashRequest& request);

} // namespace quillet
