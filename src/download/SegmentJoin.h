#pragma once

// The common half of the playlist downloaders (HLS and DASH): streams given as media-playlist
// records (HlsPlaylist.h) are fetched, `connections` segments at a time, into a hidden work
// folder of the download folder, and FFmpeg joins them without re-encoding while they arrive
// (reading only the fetched files, through local HLS playlists written over them) into one file
// of the download folder through the shared writer: MP4, or MKV when a codec needs it.
//
// The work folder (only this user's, locked while a run uses it) keeps the finished segments of
// an interrupted download: every resource gets a name made from its address and range, so that
// the next run of the same link fetches only what is missing.

#include "FFRemux.h"
#include "HlsPlaylist.h"
#include "PlaylistFetch.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace quillet {

// The tracks of one attempt, by index.
enum TTrack { kVideo = 0, kAudio = 1, kSubtitles = 2 };

// The first `chars` hexadecimal digits of the SHA-256 of bytes.
QString SegmentHash(const QByteArray& bytes, int chars);

// The name of a link's work folder in the download folder: hidden, marked as kept, the kind of
// playlist ("hls", "dash") and a hash of the link, so that the next run of the link finds it.
QString WorkFolderName(const char* kind, const QString& link);

// The download's stop flag, or one that is never set.
const std::atomic<bool>& StopFlag(const TNetStreamRequest& request);

// True when stop is set, with *result marked as stopped.
bool MarkStopped(const std::atomic<bool>& stop, TNetStreamResult* result);

// The playlist or manifest of the download's link: `probed` when the link's probe already read
// it, else fetched (capped at kMaxPlaylistBytes, http and https only). False with
// result->Error, marked as stopped when the user stopped it.
bool ReadPlaylist(const TNetStreamRequest& request, const QByteArray& probed, QByteArray* text,
                  TNetStreamResult* result);

// The work folder: created for this user only, or taken when it is this user's own folder
// (not a link, no access for others); locked for as long as the object lives, so that two runs
// of one link never write into it at once.
class TWorkFolder {
public:
    TWorkFolder() = default;
    TWorkFolder(const TWorkFolder&) = delete;
    TWorkFolder& operator=(const TWorkFolder&) = delete;
    ~TWorkFolder();
    bool Open(const QString& path, QString* error);
    const QString& Path() const { return path_; }
    // A small file of the download's own (a playlist of the fetched files).
    bool Write(const QString& name, const QByteArray& data, QString* error);
    // Removes the files of the folder and the folder.
    void Remove();

private:
    bool Fail(int err, QString* error);
    QString path_;
    int fd_ = -1;
};

// One stream of the download: its media playlist and what was read from it.
struct TTrackPlan {
    QString Url;
    THlsMedia Media;
    const THlsRendition* Rendition = nullptr; // audio and subtitles
    // The segments and the initialisation section are WebM (Matroska), as DASH may send them.
    bool Matroska = false;
};

// What one attempt fetches (every resource once) and the local playlists over the fetched
// files, one per track.
struct TJoinPlan {
    std::vector<TFetchItem> Items;
    QByteArray Locals[3];
};

// The plan of the tracks whose Url is set (tracks holds one entry per TTrack). False with
// *error and *failedTrack (a key not on the playlist's server).
bool PlanTracks(const std::vector<TTrackPlan>& tracks, TJoinPlan* plan, int* failedTrack,
                QString* error);

struct TJoinOutcome {
    QString Error;            // the local playlists could not be written: the link fails
    TFetchOutcome Fetched;    // what the fetch did
    TStreamCopyResult Joined; // what the join did
};

// Writes the local playlists into the open work folder, then fetches the plan's items and joins
// them as they arrive. bandwidth goes into the local master playlist. Progress reports items
// (done, total) and bytes fetched. A WebVTT subtitle rendition, when given, is fetched first
// and joined into one document on the video's clock, a further input of the copy (the file is
// then MKV); subtitles that cannot be had are named in *log and left out.
TJoinOutcome FetchAndJoin(TWorkFolder& work, const std::vector<TTrackPlan>& tracks,
                          const TJoinPlan& plan, qint64 bandwidth, const TNetStreamRequest& request,
                          int connections, const THlsRendition* subtitles, QStringList* log);

} // namespace quillet
