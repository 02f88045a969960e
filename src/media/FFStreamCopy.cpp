#include "FFStreamCopy.h"

#include "FFErrors.h"
#include "FFFdOutput.h"
#include "FFFunctions.h"
#include "TrackChoice.h"
#include "UserFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

namespace quillet {

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

const char* KindName(AVMediaType type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return "video";
    case AVMEDIA_TYPE_AUDIO:
        return "audio";
    case AVMEDIA_TYPE_SUBTITLE:
        return "subtitle";
    default:
        return "data";
    }
}

// The tag the output stream gets: the source's when the container knows that tag for this
// codec (or has no table, or no tag of its own for it), else none and the muxer picks its own.
// This is the ffmpeg program's rule; it keeps for instance "hvc1" of an HEVC track.
unsigned CopiedTag(const AVOutputFormat* format, const AVCodecParameters* par) {
    unsigned own = 0;
    if (!format->codec_tag ||
        FF.av_codec_get_id(format->codec_tag, par->codec_tag) == par->codec_id ||
        !FF.av_codec_get_tag2(format->codec_tag, par->codec_id, &own))
        return par->codec_tag;
    return 0;
}

// Creates the output stream for input stream st with everything a copy keeps of it.
bool AddCopiedStream(AVFormatContext* oc, const AVStream* st) {
    AVStream* os = FF.avformat_new_stream(oc, nullptr);
    if (!os || FF.avcodec_parameters_copy(os->codecpar, st->codecpar) < 0)
        return false;
    os->codecpar->codec_tag = CopiedTag(oc->oformat, st->codecpar);
    os->time_base = st->time_base; // a hint; the muxer settles its own in the header
    os->avg_frame_rate = st->avg_frame_rate;
    os->r_frame_rate = st->r_frame_rate;
    os->sample_aspect_ratio = st->sample_aspect_ratio;
    os->disposition = st->disposition;
    if (FF.av_dict_copy(&os->metadata, st->metadata, 0) < 0)
        return false;
    KeepTrackTitle(os, oc->oformat);
    for (int i = 0; i < st->nb_side_data; ++i) {
        const AVPacketSideData& sd = st->side_data[i];
        uint8_t* data = FF.av_stream_new_side_data(os, sd.type, sd.size);
        if (!data)
            return false;
        std::memcpy(data, sd.data, sd.size);
    }
    return true;
}

// One input of a copy while it runs: its next kept packet is held until it is the earliest.
struct TCopyInput {
    AVFormatContext* ic = nullptr;
    std::vector<int> streams;
    std::vector<int> map; // input stream -> output stream, -1 when left out
    AVPacket* pending = nullptr;
    bool held = false; // pending holds a packet for output stream `out`, at `at` microseconds
    int out = -1;
    int64_t at = 0;
    bool ended = false;
};

// Every input of a request, the first one first.
std::vector<TStreamCopySource> AllInputs(const TStreamCopyRequest& request) {
    std::vector<TStreamCopySource> all{{request.Input, request.Streams}};
    all.insert(all.end(), request.MoreInputs.begin(), request.MoreInputs.end());
    return all;
}

} // namespace

bool CopyChapters(AVFormatContext* oc, const AVFormatContext* ic) {
    if (ic->nb_chapters == 0)
        return true;
    oc->chapters = static_cast<AVChapter**>(FF.av_mallocz(sizeof(AVChapter*) * ic->nb_chapters));
    if (!oc->chapters)
        return false;
    for (unsigned i = 0; i < ic->nb_chapters; ++i) {
        const AVChapter* in = ic->chapters[i];
        auto* out = static_cast<AVChapter*>(FF.av_mallocz(sizeof(AVChapter)));
        if (!out)
            return false;
        oc->chapters[oc->nb_chapters++] = out;
        out->id = in->id;
        out->time_base = in->time_base;
        // Moved with the timestamps, so that a chapter starts where its pictures do.
        const int64_t shift = ic->start_time != AV_NOPTS_VALUE
                                  ? FF.av_rescale_q(ic->start_time, kMicroseconds, in->time_base)
                                  : 0;
        out->start = std::max<int64_t>(in->start - shift, 0);
        out->end = std::max<int64_t>(in->end - shift, out->start);
        if (FF.av_dict_copy(&out->metadata, in->metadata, 0) < 0)
            return false;
    }
    return true;
}

std::vector<int> CopiedStreams(const AVFormatContext* input, const AVOutputFormat* format) {
    std::vector<int> out;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* st = input->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        bool copied = type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO ||
                      type == AVMEDIA_TYPE_SUBTITLE;
        if (type == AVMEDIA_TYPE_ATTACHMENT && format) {
            // Matroska stores an attached file with its name and mime type (or a codec it
            // knows the type of); without them its header fails, so such a file is left out.
            const bool named = FF.av_dict_get(st->metadata, "filename", nullptr, 0) != nullptr;
            const bool typed = FF.av_dict_get(st->metadata, "mimetype", nullptr, 0) != nullptr ||
                               st->codecpar->codec_id != AV_CODEC_ID_NONE;
            copied = std::strcmp(format->name, "matroska") == 0 && named && typed &&
                     st->codecpar->extradata_size > 0;
        } else if (type == AVMEDIA_TYPE_DATA && format) {
            copied =
                st->codecpar->codec_id != AV_CODEC_ID_NONE &&
                FF.avformat_query_codec(format, st->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 1;
        }
        if (copied)
            out.push_back(static_cast<int>(i));
    }
    return out;
}

