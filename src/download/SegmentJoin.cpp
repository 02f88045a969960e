#include "SegmentJoin.h"

#include "FFErrors.h"
#include "FFFunctions.h"
#include "FFInterrupt.h"
#include "FFStreamCopy.h"
#include "UserFile.h"
#include "WebVttJoin.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quillet {

namespace {

// What FFmpeg may open when it joins the fetched files: those files only, and the demuxers of
// segments and their playlists.
constexpr const char* kJoinProtocols = "file,crypto";
constexpr const char* kJoinFormats = "hls,mpegts,mov,mp4,m4a,3gp,3g2,mj2,aac,mp3,ac3,eac3,webvtt";
constexpr const char* kJoinExtensions = "ts,m4s,mp4,vtt,aac,key,m3u8";

// WebM (Matroska) segments, as DASH may send them, are read by their own demuxer and named
// with an extension FFmpeg's playlist reader takes for them.
constexpr const char* kJoinMatroskaFormats = ",matroska,webm";
constexpr const char* kJoinMatroskaExtensions = ",mkv";

// The joined subtitles of one rendition are read into memory: they are capped.
constexpr qint64 kMaxSubtitleBytes = qint64(16) << 20;

// The name a resource gets in the work folder: the same resource (address and range) always
// gets the same name, across variants and runs.
QString ItemName(const QString& url, const THlsRange& range, const QString& ext) {
    return SegmentHash((url + QLatin1Char('#') + QString::number(range.Offset) + QLatin1Char('+') +
                        QString::number(range.Length))
                           .toUtf8(),
                       24) +
           ext;
}

bool SameOrigin(const QString& a, const QString& b) {
    const QUrl x(a), y(b);
    return x.scheme() == y.scheme() && x.host() == y.host() &&
           x.port(x.scheme() == QLatin1String("https") ? 443 : 80) ==
               y.port(y.scheme() == QLatin1String("https") ? 443 : 80);
}

// The media playlist of a track, with its resources added to items; the playlist over the
// local names is returned in *local. False with *error.
bool PlanTrack(const TTrackPlan& track, int index, std::vector<TFetchItem>& items,
               QSet<QString>& names, QByteArray* local, QString* error) {
    const THlsMedia& m = track.Media;
    QByteArray out = "#EXTM3U\n#EXT-X-VERSION:7\n";
    out += "#EXT-X-TARGETDURATION:" + QByteArray::number(qMax(1.0, m.TargetDuration), 'f', 0) +
           "\n#EXT-X-MEDIA-SEQUENCE:" + QByteArray::number(m.MediaSequence) +
           "\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    auto add = [&](const QString& url, const THlsRange& range, const QString& ext) {
        const QString name = ItemName(url, range, ext);
        if (!names.contains(name)) {
            names.insert(name);
            items.push_back({url, range.Offset, range.Length, name, index});
        }
        return name;
    };
    THlsKey key;
    QString map;
    THlsRange mapRange;
    bool firstMap = true;
    for (const THlsSegment& s : m.Segments) {
        if (s.Discontinuity)
            out += "#EXT-X-DISCONTINUITY\n";
        if (!(s.Key == key)) {
            key = s.Key;
            if (key.Url.isEmpty()) {
                out += "#EXT-X-KEY:METHOD=NONE\n";
            } else {
                if (!SameOrigin(key.Url, track.Url)) {
                    *error =
                        QStringLiteral("the key %1 is not on the playlist's server").arg(key.Url);
                    return false;
                }
                out += "#EXT-X-KEY:METHOD=AES-128,URI=\"" +
                       add(key.Url, THlsRange{}, QStringLiteral(".key")).toUtf8() + "\"";
                if (!key.Iv.isEmpty())
                    out += ",IV=" + key.Iv;
                out += "\n";
            }
        }
        if (firstMap || s.MapUrl != map || !(s.MapRange == mapRange)) {
            firstMap = false;
            map = s.MapUrl;
            mapRange = s.MapRange;
            if (!map.isEmpty())
                out += "#EXT-X-MAP:URI=\"" +
                       add(map, mapRange,
                           track.Matroska ? QStringLiteral(".mkv") : QStringLiteral(".mp4"))
                           .toUtf8() +
                       "\"\n";
        }
        const QString ext = index == kSubtitles ? QStringLiteral(".vtt")
                            : track.Matroska    ? QStringLiteral(".mkv")
                            : map.isEmpty()     ? QStringLiteral(".ts")
                                                : QStringLiteral(".m4s");
        out += "#EXTINF:" + QByteArray::number(s.Duration, 'f', 6) + ",\n" +
               add(s.Url, s.Range, ext).toUtf8() + "\n";
    }
    out += "#EXT-X-ENDLIST\n";
    *local = out;
    return true;
}

