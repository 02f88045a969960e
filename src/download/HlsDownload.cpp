/*
 * Downloads one HLS link by trying its variants in ranked order until one is saved. For each
 * variant it fills the video and separate-audio slots of a three-slot track list. It fetches and
 * checks each media playlist, plans the join, and runs FetchAndJoin in a work folder that is
 * opened once for the whole link. The stopped() check between steps lets a cancellation return at
 * once. result gathers the log and the latest error, and an audio failure is remembered so that it
 * can be reported in preference to other errors at the end.
 */
#include "HlsDownload.h"

#include "HlsPlaylist.h"
#include "PlaylistFetch.h"
#include "SegmentJoin.h"
#include "UserFile.h"

namespace quillet {

namespace {

// Names a rendition in messages; Name "English" with Language "en" gives: the audio rendition
// "English" (en).
QString RenditionText(const THlsRendition& r) {
    QString text = QStringLiteral("the audio rendition \"%1\"").arg(r.Name);
    if (!r.Language.isEmpty())
        text += QStringLiteral(" (%1)").arg(r.Language);
    return text;
}

} // namespace

QString HlsWorkFolderName(const QString& link) {
    return WorkFolderName("hls", link);
}

TNetStreamResult DownloadHls(const THlsRequest& hls) {
    const TNetStreamRequest& request = hls.Base;
    TNetStreamResult result;
    const QString url = request.Urls.value(0);
    const std::atomic<bool>& stop = StopFlag(request);
    // Each call checks the shared stop flag and marks the result when it is set. The function
    // returns the result as it stands whenever this is true.
    auto stopped = [&] { return MarkStopped(stop, &result); };
    QByteArray text;
    // ReadPlaylist takes the caller's text or fetches the link. When it fails, it has already
    // filled result.
    if (!ReadPlaylist(request, hls.Text, &text, &result))
        return result;
    const THlsMaster master = ParseHlsMaster(text, url);
    std::vector<THlsVariant> variants = RankHlsVariants(master, request.PreferHigh);
    // A master that lists variants none of which could be resolved fails the link. A text with no
    // STREAM-INF is taken as a media playlist itself: a single variant at the link's own URL, with
    // bandwidth 0.
    if (master.IsMaster && variants.empty()) {
        result.Error = QStringLiteral("%1 lists no variant that can be fetched").arg(url);
        return result;
    }
    if (!master.IsMaster)
        variants = {THlsVariant{0, url, {}, {}, {}, {}}};

    TWorkFolder work;
    bool workOpen = false;
    QString audioFailure;
    for (const THlsVariant& variant : variants) {
        if (stopped())
            return result;
        // The tracks of this variant: its own playlist, then the renditions it names.
        std::vector<TTrackPlan> tracks(3);
        tracks[kVideo].Url = variant.Url;
        const THlsRendition* audio = SeparateHlsAudio(master, variant, hls.Locale);
        if (audio) {
            tracks[kAudio].Url = audio->Url;
            tracks[kAudio].Rendition = audio;
        }
        const THlsRendition* subtitles = SeparateHlsSubtitles(master, variant, hls.Locale);
        // Records why the variant failed. An audio failure is prefixed with the rendition's name
        // and kept in audioFailure, so it survives the failures of later variants.
        auto fail = [&](int track, const QString& why) {
            result.Error = why;
            if (track == kAudio) {
                result.Error =
                    QStringLiteral("%1 cannot be had: %2").arg(RenditionText(*audio), why);
                audioFailure = result.Error;
            }
            result.Log << QStringLiteral("variant %1 failed: %2").arg(variant.Url, result.Error);
        };
        // The rendition names a URI that is not a web address. The variant is dropped rather than
        // saved without its sound.
        if (audio && audio->BadUrl) {
            fail(kAudio, QStringLiteral("it is not at an http or https address"));
            continue;
        }
        bool good = true;
        for (int t = 0; t < 3 && good; ++t) {
            TTrackPlan& track = tracks[size_t(t)];
            if (track.Url.isEmpty())
                continue;
            // For a plain media playlist, the video track's text is the link's own body and is not
            // fetched again. Every other track is fetched, capped at kMaxPlaylistBytes.
            QByteArray playlist = text;
            if ((master.IsMaster || t != kVideo) &&
                !FetchPlaylistText(track.Url, kMaxPlaylistBytes, stop, &playlist, &result.Error)) {
                // A fetch that failed because of the stop flag ends the link instead of moving on
                // to the next variant.
                if (stopped())
                    return result;
                fail(t, result.Error);
                good = false;
                break;
            }
            track.Media = ParseHlsMedia(playlist, track.Url);
            QString why;
            // The checks are ordered: a live playlist is refused first, then one with a parse
            // fault, then one that lists no segment.
            if (!track.Media.Ended)
                why = QStringLiteral("%1 is a live stream, which is not downloaded").arg(track.Url);
            else if (!track.Media.Fault.isEmpty())
                why = QStringLiteral("%1: %2").arg(track.Url, track.Media.Fault);
            else if (track.Media.Segments.empty())
                why = QStringLiteral("%1 lists no segment").arg(track.Url);
            if (!why.isEmpty()) {
                fail(t, why);
                good = false;
            }
        }
        if (!good)
            continue;

        TJoinPlan plan;
        int failedTrack = kVideo;
        if (!PlanTracks(tracks, &plan, &failedTrack, &result.Error)) {
            fail(failedTrack, result.Error);
            continue;
        }
        // The work folder is opened only when the first variant reaches this point. Failing to
        // open it ends the whole link, since no other variant could use it either.
        if (!workOpen) {
            if (!work.Open(request.Folder + HlsWorkFolderName(url), &result.Error))
                return result;
            workOpen = true;
        }
        const TJoinOutcome run =
            FetchAndJoin(work, tracks, plan, variant.Bandwidth, request, hls.Connections,
                         subtitles, &result.Log);
        // An error from the join run itself ends the link, while a failure to fetch a track moves
        // on to the next variant.
        if (!run.Error.isEmpty()) {
            result.Error = run.Error;
            return result;
        }
        const TFetchOutcome& fetched = run.Fetched;
        const TStreamCopyResult& joined = run.Joined;
        result.Log << QStringLiteral("variant %1: %2 files fetched, %3 at a time, %4 kept from an "
                                     "earlier run")
                          .arg(variant.Url)
                          .arg(fetched.Fetched)
                          .arg(hls.Connections)
                          .arg(fetched.Kept);
        if (stopped())
            return result;
        // A fetch failure other than "stopped" is charged to the track that failed, and the next
        // variant is tried.
        if (!fetched.Ok && !fetched.Error.isEmpty() && fetched.Error != QLatin1String("stopped")) {
            fail(fetched.FailedTrack, fetched.Error);
            continue;
        }
        // Only the TStreamCopyResult part of result is overwritten with the join's figures;
        // members that TNetStreamResult adds keep their values.
        static_cast<TStreamCopyResult&>(result) = joined;
        // On success the work folder and its kept segments are removed. On failure the folder
        // stays, so a later run of the same link can reuse what was fetched.
        if (result.Ok) {
            work.Remove();
            result.Log << QStringLiteral("variant %1 copied").arg(variant.Url);
            return result;
        }
        if (stopped())
            return result;
        result.Log << QStringLiteral("variant %1 failed: %2").arg(variant.Url, result.Error);
    }
    // When every variant failed and one of them failed for its audio, the audio reason replaces
    // whichever error came last.
    if (!audioFailure.isEmpty() && !result.Ok)
        result.Error = audioFailure;
    return result;
}

} // namespace quillet