QString ContainerName(const AVOutputFormat* format) {
    if (!format)
        return QStringLiteral("the container");
    static const struct {
        const char* muxer;
        const char* name;
    } kNames[] = {{"mp4", "MP4"},   {"matroska", "MKV"}, {"webm", "WebM"}, {"mov", "MOV"},
                  {"opus", "Opus"}, {"ogg", "OGG"},      {"avi", "AVI"},   {"ipod", "M4A"}};
    for (const auto& n : kNames) {
        if (std::strcmp(format->name, n.muxer) == 0)
            return QString::fromLatin1(n.name);
    }
    return QString::fromLatin1(format->name).toUpper();
}

QString StreamCopyMisfit(const AVFormatContext* input, const std::vector<int>& streams,
                         const AVOutputFormat* format) {
    if (!format)
        return QStringLiteral("no container was chosen for the copy");
    bool media = false;
    for (int i : streams) {
        const AVCodecParameters* par = input->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_ATTACHMENT || par->codec_type == AVMEDIA_TYPE_DATA)
            continue;
        media = true;
        // 1 fits, 0 does not; a negative answer means the muxer cannot tell, and its header
        // says so if it fails.
        if (FF.avformat_query_codec(format, par->codec_id, FF_COMPLIANCE_NORMAL) == 0)
            return QStringLiteral("the %1 codec %2 cannot be stored in %3 without re-encoding")
                .arg(QLatin1String(KindName(par->codec_type)),
                     QString::fromUtf8(FF.avcodec_get_name(par->codec_id)),
                     ContainerName(format));
    }
    if (!media)
        return QStringLiteral("the file has no audio, video or subtitle stream to copy");
    return QString();
}