// The join runs while the items are still being fetched: it waits for each file as FFmpeg
// comes to open it. Written by the fetching threads (Arrived, End) and read by the joining
// thread (Wait); mutex guards names and ended.
class TArrivals {
public:
    TArrivals(const QString& folder, const std::vector<TFetchItem>& items,
              const std::atomic<bool>& stop, std::atomic<bool>& halt)
        : folder_(folder), stop_(stop), halt_(halt) {
        for (const TFetchItem& item : items)
            expected_.insert(item.Name);
    }
    void Arrived(const QString& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        names_.insert(name);
        cv_.notify_all();
    }
    void End() {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        cv_.notify_all();
    }
    // Whether the run must stop: the user's stop, or a fetch that failed (halt). The user's
    // stop is passed on to the fetch.
    bool Halted() {
        if (stop_.load())
            halt_.store(true);
        return halt_.load();
    }
    // Waits until the file at path is fetched, when it is one of the items. False when the
    // fetch ended without it or the run stops: the join then stops too (halt).
    bool Wait(const QString& path) {
        if (!path.startsWith(folder_))
            return true;
        const QString name = path.mid(folder_.size());
        if (!expected_.contains(name))
            return true;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!names_.contains(name)) {
            if (ended_ || Halted()) {
                halt_.store(true);
                return false;
            }
            // The user's stop comes without a notification: it is looked at ten times a second.
            cv_.wait_for(lock, std::chrono::milliseconds(100));
        }
        return true;
    }
    std::atomic<bool>& HaltFlag() { return halt_; }

private:
    const QString folder_;
    QSet<QString> expected_; // written before the threads start
    const std::atomic<bool>& stop_;
    std::atomic<bool>& halt_;
    std::mutex mutex_;
    std::condition_variable cv_;
    QSet<QString> names_;
    bool ended_ = false;
};

int JoinInterrupted(void* opaque) {
    if (static_cast<TArrivals*>(opaque)->Halted())
        return 1;
    return EngineInterruptCallback(nullptr);
}

// FFmpeg's opening of the fetched files (playlists, segments, keys): it waits for a file that
// is still being fetched, and holds every open to the join's protocols.
int OpenFetched(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                AVDictionary** options) {
    auto* arrivals = static_cast<TArrivals*>(s->opaque);
    QString path = QFile::decodeName(url);
    // An encrypted segment is opened as "crypto:PATH" (or "crypto+PATH").
    if (path.startsWith(QLatin1String("crypto+")) || path.startsWith(QLatin1String("crypto:")))
        path = path.mid(7);
    if (path.startsWith(QLatin1String("file:")))
        path = path.mid(5);
    if (!arrivals->Wait(path))
        return AVERROR_EXIT;
    AVDictionary* own = nullptr;
    AVDictionary** opts = options ? options : &own;
    FF.av_dict_set(opts, "protocol_whitelist", kJoinProtocols, 0);
    const int ret = FF.avio_open2(pb, url, flags, &s->interrupt_callback, opts);
    FF.av_dict_free(&own);
    return ret;
}

// A subtitle rendition whose segments are in the work folder, in order.
struct TSubtitles {
    const THlsRendition* Rendition = nullptr;
    QStringList Files;
};

QString StoredLanguage(const QString& tag);

