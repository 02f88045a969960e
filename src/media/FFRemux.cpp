/*
 * Downloads an HLS or DASH stream into one file. The playlist or manifest is read whole over the
 * network under a size cap, then handed to FFmpeg's demuxer from memory; segments may only come
 * over http, https, tcp, tls and crypto and be parsed by the listed demuxers. Variants or
 * representations are tried in rank order, each time opening the input afresh and copying the
 * chosen audio and video into MP4 or MKV. The first success ends the run and each failure is
 * logged, while the stop flag is checked between attempts and, through StopRequested, while FFmpeg
 * waits.
 */
#include "FFRemux.h"

#include "FFErrors.h"
#include "FFFunctions.h"
#include "FFInterrupt.h"
#include "FFStreamCopy.h"

#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillet {

namespace {

// What FFmpeg may reach for a playlist, its segments and its keys: the network only.
constexpr const char* kProtocols = "http,https,tcp,tls,crypto";
// The demuxers a playlist and its segments need; nothing that opens further files by name.
constexpr const char* kFormats = "hls,dash,mpegts,mov,mp4,m4a,3gp,3g2,mj2,aac,mp3,matroska,webm";
constexpr int kReadBufferSize = 64 * 1024;

// FFmpeg asks this on the copying thread while it waits for the network: the run's stop
// flag, then the engine's registry, as every context the engine opens does.
int StopRequested(void* opaque) {
    // opaque is the request's stop flag and may be null.
    const auto* stop = static_cast<const std::atomic<bool>*>(opaque);
    if (stop && stop->load())
        return 1;
    return EngineInterruptCallback(nullptr);
}

AVDictionary* NetworkOptions() {
    AVDictionary* opts = nullptr;
    FF.av_dict_set(&opts, "protocol_whitelist", kProtocols, 0);
    return opts;
}

struct TMemoryReader {
    QByteArray Data;
    qint64 Pos = 0;
};

// Serves the copied text in order: with 100 bytes and Pos at 96, a request for 64 gets 4, and the
// next call gets end of file.
int ReadMemory(void* opaque, uint8_t* buffer, int size) {
    auto* r = static_cast<TMemoryReader*>(opaque);
    const qint64 n = std::min<qint64>(size, r->Data.size() - r->Pos);
    if (n <= 0)
        return AVERROR_EOF;
    std::memcpy(buffer, r->Data.constData() + r->Pos, size_t(n));
    r->Pos += n;
    return int(n);
}

// Reads a playlist or manifest whole, up to kMaxPlaylistBytes. 0 or an FFmpeg error.
int ReadCapped(const QString& url, const AVIOInterruptCB& interrupt, QByteArray* out,
               QString* error) {
    AVIOContext* io = nullptr;
    AVDictionary* opts = NetworkOptions();
    int ret = FF.avio_open2(&io, url.toUtf8().constData(), AVIO_FLAG_READ, &interrupt, &opts);
    FF.av_dict_free(&opts);
    if (ret < 0) {
        *error = QStringLiteral("cannot read %1: %2").arg(url, FFErrorText(ret));
        return ret;
    }
    out->clear();
    QByteArray block(kReadBufferSize, Qt::Uninitialized);
    for (;;) {
        const int n =
            FF.avio_read(io, reinterpret_cast<unsigned char*>(block.data()), int(block.size()));
        if (n == AVERROR_EOF || n == 0)
            break;
        if (n < 0) {
            ret = n;
            *error = QStringLiteral("cannot read %1: %2").arg(url, FFErrorText(n));
            break;
        }
        out->append(block.constData(), n);
        if (out->size() > kMaxPlaylistBytes) {
            ret = AVERROR(EFBIG);
            *error = QStringLiteral("%1 is larger than %2 bytes, the most a playlist may have")
                         .arg(url)
                         .arg(kMaxPlaylistBytes);
            break;
        }
    }
    FF.avio_closep(&io);
    return ret < 0 ? ret : 0;
}

// An opened input: the demuxer over the playlist's text, which we read (and capped) first.
struct TInput {
    AVFormatContext* Ctx = nullptr;
    AVIOContext* Pb = nullptr;
    TMemoryReader Reader;
    // The demuxer was given a pb of its own, so closing it leaves the I/O context and its buffer,
    // which are freed here after it.
    ~TInput() {
        if (Ctx)
            FF.avformat_close_input(&Ctx);
        if (Pb) {
            FF.av_freep(&Pb->buffer);
            FF.avio_context_free(&Pb);
        }
    }
};

int OpenInput(TInput& in, const QString& url, const QByteArray& text, TNetStreamKind kind,
              const std::atomic<bool>* stop, QString* error) {
    // The demuxer reads the capped text from memory, while url remains its name; the segments it
    // fetches go through the network whitelist.
    in.Reader.Data = text;
    auto* buffer = static_cast<unsigned char*>(FF.av_malloc(kReadBufferSize));
    in.Pb = buffer ? FF.avio_alloc_context(buffer, kReadBufferSize, 0, &in.Reader, &ReadMemory,
                                           nullptr, nullptr)
                   : nullptr;
    in.Ctx = in.Pb ? FF.avformat_alloc_context() : nullptr;
    if (!in.Ctx) {
        // When Pb exists the buffer belongs to it and TInput's destructor frees both; otherwise
        // the buffer is freed here.
        if (!in.Pb)
            FF.av_free(buffer);
        *error = FFErrorText(AVERROR(ENOMEM));
        return AVERROR(ENOMEM);
    }
    in.Ctx->pb = in.Pb;
    // AVIOInterruptCB holds a non-const pointer, but StopRequested only reads through it.
    in.Ctx->interrupt_callback =
        AVIOInterruptCB{&StopRequested, const_cast<std::atomic<bool>*>(stop)};
    AVDictionary* opts = NetworkOptions();
    FF.av_dict_set(&opts, "format_whitelist", kFormats, 0);
    // The format is forced from the request's kind instead of being probed.
    const AVInputFormat* fmt =
        FF.av_find_input_format(kind == TNetStreamKind::Hls ? "hls" : "dash");
    int ret = FF.avformat_open_input(&in.Ctx, url.toUtf8().constData(), fmt, &opts);
    FF.av_dict_free(&opts);
    if (ret < 0) {
        // avformat_open_input frees the context on failure; the I/O context stays ours.
        in.Ctx = nullptr;
        *error = QStringLiteral("cannot open %1: %2").arg(url, FFErrorText(ret));
        return ret;
    }
    ret = FF.avformat_find_stream_info(in.Ctx, nullptr);
    if (ret < 0)
        *error = QStringLiteral("cannot read the streams of %1: %2").arg(url, FFErrorText(ret));
    return ret;
}

int64_t VariantBitrate(const AVStream* st) {
    // The playlist's variant bit rate comes first, and an unparsable value reads as 0; without it,
    // the codec's bit rate is used.
    if (const AVDictionaryEntry* e = FF.av_dict_get(st->metadata, "variant_bitrate", nullptr, 0))
        return std::atoll(e->value);
    return st->codecpar->bit_rate;
}

// The streams of one media type, in the order to try them.
std::vector<int> RankedStreams(const AVFormatContext* ctx, AVMediaType type, bool preferHigh) {
    std::vector<int> out;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (ctx->streams[i]->codecpar->codec_type == type)
            out.push_back(int(i));
    // Highest bit rate first, with equal rates keeping stream order; without preferHigh the
    // demuxer's order stands.
    if (preferHigh)
        std::stable_sort(out.begin(), out.end(), [ctx](int a, int b) {
            return VariantBitrate(ctx->streams[a]) > VariantBitrate(ctx->streams[b]);
        });
    return out;
}

// Copies the selected streams of an opened input into a new file of the folder: MP4 when it
// can hold them all, else MKV.
bool CopyStreams(TInput& in, const std::vector<int>& selected, const TNetStreamRequest& request,
                 TNetStreamResult& result) {
    const AVOutputFormat* mp4 = FF.av_guess_format("mp4", nullptr, nullptr);
    bool fitsMp4 = mp4 != nullptr;
    // avformat_query_codec returns 1 only for a supported codec; 0 or a negative unknown sends
    // every stream to Matroska.
    for (int i : selected)
        fitsMp4 = fitsMp4 && FF.avformat_query_codec(mp4, in.Ctx->streams[i]->codecpar->codec_id,
                                                     FF_COMPLIANCE_NORMAL) == 1;
    TStreamCopyRequest copy;
    copy.Input = in.Ctx;
    copy.Streams = selected;
    copy.Format = fitsMp4 ? mp4 : FF.av_guess_format("matroska", nullptr, nullptr);
    copy.Folder = request.Folder;
    copy.Name = request.BaseName + (fitsMp4 ? QStringLiteral(".mp4") : QStringLiteral(".mkv"));
    copy.Stop = request.Stop;
    copy.Progress = request.Progress;
    // Fills the copy-result part of result and leaves the fields of TNetStreamResult beyond it
    // untouched.
    static_cast<TStreamCopyResult&>(result) = CopyStreams(copy);
    return result.Ok;
}

bool IsLiveDash(const QByteArray& manifest) {
    // A plain text check of the MPD's type attribute, in either quote style.
    return manifest.contains("type=\"dynamic\"") || manifest.contains("type='dynamic'");
}

// One attempt: opens url (whose text is given) and copies the streams picked by choose.
bool TryOnce(const QString& url, const QByteArray& text, const TNetStreamRequest& request,
             const std::function<std::vector<int>(const AVFormatContext*)>& choose,
             TNetStreamResult& result) {
    TInput in;
    if (OpenInput(in, url, text, request.Kind, request.Stop, &result.Error) < 0)
        return false;
    const std::vector<int> selected = choose(in.Ctx);
    if (selected.empty()) {
        result.Error = QStringLiteral("no audio or video stream in %1").arg(url);
        return false;
    }
    return CopyStreams(in, selected, request, result);
}

} // namespace

