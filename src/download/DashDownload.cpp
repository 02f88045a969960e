/*
 * Downloads a DASH link by turning its manifest into the HLS download's terms. Each adaptation set
 * holding audio becomes an HLS audio rendition, and the representations become variants, so the
 * HLS choosing and ranking rules pick the sound and rank the pictures. Each representation's
 * segment list comes from DashSegments, after fetching its sidx index when DashIndexRange asks for
 * one. The loop then tries video and audio representations in ranked order through PlanTracks and
 * FetchAndJoin, sharing one work folder across tries. A failure moves only the cursor of the track
 * that failed.
 */
#include "DashDownload.h"

#include "DashManifest.h"
#include "HlsPlaylist.h"
#include "PlaylistFetch.h"
#include "SegmentJoin.h"
#include "UserFile.h"

#include <QLocale>
#include <algorithm>

namespace quillet {

namespace {

// Names a representation in log lines and errors, e.g. representation "v1" (video 1280x720,
// 3000000 bit/s); the size and rate appear only when the manifest gave them.
QString Describe(const TDashRepresentation& r) {
    QString text = QStringLiteral("representation \"%1\" (%2").arg(r.Id, r.Kind);
    if (r.Width > 0)
        text += QStringLiteral(" %1x%2").arg(r.Width).arg(r.Height);
    if (r.Bandwidth > 0)
        text += QStringLiteral(", %1 bit/s").arg(r.Bandwidth);
    return text + QLatin1Char(')');
}

// The manifest's representations of one kind (and one set, when set >= 0), seen as HLS variants
// so that they are ranked by the variants' rules; index holds each variant's representation.
THlsMaster AsVariants(const TDashManifest& manifest, const QString& kind, int set,
                      std::vector<size_t>* index) {
    THlsMaster master;
    for (size_t i = 0; i < manifest.Representations.size(); ++i) {
        const TDashRepresentation& r = manifest.Representations[i];
        if (r.Kind != kind || (set >= 0 && r.Set != set))
            continue;
        THlsVariant v;
        v.Bandwidth = r.Bandwidth;
        v.Url = r.BaseUrl;
        v.Codecs = r.Codecs;
        if (r.Width > 0)
            v.Resolution = QStringLiteral("%1x%2").arg(r.Width).arg(r.Height);
        master.Variants.push_back(v);
        // index runs parallel to master.Variants, so a ranked variant position n maps back to
        // manifest.Representations[(*index)[n]].
        index->push_back(i);
    }
    master.IsMaster = true;
    return master;
}

// A language as the renditions' chooser compares it: manifests may write the three-letter code
// ("ger", "deu"), which becomes the two-letter one ("de"); others stay as they are.
QString LanguageTag(const QString& lang) {
    const QString primary = lang.section(QLatin1Char('-'), 0, 0).toLower();
    if (primary.size() != 3)
        return lang;
    const QLocale::Language language = QLocale::codeToLanguage(primary, QLocale::ISO639Part2);
    const QString code = language == QLocale::AnyLanguage
                             ? QString()
                             : QLocale::languageToCode(language, QLocale::ISO639Part1);
    // The part after the primary subtag is kept, so "ger-CH" becomes "de-CH"; a three-letter code
    // that QLocale cannot map comes back unchanged.
    return code.isEmpty() ? lang : code + lang.mid(primary.size());
}

} // namespace

QString DashWorkFolderName(const QString& link) {
    return WorkFolderName("dash", link);
}

TNetStreamResult DownloadDash(const TDashRequest& dash) {
    const TNetStreamRequest& request = dash.Base;
    TNetStreamResult result;
    const QString url = request.Urls.value(0);
    const std::atomic<bool>& stop = StopFlag(request);
    // Checked between steps so that a stop request ends the download with the result as it stands.
    auto stopped = [&] { return MarkStopped(stop, &result); };
    QByteArray text;
    if (!ReadPlaylist(request, dash.Text, &text, &result))
        return result;
    const TDashManifest manifest = ParseDashManifest(text, url);
    if (!manifest.Error.isEmpty()) {
        result.Error = QStringLiteral("%1: %2").arg(url, manifest.Error);
        return result;
    }
    const std::vector<TDashRepresentation>& reps = manifest.Representations;

    // The sound: one audio rendition per adaptation set of audio, chosen by the renditions'
    // rules; its representations ranked as variants are.
    THlsMaster sound;
    // Runs parallel to sound.Renditions: entry i is the adaptation-set index of rendition i.
    std::vector<int> soundSets;
    for (int s = 0; s < int(manifest.Sets.size()); ++s) {
        const bool hasAudio = std::any_of(reps.begin(), reps.end(), [&](const auto& r) {
            return r.Set == s && r.Kind == QLatin1String("audio");
        });
        if (!hasAudio)
            continue;
        const TDashSet& set = manifest.Sets[size_t(s)];
        THlsRendition r;
        r.Type = QStringLiteral("AUDIO");
        r.GroupId = QStringLiteral("audio");
        // The name falls back from the label to the language to a 1-based number, e.g. the third
        // set with neither becomes "audio 3".
        r.Name = !set.Label.isEmpty()      ? set.Label
                 : !set.Language.isEmpty() ? set.Language
                                           : QStringLiteral("audio %1").arg(s + 1);
        r.Language = LanguageTag(set.Language);
        r.Default = set.Main;
        r.Url = url;
        sound.Renditions.push_back(r);
        soundSets.push_back(s);
    }
    const THlsRendition* rendition =
        ChooseHlsRendition(sound, QStringLiteral("AUDIO"), QStringLiteral("audio"), dash.Locale);
    std::vector<size_t> audioReps, videoReps;
    std::vector<size_t> audioOrder;
    if (rendition) {
        // rendition points into sound.Renditions, so its distance from data() is its position in
        // soundSets.
        const int set = soundSets[size_t(rendition - sound.Renditions.data())];
        audioOrder = RankHlsVariantOrder(
            AsVariants(manifest, QStringLiteral("audio"), set, &audioReps), request.PreferHigh);
    }
    THlsMaster pictures = AsVariants(manifest, QStringLiteral("video"), -1, &videoReps);
    std::vector<size_t> videoOrder = RankHlsVariantOrder(pictures, request.PreferHigh);
    if (videoReps.empty() && !audioReps.empty()) {
        // Sound only: its representations are what is downloaded.
        videoReps = audioReps;
        videoOrder = audioOrder;
        audioReps.clear();
        audioOrder.clear();
        // Cleared so that a failure is never reported as one of the audio.
        rendition = nullptr;
    }
    if (videoReps.empty()) {
        result.Error = QStringLiteral("%1 lists no video or audio representation").arg(url);
        return result;
    }
    // Text representations are only reported; they are never fetched.
    if (std::any_of(reps.begin(), reps.end(),
                    [](const auto& r) { return r.Kind == QLatin1String("text"); }))
        result.Log << QStringLiteral("the subtitles of the manifest are not saved");

    // A representation's segments, after reading its index when it has one.
    auto load = [&](const TDashRepresentation& r, THlsMedia* media, QString* why) {
        QByteArray index;
        THlsRange range;
        // A representation that already carries a fault fetches no index; DashSegments then
        // reports that fault as why.
        if (DashIndexRange(r, &range) && r.Fault.isEmpty() &&
            !FetchPlaylistRange(r.BaseUrl, range.Offset, range.Length, kMaxPlaylistBytes, stop,
                                &index, why))
            return false;
        *media = DashSegments(manifest, r, index);
        if (!media->Fault.isEmpty()) {
            *why = media->Fault;
            return false;
        }
        return true;
    };

    TWorkFolder work;
    bool workOpen = false;
    QString audioFailure;
    size_t v = 0, a = 0; // the places in videoOrder and audioOrder
    while (v < videoOrder.size()) {
        if (stopped())
            return result;
        const TDashRepresentation& video = reps[videoReps[videoOrder[v]]];
        // A muxed video carries its own sound, so no audio track is paired with it.
        const bool separateAudio = !audioOrder.empty() && !video.Muxed;
        if (separateAudio && a >= audioOrder.size()) {
            // No sound left to go with it: only a representation with its own sound can go.
            ++v;
            continue;
        }
        const TDashRepresentation* audio =
            separateAudio ? &reps[audioReps[audioOrder[a]]] : nullptr;
        // An audio failure keeps the same video and moves a to the next audio representation; any
        // other failure, including an audio one when no separate audio is paired, moves v to the
        // next video.
        auto fail = [&](int track, const QString& why) {
            const TDashRepresentation& r = track == kAudio && audio ? *audio : video;
            result.Log << QStringLiteral("%1 failed: %2").arg(Describe(r), why);
            result.Error = QStringLiteral("%1: %2").arg(Describe(r), why);
            if (track == kAudio && audio) {
                result.Error = QStringLiteral("the audio \"%1\"%2 cannot be had: %3")
                                   .arg(rendition->Name,
                                        rendition->Language.isEmpty()
                                            ? QString()
                                            : QStringLiteral(" (%1)").arg(rendition->Language),
                                        result.Error);
                audioFailure = result.Error;
                ++a;
            } else {
                ++v;
            }
        };

        // Slots are indexed by kVideo and kAudio; the audio slot stays empty when the video goes
        // alone.
        std::vector<TTrackPlan> tracks(3);
        QString why;
        tracks[kVideo].Url = video.BaseUrl;
        tracks[kVideo].Matroska = video.WebM;
        if (!load(video, &tracks[kVideo].Media, &why)) {
            // Checking for a stop first keeps an interrupted fetch from being logged as the
            // representation's failure.
            if (stopped())
                return result;
            fail(kVideo, why);
            continue;
        }
        if (audio) {
            tracks[kAudio].Url = audio->BaseUrl;
            tracks[kAudio].Matroska = audio->WebM;
            tracks[kAudio].Rendition = rendition;
            if (!load(*audio, &tracks[kAudio].Media, &why)) {
                if (stopped())
                    return result;
                fail(kAudio, why);
                continue;
            }
        }
        TJoinPlan plan;
        int failedTrack = kVideo;
        if (!PlanTracks(tracks, &plan, &failedTrack, &why)) {
            fail(failedTrack, why);
            continue;
        }
        // Opened once, and only after a plan succeeds, so a link whose every representation fails
        // before fetching creates no folder.
        if (!workOpen) {
            if (!work.Open(request.Folder + DashWorkFolderName(url), &result.Error))
                return result;
            workOpen = true;
        }
        const TJoinOutcome run =
            FetchAndJoin(work, tracks, plan, video.Bandwidth, request, dash.Connections, nullptr,
                         &result.Log);
        // An error of the run itself ends the download at once, unlike a failed fetch, which tries
        // other representations.
        if (!run.Error.isEmpty()) {
            result.Error = run.Error;
            return result;
        }
        result.Log << QStringLiteral("%1: %2 files fetched, %3 kept from an earlier run")
                          .arg(Describe(video))
                          .arg(run.Fetched.Fetched)
                          .arg(run.Fetched.Kept);
        if (stopped())
            return result;
        // A fetch that ended because of a stop is not blamed on a representation.
        if (!run.Fetched.Ok && !run.Fetched.Error.isEmpty() &&
            run.Fetched.Error != QLatin1String("stopped")) {
            fail(run.Fetched.FailedTrack, run.Fetched.Error);
            continue;
        }
        // Overwrites the TStreamCopyResult part of result with the join's outcome; members that
        // TNetStreamResult adds keep their values.
        static_cast<TStreamCopyResult&>(result) = run.Joined;
        if (result.Ok) {
            // The folder is removed only on success; after a failure or stop its segments stay for
            // the next run.
            work.Remove();
            result.Log << QStringLiteral("%1 copied").arg(Describe(video));
            return result;
        }
        if (stopped())
            return result;
        result.Log << QStringLiteral("%1 failed: %2").arg(Describe(video), result.Error);
        // A failed join moves to the next video with the same audio cursor.
        ++v;
    }
    // When every try failed and the sound failed at some point, the error names the audio rather
    // than the last video.
    if (!audioFailure.isEmpty() && !result.Ok)
        result.Error = audioFailure;
    return result;
}

} // namespace quillet