// The subtitles' playlist read and their segments fetched into folder, `connections` at a
// time; the fetched files in order in *files. False with *error.
bool FetchSubtitles(const THlsRendition& r, const QString& folder, int connections,
                    const std::atomic<bool>& stop, const std::function<void(qint64)>& onBytes,
                    QStringList* files, QString* error) {
    QByteArray text;
    if (!FetchPlaylistText(r.Url, kMaxPlaylistBytes, stop, &text, error))
        return false;
    const THlsMedia media = ParseHlsMedia(text, r.Url);
    if (!media.Ended) {
        *error = QStringLiteral("%1 is a live stream").arg(r.Url);
        return false;
    }
    if (!media.Fault.isEmpty() || media.Segments.empty()) {
        *error = QStringLiteral("%1: %2").arg(
            r.Url, media.Fault.isEmpty() ? QStringLiteral("it lists no segment") : media.Fault);
        return false;
    }
    std::vector<TFetchItem> items;
    QSet<QString> names;
    for (const THlsSegment& s : media.Segments) {
        if (!s.Key.Url.isEmpty() || !s.MapUrl.isEmpty()) {
            *error = QStringLiteral("%1: encrypted or MP4-packed subtitles are not supported")
                         .arg(r.Url);
            return false;
        }
        const QString name = ItemName(s.Url, s.Range, QStringLiteral(".vtt"));
        *files << folder + name;
        if (!names.contains(name)) {
            names.insert(name);
            items.push_back({s.Url, s.Range.Offset, s.Range.Length, name, kSubtitles});
        }
    }
    const TFetchOutcome fetched =
        FetchItems(folder, items, connections, stop, onBytes, [](const TFetchItem&) {});
    if (!fetched.Ok)
        *error = fetched.Error.isEmpty() ? QStringLiteral("stopped") : fetched.Error;
    return fetched.Ok;
}

// The WebVTT segments joined into one document on the video's clock (`start`, in
// microseconds, is where the video's timestamps begin), saved in the work folder and opened.
// False with *error; the caller then saves the video without them.
bool OpenSubtitles(const TSubtitles& subs, TWorkFolder& work, int64_t start, AVFormatContext** out,
                   QString* error) {
    std::vector<QByteArray> segments;
    qint64 size = 0;
    for (const QString& path : subs.Files) {
        size += QFileInfo(path).size();
        if (size > kMaxSubtitleBytes) {
            *error = QStringLiteral("they are larger than %1 MiB").arg(kMaxSubtitleBytes >> 20);
            return false;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
            return false;
        }
        segments.push_back(file.read(kMaxSubtitleBytes + 1));
    }
    QByteArray document;
    if (!JoinWebVtt(segments, start == AV_NOPTS_VALUE ? 0.0 : double(start) / AV_TIME_BASE,
                    &document, error) ||
        !work.Write(QStringLiteral("subtitles.vtt"), document, error))
        return false;
    AVFormatContext* ic = nullptr;
    AVDictionary* opts = nullptr;
    FF.av_dict_set(&opts, "protocol_whitelist", "file", 0);
    FF.av_dict_set(&opts, "format_whitelist", "webvtt", 0);
    int ret = FF.avformat_open_input(
        &ic, QFile::encodeName(work.Path() + QStringLiteral("subtitles.vtt")).constData(),
        FF.av_find_input_format("webvtt"), &opts);
    FF.av_dict_free(&opts);
    if (ret >= 0)
        ret = FF.avformat_find_stream_info(ic, nullptr);
    if (ret >= 0 &&
        (ic->nb_streams != 1 || ic->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE))
        ret = AVERROR_INVALIDDATA;
    if (ret < 0) {
        FF.avformat_close_input(&ic);
        *error = QStringLiteral("they cannot be read: %1").arg(FFErrorText(ret));
        return false;
    }
    // What the rendition says of itself goes with the track.
    AVStream* st = ic->streams[0];
    const THlsRendition& r = *subs.Rendition;
    if (!r.Language.isEmpty())
        FF.av_dict_set(&st->metadata, "language", StoredLanguage(r.Language).toUtf8().constData(),
                       0);
    if (!r.Name.isEmpty())
        FF.av_dict_set(&st->metadata, "title", r.Name.toUtf8().constData(), 0);
    st->disposition =
        (r.Default ? AV_DISPOSITION_DEFAULT : 0) | (r.Forced ? AV_DISPOSITION_FORCED : 0);
    *out = ic;
    return true;
}