// Returns the variant addresses of an HLS master playlist, resolved against masterUrl, with the
// best bandwidth first when preferHigh is set and in playlist order otherwise.
QStringList HlsVariantUrls(const QByteArray& master, const QString& masterUrl, bool preferHigh) {
    struct TVariant {
        qint64 bandwidth;
        QString url;
    };
    std::vector<TVariant> variants;
    qint64 pending = -1;
    const QUrl base(masterUrl);
    for (QByteArray line : master.split('\n')) {
        line = line.trimmed();
        if (line.startsWith("#EXT-X-STREAM-INF:")) {
            // A tag without BANDWIDTH, or with an unparsable one, still counts with bandwidth 0.
            pending = 0;
            // BANDWIDTH=n among comma-separated attributes; quoted values may hold commas.
            const QByteArray attrs = line.mid(18);
            bool quoted = false;
            qsizetype from = 0;
            // i runs one past the end so the last attribute is flushed: in
            // BANDWIDTH=1280000,CODECS="avc1,mp4a" the quoted comma does not split, and pending
            // becomes 1280000.
            for (qsizetype i = 0; i <= attrs.size(); ++i) {
                if (i < attrs.size() && attrs[i] == '"')
                    quoted = !quoted;
                if (i == attrs.size() || (attrs[i] == ',' && !quoted)) {
                    const QByteArray attr = attrs.mid(from, i - from).trimmed();
                    if (attr.startsWith("BANDWIDTH="))
                        pending = attr.mid(10).toLongLong();
                    from = i + 1;
                }
            }
        } else if (!line.isEmpty() && !line.startsWith('#') && pending >= 0) {
            const QUrl resolved = base.resolved(QUrl::fromEncoded(line));
            // Only web addresses with a host are followed from a server's text; a line that
            // does not parse as one (bytes that are no URL, "//" and no host) is left out.
            if (resolved.isValid() && !resolved.host().isEmpty() &&
                (resolved.scheme() == QLatin1String("http") ||
                 resolved.scheme() == QLatin1String("https")))
                variants.push_back({pending, resolved.toString(QUrl::FullyEncoded)});
            // Only the first address line after a tag belongs to it, and a rejected address uses
            // up the tag too.
            pending = -1;
        }
    }
    if (preferHigh)
        std::stable_sort(
            variants.begin(), variants.end(),
            [](const TVariant& a, const TVariant& b) { return a.bandwidth > b.bandwidth; });
    QStringList out;
    for (const TVariant& v : variants)
        out << v.url;
    return out;
}