TStreamCopyResult CopyStreams(const TStreamCopyRequest& request) {
    TStreamCopyResult result;
    const QString& name = request.Name;
    std::vector<TCopyInput> inputs;
    for (const TStreamCopySource& source : AllInputs(request)) {
        inputs.emplace_back();
        inputs.back().ic = source.Input;
        inputs.back().streams = source.Streams;
    }
    bool any = false;
    for (const TCopyInput& in : inputs) {
        if (!in.ic) {
            result.Error = QStringLiteral("nothing to copy into %1").arg(name);
            return result;
        }
        any = any || !in.streams.empty();
    }
    AVFormatContext* ic = request.Input;
    if (!request.Format || !any || request.Streams.empty()) {
        result.Error = QStringLiteral("nothing to copy into %1").arg(name);
        return result;
    }
    TUserFile file;
    if (!file.Create(request.Folder, name, &result.Error))
        return result;
    int fd = file.Fd();
    AVFormatContext* oc = nullptr;
    FF.avformat_alloc_output_context2(&oc, request.Format, nullptr, nullptr);
    AVIOContext* pb = oc ? OpenFdOutput(&fd) : nullptr;
    struct TCleanup {
        AVFormatContext*& oc;
        AVIOContext*& pb;
        std::vector<TCopyInput>& inputs;
        ~TCleanup() {
            for (TCopyInput& in : inputs)
                FF.av_packet_free(&in.pending);
            CloseFdOutput(&pb);
            if (oc)
                FF.avformat_free_context(oc);
        }
    } cleanup{oc, pb, inputs};
    bool packets = true;
    for (TCopyInput& in : inputs)
        packets = packets && (in.pending = FF.av_packet_alloc()) != nullptr;
    if (!pb || !packets) {
        result.Error = FFErrorText(AVERROR(ENOMEM));
        return result;
    }
    oc->pb = pb;
    oc->flags |= AVFMT_FLAG_CUSTOM_IO;

    // Input stream -> output stream; -1 for the streams left out, which are not even read.
    for (TCopyInput& in : inputs) {
        in.map.assign(in.ic->nb_streams, -1);
        for (int i : in.streams) {
            if (i < 0 || static_cast<unsigned>(i) >= in.ic->nb_streams || in.map[size_t(i)] >= 0)
                continue;
            if (!AddCopiedStream(oc, in.ic->streams[i])) {
                result.Error = FFErrorText(AVERROR(ENOMEM));
                return result;
            }
            in.map[size_t(i)] = static_cast<int>(oc->nb_streams) - 1;
        }
        for (unsigned i = 0; i < in.ic->nb_streams; ++i)
            in.ic->streams[i]->discard = in.map[i] < 0 ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
        // An input none of whose streams is kept is not read.
        in.ended = std::all_of(in.map.begin(), in.map.end(), [](int o) { return o < 0; });
    }
    if (request.CopyFileTags &&
        (FF.av_dict_copy(&oc->metadata, ic->metadata, 0) < 0 || !CopyChapters(oc, ic))) {
        result.Error = FFErrorText(AVERROR(ENOMEM));
        return result;
    }
    int ret = FF.avformat_write_header(oc, nullptr);
    if (ret < 0) {
        result.Error = QStringLiteral("cannot write %1: %2").arg(name, FFErrorText(ret));
        return result;
    }

    // Timestamps start at 0 in the file, as a copy by the ffmpeg program gives them; inputs
    // that share a clock keep their distance, so the earliest start among them becomes 0.
    int64_t start = AV_NOPTS_VALUE;
    for (const TCopyInput& in : inputs)
        if (!in.ended && in.ic->start_time != AV_NOPTS_VALUE)
            start =
                start == AV_NOPTS_VALUE ? in.ic->start_time : std::min(start, in.ic->start_time);
    if (start == AV_NOPTS_VALUE)
        start = 0;
    const int64_t total = ic->duration > 0 ? ic->duration : -1;
    std::vector<bool> started(oc->nb_streams, false);
    auto lastReport = std::chrono::steady_clock::now();
    while (!(request.Stop && request.Stop->load())) {
        // Each input that is not at its end holds its next kept packet; the earliest of them
        // is written, so that the muxer gets the inputs in time order.
        ret = 0;
        for (TCopyInput& in : inputs) {
            while (!in.ended && !in.held) {
                ret = FF.av_read_frame(in.ic, in.pending);
                if (ret == AVERROR_EOF) {
                    in.ended = true;
                    ret = 0;
                    break;
                }
                if (ret < 0)
                    break;
                AVPacket* pkt = in.pending;
                const int out = pkt->stream_index >= 0 && size_t(pkt->stream_index) < in.map.size()
                                    ? in.map[size_t(pkt->stream_index)]
                                    : -1;
                // A stream starts at a keyframe: what comes before it cannot be decoded.
                if (out < 0 || (!started[size_t(out)] && !(pkt->flags & AV_PKT_FLAG_KEY))) {
                    FF.av_packet_unref(pkt);
                    continue;
                }
                started[size_t(out)] = true;
                in.held = true;
                in.out = out;
                const AVRational itb = in.ic->streams[pkt->stream_index]->time_base;
                const int64_t at = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
                in.at = at != AV_NOPTS_VALUE ? FF.av_rescale_q(at, itb, kMicroseconds)
                                             : std::numeric_limits<int64_t>::min();
            }
            if (ret < 0)
                break;
        }
        if (ret < 0)
            break;
        TCopyInput* next = nullptr;
        for (TCopyInput& in : inputs)
            if (in.held && (!next || in.at < next->at))
                next = &in;
        if (!next) {
            ret = AVERROR_EOF;
            break;
        }
        AVPacket* pkt = next->pending;
        next->held = false;
        const int out = next->out;
        const AVRational itb = next->ic->streams[pkt->stream_index]->time_base;
        const int64_t shift = FF.av_rescale_q(start, kMicroseconds, itb);
        if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts -= shift;
        if (pkt->dts != AV_NOPTS_VALUE)
            pkt->dts -= shift;
        const int64_t done =
            pkt->dts != AV_NOPTS_VALUE ? FF.av_rescale_q(pkt->dts, itb, kMicroseconds) : -1;
        FF.av_packet_rescale_ts(pkt, itb, oc->streams[out]->time_base);
        pkt->stream_index = out;
        pkt->pos = -1;
        ret = FF.av_interleaved_write_frame(oc, pkt); // takes the packet's reference
        if (ret < 0) {
            result.Error = QStringLiteral("cannot write %1: %2").arg(name, FFErrorText(ret));
            break;
        }
        ++result.Packets;
        const auto now = std::chrono::steady_clock::now();
        if (request.Progress && now - lastReport > std::chrono::milliseconds(200)) {
            lastReport = now;
            request.Progress(std::max<int64_t>(done, 0), total, FF.avio_seek(pb, 0, SEEK_CUR));
        }
    }
    if (request.Stop && request.Stop->load()) {
        result.Stopped = true;
        result.Error = QStringLiteral("stopped");
        return result;
    }
    if (ret < 0 && ret != AVERROR_EOF) {
        if (result.Error.isEmpty())
            result.Error = QStringLiteral("reading stopped: %1").arg(FFErrorText(ret));
        return result;
    }
    if (result.Packets == 0) {
        result.Error = QStringLiteral("no media could be read");
        return result;
    }
    ret = FF.av_write_trailer(oc);
    if (ret < 0) {
        result.Error = QStringLiteral("cannot finish %1: %2").arg(name, FFErrorText(ret));
        return result;
    }
    FF.avio_flush(pb);
    if (pb->error < 0) {
        result.Error = QStringLiteral("cannot write %1: %2").arg(name, FFErrorText(pb->error));
        return result;
    }
    result.Bytes = FF.avio_seek(pb, 0, SEEK_CUR);
    if (request.Progress)
        request.Progress(total > 0 ? total : 0, total, result.Bytes);
    const auto claimed = file.Commit(TClaim::NoReplace, &result.Error);
    if (!claimed)
        return result;
    result.SavedPath = *claimed;
    result.Ok = true;
    return result;
}

} // namespace quillet