// Joins the fetched streams (the local master playlist) into the user's folder, as they
// arrive, with the subtitles when there are some (a failure with them is logged, and the file
// is saved without them).
TStreamCopyResult Join(const QString& master, const TNetStreamRequest& request, TArrivals& arrivals,
                       bool matroska, const TSubtitles& subs, TWorkFolder& work,
                       QStringList* log) {
    TStreamCopyResult result;
    AVFormatContext* ic = FF.avformat_alloc_context();
    if (!ic) {
        result.Error = FFErrorText(AVERROR(ENOMEM));
        return result;
    }
    ic->interrupt_callback = AVIOInterruptCB{&JoinInterrupted, &arrivals};
    ic->opaque = &arrivals;
    ic->io_open = &OpenFetched;
    AVDictionary* opts = nullptr;
    FF.av_dict_set(&opts, "protocol_whitelist", kJoinProtocols, 0);
    const QByteArray formats = QByteArray(kJoinFormats) + (matroska ? kJoinMatroskaFormats : "");
    const QByteArray extensions =
        QByteArray(kJoinExtensions) + (matroska ? kJoinMatroskaExtensions : "");
    FF.av_dict_set(&opts, "format_whitelist", formats.constData(), 0);
    FF.av_dict_set(&opts, "allowed_extensions", extensions.constData(), 0);
    int ret = FF.avformat_open_input(&ic, QFile::encodeName(master).constData(),
                                     FF.av_find_input_format("hls"), &opts);
    FF.av_dict_free(&opts);
    if (ret < 0) {
        result.Error = QStringLiteral("cannot read the fetched streams: %1").arg(FFErrorText(ret));
        return result;
    }
    struct TClose {
        AVFormatContext*& ic;
        ~TClose() { FF.avformat_close_input(&ic); }
    } closeInput{ic};
    ret = FF.avformat_find_stream_info(ic, nullptr);
    if (ret < 0) {
        result.Error = QStringLiteral("cannot read the fetched streams: %1").arg(FFErrorText(ret));
        return result;
    }
    AVFormatContext* subIc = nullptr;
    struct TCloseSubtitles {
        AVFormatContext*& ic;
        ~TCloseSubtitles() { FF.avformat_close_input(&ic); }
    } closeSubtitles{subIc};
    if (subs.Rendition) {
        QString why;
        if (!OpenSubtitles(subs, work, ic->start_time, &subIc, &why))
            *log << QStringLiteral("the subtitles \"%1\" are left out, the video is saved "
                                   "without them: %2")
                        .arg(subs.Rendition->Name, why);
    }
    TStreamCopyRequest copy;
    copy.Input = ic;
    if (subIc)
        copy.MoreInputs.push_back({subIc, {0}});
    // Video first, then audio, then subtitles, as players list them.
    copy.Streams = CopiedStreams(ic);
    auto rank = [ic](int i) {
        const AVMediaType type = ic->streams[i]->codecpar->codec_type;
        return type == AVMEDIA_TYPE_VIDEO ? 0 : type == AVMEDIA_TYPE_AUDIO ? 1 : 2;
    };
    std::stable_sort(copy.Streams.begin(), copy.Streams.end(),
                     [&](int a, int b) { return rank(a) < rank(b); });
    // A text subtitle track cannot be copied into MP4 as it is: with one, the file is MKV.
    const AVOutputFormat* mp4 = FF.av_guess_format("mp4", nullptr, nullptr);
    const bool fitsMp4 = mp4 && !subIc && StreamCopyMisfit(ic, copy.Streams, mp4).isEmpty();
    copy.Format = fitsMp4 ? mp4 : FF.av_guess_format("matroska", nullptr, nullptr);
    QString misfit = StreamCopyMisfit(ic, copy.Streams, copy.Format);
    if (misfit.isEmpty() && subIc)
        misfit = StreamCopyMisfit(subIc, {0}, copy.Format);
    if (!misfit.isEmpty()) {
        result.Error = misfit;
        return result;
    }
    copy.Folder = request.Folder;
    copy.Name = request.BaseName + (fitsMp4 ? QStringLiteral(".mp4") : QStringLiteral(".mkv"));
    // Stopped by the user or by a failed fetch; what arrived is reported by the fetch.
    copy.Stop = &arrivals.HaltFlag();
    return CopyStreams(copy);
}