TNetStreamResult CopyNetworkStream(const TNetStreamRequest& request) {
    TNetStreamResult result;
    if (request.Urls.isEmpty()) {
        result.Error = QStringLiteral("no playlist address");
        return result;
    }
    // Used only for the playlist reads; opened inputs install the same callback themselves.
    const AVIOInterruptCB interrupt{&StopRequested, const_cast<std::atomic<bool>*>(request.Stop)};
    const QString url = request.Urls.first();
    // Marks the result stopped so that a stop can be told apart from a failure.
    auto stopped = [&] {
        if (request.Stop && request.Stop->load()) {
            result.Stopped = true;
            result.Error = QStringLiteral("stopped");
            return true;
        }
        return false;
    };

    if (request.Kind == TNetStreamKind::Dash) {
        QByteArray manifest = request.Manifest;
        // request.Manifest spares the download, and the cap below covers a given manifest as well.
        if (manifest.isEmpty() && ReadCapped(url, interrupt, &manifest, &result.Error) < 0)
            return result;
        if (manifest.size() > kMaxPlaylistBytes) {
            result.Error =
                QStringLiteral("the manifest is larger than %1 bytes").arg(kMaxPlaylistBytes);
            return result;
        }
        if (IsLiveDash(manifest)) {
            result.Error = QStringLiteral("%1 is a live stream, which is not downloaded").arg(url);
            return result;
        }
        // Representations are tried one after another: the video (or, without video, the
        // audio) of rank r with the best audio beside it.
        for (size_t rank = 0;; ++rank) {
            if (stopped())
                return result;
            bool exhausted = false;
            auto choose = [&](const AVFormatContext* ctx) {
                const auto video = RankedStreams(ctx, AVMEDIA_TYPE_VIDEO, request.PreferHigh);
                const auto audio = RankedStreams(ctx, AVMEDIA_TYPE_AUDIO, request.PreferHigh);
                const auto& main = video.empty() ? audio : video;
                std::vector<int> out;
                if (rank >= main.size()) {
                    exhausted = true;
                    return out;
                }
                // audio.front() is the first-ranked audio track, and it is paired only when there
                // is video.
                out.push_back(main[rank]);
                if (!video.empty() && !audio.empty())
                    out.push_back(audio.front());
                return out;
            };
            if (TryOnce(url, manifest, request, choose, result)) {
                result.Ok = true;
                result.Log
                    << QStringLiteral("representation %1 of %2 copied").arg(rank + 1).arg(url);
                return result;
            }
            // A failed rank is logged and the next one tried; running out of ranks or a stop ends
            // the run.
            if (exhausted || result.Stopped)
                return result;
            result.Log
                << QStringLiteral("representation %1 failed: %2").arg(rank + 1).arg(result.Error);
        }
    }

    // HLS: a master playlist lists variants; a media playlist is the only one.
    QByteArray text;
    if (ReadCapped(url, interrupt, &text, &result.Error) < 0)
        return result;
    QStringList variants = HlsVariantUrls(text, url, request.PreferHigh);
    // A text with the tag but no usable address is still a master, so it fails rather than being
    // treated as a media playlist.
    const bool isMaster = !variants.isEmpty() || text.contains("#EXT-X-STREAM-INF");
    if (isMaster && variants.isEmpty()) {
        result.Error = QStringLiteral("%1 lists no variant that can be fetched").arg(url);
        return result;
    }
    // A media playlist is copied from the text already read.
    if (!isMaster)
        variants = QStringList{url};
    for (int i = 0; i < variants.size(); ++i) {
        if (stopped())
            return result;
        const QString& variant = variants[i];
        QByteArray playlist = text;
        if (isMaster && ReadCapped(variant, interrupt, &playlist, &result.Error) < 0) {
            if (stopped())
                return result;
            result.Log << QStringLiteral("variant %1 failed: %2").arg(variant, result.Error);
            continue;
        }
        // Without #EXT-X-ENDLIST the playlist may still grow, so it counts as live and is skipped.
        if (!playlist.contains("#EXT-X-ENDLIST")) {
            result.Error =
                QStringLiteral("%1 is a live stream, which is not downloaded").arg(variant);
            result.Log << QStringLiteral("variant %1 failed: %2").arg(variant, result.Error);
            continue;
        }
        auto all = [](const AVFormatContext* ctx) {
            std::vector<int> out;
            for (unsigned s = 0; s < ctx->nb_streams; ++s) {
                const AVMediaType type = ctx->streams[s]->codecpar->codec_type;
                if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO)
                    out.push_back(int(s));
            }
            return out;
        };
        if (TryOnce(variant, playlist, request, all, result)) {
            result.Ok = true;
            result.Log << QStringLiteral("variant %1 copied").arg(variant);
            return result;
        }
        if (result.Stopped)
            return result;
        result.Log << QStringLiteral("variant %1 failed: %2").arg(variant, result.Error);
    }
    // Every variant failed, so Ok stays false and Error holds the last failure.
    return result;
}

// Names the format of a file's first bytes, or returns empty when the bytes are empty, the match
// is weak or the format is a text one.
QString ProbeMediaBytes(const QByteArray& firstBytes) {
    if (firstBytes.isEmpty())
        return QString();
    // FFmpeg reads up to AVPROBE_PADDING_SIZE bytes past the end: a zeroed copy.
    QByteArray padded = firstBytes;
    padded.append(QByteArray(AVPROBE_PADDING_SIZE, '\0'));
    AVProbeData pd{};
    pd.filename = "";
    pd.buf = reinterpret_cast<unsigned char*>(padded.data());
    // buf_size excludes the padding, so only real bytes count.
    pd.buf_size = int(firstBytes.size());
    int score = 0;
    const AVInputFormat* fmt = FF.av_probe_input_format2(&pd, 1, &score);
    // AVPROBE_SCORE_MAX / 4 is 25 of 100, and weaker guesses are dropped.
    if (!fmt || score < AVPROBE_SCORE_MAX / 4)
        return QString();
    const QString name = QString::fromLatin1(fmt->name);
    // Text that FFmpeg can read is still not a media file to keep.
    static const QStringList kText{
        QStringLiteral("hls"),    QStringLiteral("dash"),       QStringLiteral("tty"),
        QStringLiteral("webvtt"), QStringLiteral("srt"),        QStringLiteral("ass"),
        QStringLiteral("concat"), QStringLiteral("ffmetadata"), QStringLiteral("image2pipe")};
    // Format names may list aliases separated by commas, so a text name matches either exactly or
    // as the first entry.
    for (const QString& text : kText)
        if (name == text || name.startsWith(text + u','))
            return QString();
    return name;
}

} // namespace quillet