// A language tag as MP4 and MKV store it: the three-letter code ("de-AT" -> "ger"), which
// players show; a tag without a two-letter code stays as it is.
QString StoredLanguage(const QString& tag) {
    const QString primary = tag.section(QLatin1Char('-'), 0, 0).toLower();
    if (primary.size() != 2)
        return tag;
    const QLocale::Language language = QLocale::codeToLanguage(primary, QLocale::ISO639Part1);
    const QString code = language == QLocale::AnyLanguage
                             ? QString()
                             : QLocale::languageToCode(language, QLocale::ISO639Part2B);
    return code.isEmpty() ? tag : code;
}

QByteArray Quoted(const QString& text) {
    QString t = text;
    return "\"" + t.remove(QLatin1Char('"')).remove(QLatin1Char('\n')).toUtf8() + "\"";
}

} // namespace

QString SegmentHash(const QByteArray& bytes, int chars) {
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(chars));
}

QString WorkFolderName(const char* kind, const QString& link) {
    return QString::fromLatin1(kKeptPrefix) + QString::fromLatin1(kind) + QLatin1Char('-') +
           SegmentHash(link.toUtf8(), 20);
}

const std::atomic<bool>& StopFlag(const TNetStreamRequest& request) {
    static const std::atomic<bool> kNever{false};
    return request.Stop ? *request.Stop : kNever;
}

bool MarkStopped(const std::atomic<bool>& stop, TNetStreamResult* result) {
    if (!stop.load())
        return false;
    result->Ok = false;
    result->Stopped = true;
    result->Error = QStringLiteral("stopped");
    return true;
}

bool ReadPlaylist(const TNetStreamRequest& request, const QByteArray& probed, QByteArray* text,
                  TNetStreamResult* result) {
    *text = probed;
    if (!text->isEmpty())
        return true;
    const std::atomic<bool>& stop = StopFlag(request);
    if (FetchPlaylistText(request.Urls.value(0), kMaxPlaylistBytes, stop, text, &result->Error))
        return true;
    MarkStopped(stop, result);
    return false;
}

TWorkFolder::~TWorkFolder() {
    if (fd_ >= 0)
        close(fd_); // also drops the lock
}

bool TWorkFolder::Open(const QString& path, QString* error) {
    path_ = path + QLatin1Char('/');
    const QByteArray p = QFile::encodeName(path);
    if (mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return Fail(errno, error);
    fd_ = open(p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0)
        return Fail(errno, error);
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        *error = QStringLiteral("%1 is not a folder of this program's own").arg(path);
        return false;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK
                     ? QStringLiteral("another run is downloading this link into the folder")
                     : TUserFile::ErrorText(errno);
        return false;
    }
    // Temporary files of a run that was killed.
    TUserFile::RemoveStale(path_);
    return true;
}

bool TWorkFolder::Write(const QString& name, const QByteArray& data, QString* error) {
    TUserFile file;
    int err = 0;
    if (!file.Create(path_, name, error))
        return false;
    if (!TUserFile::WriteAll(file.Fd(), data.constData(), data.size(), &err)) {
        *error = TUserFile::ErrorText(err);
        return false;
    }
    return file.Commit(TClaim::Replace, error).has_value();
}

void TWorkFolder::Remove() {
    QDir dir(path_);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        unlinkat(fd_, QFile::encodeName(name).constData(), 0);
    rmdir(QFile::encodeName(path_).constData());
}

bool TWorkFolder::Fail(int err, QString* error) {
    *error = QStringLiteral("cannot use %1: %2").arg(path_, TUserFile::ErrorText(err));
    return false;
}

bool PlanTracks(const std::vector<TTrackPlan>& tracks, TJoinPlan* plan, int* failedTrack,
                QString* error) {
    QSet<QString> names;
    for (int t = 0; t < 3; ++t)
        if (!tracks[size_t(t)].Url.isEmpty() &&
            !PlanTrack(tracks[size_t(t)], t, plan->Items, names, &plan->Locals[t], error)) {
            *failedTrack = t;
            return false;
        }
    return true;
}

TJoinOutcome FetchAndJoin(TWorkFolder& work, const std::vector<TTrackPlan>& tracks,
                          const TJoinPlan& plan, qint64 bandwidth, const TNetStreamRequest& request,
                          int connections, const THlsRendition* subtitles, QStringList* log) {
    TJoinOutcome outcome;
    const std::vector<TFetchItem>& items = plan.Items;
    bool good = true;
    bool matroska = false;

    // The local playlists over the fetched files, and the master that joins them.
    QByteArray localMaster = "#EXTM3U\n";
    QByteArray streamInf =
        "#EXT-X-STREAM-INF:BANDWIDTH=" + QByteArray::number(qMax<qint64>(bandwidth, 1));
    static const char* kFiles[3] = {"video.m3u8", "audio.m3u8", "subtitles.m3u8"};
    static const char* kTypes[3] = {"", "AUDIO", "SUBTITLES"};
    for (int t = 0; t < 3 && good; ++t) {
        if (tracks[size_t(t)].Url.isEmpty())
            continue;
        matroska = matroska || tracks[size_t(t)].Matroska;
        good = work.Write(QString::fromLatin1(kFiles[t]), plan.Locals[t], &outcome.Error);
        if (t == kVideo)
            continue;
        const THlsRendition& r = *tracks[size_t(t)].Rendition;
        localMaster += QByteArray("#EXT-X-MEDIA:TYPE=") + kTypes[t] + ",GROUP-ID=\"g" +
                       QByteArray::number(t) + "\",NAME=" + Quoted(r.Name);
        if (!r.Language.isEmpty())
            localMaster += ",LANGUAGE=" + Quoted(StoredLanguage(r.Language));
        localMaster += ",DEFAULT=YES,AUTOSELECT=YES,URI=\"" + QByteArray(kFiles[t]) + "\"\n";
        streamInf += QByteArray(",") + kTypes[t] + "=\"g" + QByteArray::number(t) + "\"";
    }
    localMaster += streamInf + "\n" + kFiles[kVideo] + "\n";
    if (!good || !work.Write(QStringLiteral("master.m3u8"), localMaster, &outcome.Error))
        return outcome;

    // Segments by count and bytes while they arrive; the join follows them.
    const int64_t total = int64_t(items.size());
    std::atomic<int64_t> done{0}, bytes{0};
    auto report = [&] {
        if (request.Progress)
            request.Progress(done.load(), total, bytes.load());
    };
    const std::atomic<bool>& stop = StopFlag(request);
    // Subtitles are fetched on their own before the picture and sound (FFmpeg's reader of HLS
    // takes no WebVTT playlist); they never fail the download.
    TSubtitles subs;
    subs.Rendition = subtitles;
    if (subs.Rendition) {
        QString why;
        if (!FetchSubtitles(
                *subs.Rendition, work.Path(), connections, stop,
                [&](qint64 n) {
                    bytes += n;
                    report();
                },
                &subs.Files, &why)) {
            if (stop.load()) {
                outcome.Fetched.Error = QStringLiteral("stopped");
                return outcome;
            }
            *log << QStringLiteral("the subtitles \"%1\" of variant %2 are left out, the video "
                                   "is saved without them: %3")
                        .arg(subs.Rendition->Name, tracks[kVideo].Url, why);
            subs = TSubtitles{};
        }
    }
    std::atomic<bool> halt{false};
    TArrivals arrivals(work.Path(), items, stop, halt);
    TFetchOutcome& fetched = outcome.Fetched;
    std::thread fetcher([&] {
        fetched = FetchItems(
            work.Path(), items, connections, halt,
            [&](qint64 n) {
                bytes += n;
                report();
            },
            [&](const TFetchItem& item) {
                arrivals.Arrived(item.Name);
                ++done;
                report();
            });
        if (!fetched.Ok)
            halt.store(true);
        arrivals.End();
    });
    outcome.Joined =
        Join(work.Path() + "master.m3u8", request, arrivals, matroska, subs, work, log);
    if (!outcome.Joined.Ok)
        halt.store(true);
    fetcher.join();
    return outcome;
}

} // namespace quillet
