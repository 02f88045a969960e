// Preparing an output: choosing the container and encoders, and fitting the encoder settings
// (picture size, pixel and sample formats, rates, channel layout, level, two-pass statistics)
// to what each encoder takes, then opening the encoders.
#include "FFErrors.h"
#include "FFFunctions.h"
#include "FFLog.h"
#include "FFStreamCopy.h"
#include "TrackChoice.h"
#include "Transcode.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const char* KindName(int kind) {
    return kind == mkVideo ? "video" : kind == mkAudio ? "audio" : "subtitle";
}

AVMediaType KindType(int kind) {
    return kind == mkVideo   ? AVMEDIA_TYPE_VIDEO
           : kind == mkAudio ? AVMEDIA_TYPE_AUDIO
                             : AVMEDIA_TYPE_SUBTITLE;
}

int KindFlag(int kind) {
    return kind == mkVideo   ? AV_OPT_FLAG_VIDEO_PARAM
           : kind == mkAudio ? AV_OPT_FLAG_AUDIO_PARAM
                             : AV_OPT_FLAG_SUBTITLE_PARAM;
}

// Encoders that stand in when a container's default encoder is not built here (3GP's AMR,
// for instance), nearest first.
const char* const kFallbackAudio[] = {"aac", "libmp3lame", "mp2", "ac3", "pcm_s16le"};
const char* const kFallbackVideo[] = {"libx264", "mpeg4", "h263", "mpeg2video", "mjpeg"};

const AVCodec* FallbackEncoder(const AVOutputFormat* fmt, int kind) {
    const auto& list = kind == mkVideo ? kFallbackVideo : kFallbackAudio;
    for (const char* name : list) {
        const AVCodec* c = FF.avcodec_find_encoder_by_name(name);
        if (c && FF.avformat_query_codec(fmt, c->id, FF_COMPLIANCE_NORMAL) == 1)
            return c;
    }
    return nullptr;
}

// The rotation of a display matrix in degrees, as the converter computes it: 0, 90, 180,
// 270 or any other angle in [0, 360).
double RotationDegrees(const int32_t* m) {
    auto fp = [](int32_t v) { return static_cast<double>(v) / 65536.0; };
    const double s0 = std::hypot(fp(m[0]), fp(m[3]));
    const double s1 = std::hypot(fp(m[1]), fp(m[4]));
    if (s0 == 0.0 || s1 == 0.0)
        return 0;
    const double rotation = -(std::atan2(fp(m[1]) / s1, fp(m[0]) / s0) * 180.0 / M_PI);
    double theta = -std::round(rotation);
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    return theta;
}

int64_t NearestMultiple(int64_t v, int64_t m) {
    const int64_t down = (v / m) * m;
    const int64_t up = down + m;
    if (down <= 0)
        return m;
    return (v - down) <= (up - v) ? down : up;
}

// MPEG audio layer II knows a fixed set of bit rates (ISO 11172-3 and 13818-3); a rate
// between them (a DVD target's 448 kbit/s, say) is replaced by the nearest one.
void FitBitRate(AVCodecContext* enc, const AVCodec* codec, const QString& fileName) {
    if (codec->id != AV_CODEC_ID_MP2 || enc->bit_rate <= 0)
        return;
    static const int kMpeg1[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const int kMpeg2[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    const bool lsf = enc->sample_rate < 32000;
    const int* table = lsf ? kMpeg2 : kMpeg1;
    const int64_t wanted = enc->bit_rate / 1000;
    int best = table[0];
    for (int i = 0; i < 14; ++i) {
        if (std::llabs(table[i] - wanted) < std::llabs(best - wanted))
            best = table[i];
    }
    if (best * 1000LL == enc->bit_rate)
        return;
    EngineLogger()->LogText(nullptr, llWarning,
                            QStringLiteral("%1: bit rate %2 is not supported by %3; using %4")
                                .arg(fileName)
                                .arg(enc->bit_rate)
                                .arg(QString::fromUtf8(codec->name))
                                .arg(best * 1000));
    enc->bit_rate = best * 1000LL;
}

constexpr int kRmVideoBufferBits = 480000;

// H.264 levels (ITU-T H.264 table A-1): frame size in macroblocks, macroblocks a second and
// the Baseline/Main bit rate in kbit/s.
struct TH264Level {
    int Idc, MaxFs, MaxMbps, MaxKbps;
};
constexpr TH264Level kH264Levels[] = {
    {10, 99, 1485, 64},          {11, 396, 3000, 192},        {12, 396, 6000, 384},
    {13, 396, 11880, 768},       {20, 396, 11880, 2000},      {21, 792, 19800, 4000},
    {22, 1620, 20250, 4000},     {30, 1620, 40500, 10000},    {31, 3600, 108000, 14000},
    {32, 5120, 216000, 20000},   {40, 8192, 245760, 20000},   {41, 8192, 245760, 50000},
    {42, 8704, 522240, 50000},   {50, 22080, 589824, 135000}, {51, 36864, 983040, 240000},
    {52, 36864, 2073600, 240000}};

// A level asked for that the picture size, frame rate or bit rate exceed is raised to the
// lowest that takes them: a device checks the level before it plays a stream.
// libx264 takes its level as text ("3.1" or "31") in its own option, which an option text's
// "level" line reaches first; other encoders use the generic field.
void FitH264Level(AVCodecContext* enc, const QString& fileName) {
    uint8_t* text = nullptr;
    int asked = enc->level;
    if (FF.av_opt_get(enc->priv_data, "level", 0, &text) >= 0 && text && *text) {
        const std::string t = reinterpret_cast<const char*>(text);
        asked = t.find('.') != std::string::npos
                    ? static_cast<int>(std::lround(std::atof(t.c_str()) * 10))
                    : std::atoi(t.c_str());
    }
    FF.av_freep(&text);
    if (asked <= 0 || enc->width <= 0 || enc->height <= 0)
        return;
    const int64_t mbs = int64_t((enc->width + 15) / 16) * ((enc->height + 15) / 16);
    const double fps = enc->framerate.num > 0 && enc->framerate.den > 0
                           ? static_cast<double>(enc->framerate.num) / enc->framerate.den
                           : 0.0;
    const int64_t kbps = std::max(enc->bit_rate, enc->rc_max_rate) / 1000;
    for (const TH264Level& l : kH264Levels) {
        if (l.Idc < asked)
            continue;
        if (mbs <= l.MaxFs && mbs * fps <= l.MaxMbps && kbps <= l.MaxKbps) {
            if (l.Idc == asked)
                return;
            EngineLogger()->LogText(
                nullptr, llWarning,
                QStringLiteral("%1: H.264 level %2 is too low for %3x%4 at %5 fps; using %6")
                    .arg(fileName)
                    .arg(asked / 10.0, 0, 'f', 1)
                    .arg(enc->width)
                    .arg(enc->height)
                    .arg(fps, 0, 'f', 2)
                    .arg(l.Idc / 10.0, 0, 'f', 1));
            enc->level = l.Idc;
            FF.av_opt_set(enc->priv_data, "level", std::to_string(l.Idc).c_str(), 0);
            return;
        }
    }
}

// The text subtitle format a container keeps its subtitles in: MP4's timed text, WebVTT in
// WebM, ASS in MKV (which also takes SubRip as it is); none for the others.
AVCodecID TextSubtitleCodec(const AVOutputFormat* format) {
    const char* name = format->name;
    if (!std::strcmp(name, "mp4") || !std::strcmp(name, "mov") || !std::strcmp(name, "ipod"))
        return AV_CODEC_ID_MOV_TEXT;
    if (!std::strcmp(name, "webm"))
        return AV_CODEC_ID_WEBVTT;
    if (!std::strcmp(name, "matroska"))
        return AV_CODEC_ID_ASS;
    return AV_CODEC_ID_NONE;
}

} // namespace

// Degrees a video stream's pictures are turned by before encoding (autorotation).
double StreamRotation(const AVStream* st) {
    size_t size = 0;
    const uint8_t* data = FF.av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t))
        return 0;
    return RotationDegrees(reinterpret_cast<const int32_t*>(data));
}

const int32_t* StreamDisplayMatrix(const AVStream* st) {
    size_t size = 0;
    const uint8_t* data = FF.av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    return data && size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t*>(data) : nullptr;
}

bool TTranscoder::HasJoiningOutput() const {
    for (const auto& out : FOutputs) {
        if (out->Settings.Join)
            return true;
    }
    return false;
}

bool TTranscoder::OpenOutput(const TFileSettings& settings, QString* error) {
    auto out = std::make_unique<TOutputFile>();
    out->Settings = settings;
    out->FileName = QString::fromStdString(settings.FileName);
    const std::string& name = settings.FileName;
    if (settings.Join && !FOutputs.empty()) {
        *error = QStringLiteral("Cannot join more than one output file.");
        return false;
    }
    if (!settings.Format.empty()) {
        out->Format = FF.av_guess_format(settings.Format.c_str(), nullptr, nullptr);
        if (!out->Format) {
            *error = QStringLiteral("Requested output format '%1' is not a suitable output format")
                         .arg(QString::fromStdString(settings.Format));
            return false;
        }
    } else {
        out->Format = FF.av_guess_format(nullptr, name.c_str(), nullptr);
        if (!out->Format) {
            *error = QStringLiteral("Unable to find a suitable output format for '%1'")
                         .arg(out->FileName);
            return false;
        }
    }
    if (FInputs.empty()) {
        *error = QStringLiteral("At least one input file must be specified");
        return false;
    }

    for (int kind : {mkVideo, mkAudio}) {
        if (settings.Disable[kind])
            continue;
        // The chosen stream of the inputs, in the order they were added. A joining output
        // takes each kind from the first input that has it; the inputs without it contribute
        // silence or a still picture of their own duration.
        int input = -1, stream = -1;
        for (int i = 0; i < InputCount() && stream < 0; ++i) {
            stream = ChosenStream(*FInputs[i], kind);
            input = stream >= 0 ? i : -1;
        }
        if (stream < 0)
            continue;
        const AVCodecID defaultId =
            kind == mkVideo ? out->Format->video_codec : out->Format->audio_codec;
        if (settings.CodecName[kind].empty() && defaultId == AV_CODEC_ID_NONE)
            continue;
        std::vector<int> streams{stream};
        bool ordinals = false;
        if (kind == mkAudio && settings.AllTracks) {
            // A container of several tracks keeps every sound track, in the input's order; a
            // join keeps the first input's tracks when every input with sound has as many
            // (the n-th track of each follows the n-th of the one before).
            const std::vector<int> all = AudioStreams(*FInputs[input]);
            bool match = true;
            for (int i = input + 1; settings.Join && i < InputCount(); ++i) {
                const size_t n = AudioStreams(*FInputs[i]).size();
                match = match && (n == 0 || n == all.size());
            }
            if (match) {
                streams = all;
                ordinals = settings.Join;
            }
        }
        for (size_t k = 0; k < streams.size(); ++k) {
            TOutputStream os;
            os.Kind = kind;
            os.SourceInput = input;
            os.SourceStream = streams[k];
            os.TrackOrdinal = ordinals ? static_cast<int>(k) : -1;
            out->Streams.push_back(std::move(os));
        }
    }
    if (!settings.Join && !out->Streams.empty())
        AddTracks(*out);
    ReportTracks(*out);
    if (out->Streams.empty()) {
        *error = QStringLiteral("Output file #%1 does not contain any stream").arg(OutputCount());
        return false;
    }
    for (TOutputStream& os : out->Streams) {
        if (!PrepareStream(*out, os, error)) {
            FreeOutput(*out);
            return false;
        }
    }
    if (settings.Join) {
        int64_t sum = 0;
        for (const auto& in : FInputs)
            sum += in->Duration > 0 ? in->Duration : 0;
        FExpectedDuration = sum > 0 ? sum : -1;
    }
    if (settings.RecordingTime != kNoTime && settings.RecordingTime > 0)
        FExpectedDuration = settings.RecordingTime;
    FOutputs.push_back(std::move(out));
    return true;
}

// Fixes the encoder, the picture or sound format and the rates of one output stream from the
// settings and its source, fitting each to what the encoder takes, then opens the encoder once
// to prove the settings; the real encoder is opened when the task runs.
bool TTranscoder::PrepareStream(TOutputFile& out, TOutputStream& os, QString* error) {
    const TFileSettings& s = out.Settings;
    const int kind = os.Kind;
    if (os.Cover || os.Attachment)
        return true; // chosen by AddTracks where the container holds it as it is
    if (kind == mkSubtitle)
        return os.Copy ? PrepareCopy(out, os, error) : PrepareSubtitle(out, os, error);
    if (s.CodecName[kind] == "copy")
        return PrepareCopy(out, os, error);
    const AVStream* src = FInputs[os.SourceInput]->Ctx->streams[os.SourceStream];
    const AVCodecParameters* par = src->codecpar;

    const AVCodec* codec = nullptr;
    if (!s.CodecName[kind].empty()) {
        codec = FF.avcodec_find_encoder_by_name(s.CodecName[kind].c_str());
        if (!codec) {
            // A codec name rather than an encoder name ("h264") finds its encoder.
            void* it = nullptr;
            while (const AVCodec* c = FF.av_codec_iterate(&it)) {
                if (FF.av_codec_is_encoder(c) &&
                    std::strcmp(FF.avcodec_get_name(c->id), s.CodecName[kind].c_str()) == 0) {
                    codec = c;
                    break;
                }
            }
        }
        if (!codec) {
            *error = QStringLiteral("Unknown encoder '%1'")
                         .arg(QString::fromStdString(s.CodecName[kind]));
            return false;
        }
        if (codec->type != KindType(kind)) {
            *error = QStringLiteral("Invalid %1 type '%2'")
                         .arg(QString::fromLatin1(KindName(kind)),
                              QString::fromStdString(s.CodecName[kind]));
            return false;
        }
    } else {
        const AVCodecID id = kind == mkVideo ? out.Format->video_codec : out.Format->audio_codec;
        codec = FF.avcodec_find_encoder(id);
        if (!codec) {
            codec = FallbackEncoder(out.Format, kind);
            if (!codec) {
                *error = QStringLiteral("Unknown encoder '%1'")
                             .arg(QString::fromUtf8(FF.avcodec_get_name(id)));
                return false;
            }
            Log(AV_LOG_WARNING, QStringLiteral("%1: no encoder for the container's %2 codec '%3' "
                                               "here; using '%4'")
                                    .arg(out.FileName, QString::fromLatin1(KindName(kind)),
                                         QString::fromUtf8(FF.avcodec_get_name(id)),
                                         QString::fromUtf8(codec->name)));
        }
    }
    os.Codec = codec;

    if (kind == mkVideo) {
        int w = s.Width, h = s.Height;
        if (w <= 0 || h <= 0) {
            w = par->width;
            h = par->height;
            const double theta = StreamRotation(src);
            if (std::fabs(theta - 90) < 1.0 || std::fabs(theta - 270) < 1.0)
                std::swap(w, h);
        }
        // Pixel format: the requested one, else the encoder's best match for the source.
        AVPixelFormat srcFmt =
            par->format >= 0 ? static_cast<AVPixelFormat>(par->format) : AV_PIX_FMT_YUV420P;
        AVPixelFormat fmt = s.PixFmt.empty() ? srcFmt : FF.av_get_pix_fmt(s.PixFmt.c_str());
        const AVPixelFormat* formats = codec->pix_fmts;
        // MJPEG takes limited-range YUV only at unofficial compliance; like the converter,
        // choose among its full-range formats.
        static const AVPixelFormat kJpegFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                                                     AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_NONE};
        if (codec->id == AV_CODEC_ID_MJPEG && EffectiveCodecOption(s, mkVideo, "strict").empty())
            formats = kJpegFormats;
        if (formats) {
            bool supported = false;
            for (const AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; ++p)
                supported = supported || *p == fmt;
            if (!supported) {
                const AVPixelFormat chosen =
                    FF.avcodec_find_best_pix_fmt_of_list(formats, fmt, 0, nullptr);
                if (!s.PixFmt.empty())
                    Log(AV_LOG_WARNING,
                        QStringLiteral("Incompatible pixel format '%1' for codec "
                                       "'%2', auto-selecting format '%3'")
                            .arg(QString::fromStdString(s.PixFmt), QString::fromUtf8(codec->name),
                                 QString::fromUtf8(FF.av_get_pix_fmt_name(chosen))));
                fmt = chosen;
            }
        }
        os.PixFmt = fmt;
        // Frame size: what this encoder takes, nearest to the wanted size.
        int fw = w, fh = h;
        const AVPixFmtDescriptor* desc = FF.av_pix_fmt_desc_get(fmt);
        int64_t alignW = desc ? (1 << desc->log2_chroma_w) : 1;
        int64_t alignH = desc ? (1 << desc->log2_chroma_h) : 1;
        if (codec->id == AV_CODEC_ID_RV10 || codec->id == AV_CODEC_ID_RV20) {
            alignW = std::max<int64_t>(alignW, 4);
            alignH = std::max<int64_t>(alignH, 4);
        }
        if (codec->id == AV_CODEC_ID_H263) {
            // H.263 (without its version 2 extensions) knows five picture sizes only.
            static const int sizes[][2] = {
                {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
            int best = 0;
            double bestDist = 1e18;
            for (int i = 0; i < 5; ++i) {
                const double d =
                    std::fabs(std::log(double(sizes[i][0]) * sizes[i][1] / (double(w) * h)));
                if (d < bestDist) {
                    bestDist = d;
                    best = i;
                }
            }
            fw = sizes[best][0];
            fh = sizes[best][1];
        } else {
            fw = static_cast<int>(NearestMultiple(w, alignW));
            fh = static_cast<int>(NearestMultiple(h, alignH));
        }
        if (fw != w || fh != h)
            Log(AV_LOG_WARNING,
                QStringLiteral("Frame size %1x%2 is not supported by %3; using %4x%5")
                    .arg(w)
                    .arg(h)
                    .arg(QString::fromUtf8(codec->name))
                    .arg(fw)
                    .arg(fh));
        os.Width = fw;
        os.Height = fh;
        // Aspect: the requested display aspect, else the source's kept through scaling.
        if (s.Aspect > 0) {
            os.Sar = FF.av_d2q(s.Aspect * fh / fw, 255);
        } else {
            AVRational sar =
                src->sample_aspect_ratio.num ? src->sample_aspect_ratio : par->sample_aspect_ratio;
            if (sar.num > 0 && sar.den > 0) {
                int num = 0, den = 0;
                FF.av_reduce(&num, &den, int64_t(sar.num) * fh * par->width,
                             int64_t(sar.den) * fw * par->height, 255);
                os.Sar = AVRational{num, den};
            } else {
                os.Sar = AVRational{0, 1};
            }
        }
        // Frame rate: the requested one, else the source's; the nearest the encoder takes.
        AVRational rate = s.FrameRate;
        if (rate.num <= 0 || rate.den <= 0)
            rate = FF.av_guess_frame_rate(FInputs[os.SourceInput]->Ctx, const_cast<AVStream*>(src),
                                          nullptr);
        if (rate.num <= 0 || rate.den <= 0)
            rate = AVRational{25, 1};
        if (codec->supported_framerates) {
            const int idx = FF.av_find_nearest_q_idx(rate, codec->supported_framerates);
            const AVRational near = codec->supported_framerates[idx];
            if (near.num != rate.num || near.den != rate.den)
                Log(AV_LOG_WARNING,
                    QStringLiteral("Frame rate %1/%2 is not supported by %3; using %4/%5")
                        .arg(rate.num)
                        .arg(rate.den)
                        .arg(QString::fromUtf8(codec->name))
                        .arg(near.num)
                        .arg(near.den));
            rate = near;
        }
        if (codec->id == AV_CODEC_ID_MPEG4 && rate.num > 65535) {
            // MPEG-4 part 2 carries a time base of at most 16 bits.
            int num = 0, den = 0;
            FF.av_reduce(&num, &den, rate.num, rate.den, 65535);
            rate = AVRational{num, den};
        }
        os.FrameRate = rate;
        // Constant rate unless the container stores times per frame (the converter's
        // automatic mode); a requested rate is always held.
        const int vsync = s.VSync;
        if (vsync == 1)
            os.ConstantRate = true;
        else if (vsync == 0 || vsync == 2)
            os.ConstantRate = false;
        else if (s.FrameRate.num > 0)
            os.ConstantRate = true;
        else
            os.ConstantRate = std::strcmp(out.Format->name, "avi") != 0 &&
                              !(out.Format->flags & AVFMT_VARIABLE_FPS);
    } else {
        int rate = s.SampleRate > 0 ? s.SampleRate : par->sample_rate;
        if (codec->supported_samplerates) {
            int best = codec->supported_samplerates[0];
            for (const int* r = codec->supported_samplerates; *r; ++r) {
                if (std::abs(*r - rate) < std::abs(best - rate))
                    best = *r;
            }
            if (best != rate)
                Log(AV_LOG_WARNING,
                    QStringLiteral("Sample rate %1 is not supported by %2; using %3")
                        .arg(rate)
                        .arg(QString::fromUtf8(codec->name))
                        .arg(best));
            rate = best;
        }
        os.SampleRate = rate;
        const int channels = s.Channels > 0 ? s.Channels : par->ch_layout.nb_channels;
        AVChannelLayout layout{};
        if (s.Channels <= 0 && par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
            FF.av_channel_layout_copy(&layout, &par->ch_layout);
        else
            FF.av_channel_layout_default(&layout, channels);
        if (codec->ch_layouts) {
            const AVChannelLayout* best = nullptr;
            for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
                if (FF.av_channel_layout_compare(l, &layout) == 0) {
                    best = l;
                    break;
                }
                if (!best ||
                    std::abs(l->nb_channels - channels) < std::abs(best->nb_channels - channels))
                    best = l;
            }
            if (best && FF.av_channel_layout_compare(best, &layout) != 0) {
                char want[64] = {0}, got[64] = {0};
                FF.av_channel_layout_describe(&layout, want, sizeof want);
                FF.av_channel_layout_describe(best, got, sizeof got);
                if (best->nb_channels != channels)
                    Log(AV_LOG_WARNING,
                        QStringLiteral("Channel layout %1 is not supported by %2; using %3")
                            .arg(QString::fromUtf8(want), QString::fromUtf8(codec->name),
                                 QString::fromUtf8(got)));
                FF.av_channel_layout_uninit(&layout);
                FF.av_channel_layout_copy(&layout, best);
            }
        } else if (codec->id == AV_CODEC_ID_WMAV1 || codec->id == AV_CODEC_ID_WMAV2) {
            if (layout.nb_channels > 2) {
                Log(AV_LOG_WARNING, QStringLiteral("%1 takes at most 2 channels; using stereo")
                                        .arg(QString::fromUtf8(codec->name)));
                FF.av_channel_layout_uninit(&layout);
                FF.av_channel_layout_default(&layout, 2);
            }
        }
        FF.av_channel_layout_uninit(&os.Layout);
        os.Layout = layout;
        AVSampleFormat want = s.SampleFmt.empty() ? static_cast<AVSampleFormat>(par->format)
                                                  : FF.av_get_sample_fmt(s.SampleFmt.c_str());
        AVSampleFormat fmt = want;
        if (codec->sample_fmts) {
            bool supported = false;
            for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
                supported = supported || *f == want;
            if (!supported) {
                fmt = codec->sample_fmts[0];
                const int bytes = want >= 0 ? FF.av_get_bytes_per_sample(want) : 0;
                for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
                    if (FF.av_get_bytes_per_sample(*f) == bytes) {
                        fmt = *f;
                        break;
                    }
                }
            }
        }
        if (fmt < 0)
            fmt = AV_SAMPLE_FMT_S16;
        // LAME stops the whole process (an assertion) on float samples that are no numbers,
        // which a damaged or crafted input can decode to. Integers cannot carry them, and the
        // MP3 made from them is the same.
        if (std::strcmp(codec->name, "libmp3lame") == 0 &&
            (fmt == AV_SAMPLE_FMT_FLT || fmt == AV_SAMPLE_FMT_FLTP))
            fmt = AV_SAMPLE_FMT_S32P;
        os.SampleFmt = fmt;
    }

    // Trial open with the final parameters: rejected settings fail SetOutputFile now.
    AVCodecContext* enc = FF.avcodec_alloc_context3(codec);
    if (!enc) {
        *error = out.FileName + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
        return false;
    }
    os.Enc = enc;
    bool ok = OpenEncoders(out, error, true);
    // OpenEncoders opens every stream that has a context; only this one has one here.
    SettleUnusedEncoder(os);
    FF.avcodec_free_context(&os.Enc);
    FF.av_dict_free(&os.EncOptions);
    return ok;
}

// SVT-AV1 (1.4) cannot be let go of before it has been given a picture: freed without the
// end of its input it waits for its threads for ever, and told of the end without a picture it
// never gives the end back. An open SVT-AV1 encoder that no picture reached (the trial open,
// an input without pictures, a task stopped before its first picture) is given one black
// picture and the end, and what it codes is dropped; afterwards it frees at once, and a
// further flush ends at once.
// Whether a picture reached it is the encoder's own count: pictures counted in os.Frames
// may still have been in the stage's queue when a stop dropped them. While the stage is
// there, it may be coding those pictures, and the encoder is not touched.
void TTranscoder::SettleUnusedEncoder(TOutputStream& os) {
    AVCodecContext* enc = os.Enc;
    if (!enc || (os.Stage && os.Frames > 0) || !FF.avcodec_is_open(enc) || !enc->codec ||
        std::strcmp(enc->codec->name, "libsvtav1") != 0 || enc->frame_number > 0)
        return;
    AVFrame* frame = FF.av_frame_alloc();
    AVPacket* pkt = FF.av_packet_alloc();
    if (frame && pkt) {
        frame->width = enc->width;
        frame->height = enc->height;
        frame->format = enc->pix_fmt;
        frame->pts = 0;
        if (FF.av_frame_get_buffer(frame, 0) >= 0) {
            const ptrdiff_t lines[4] = {frame->linesize[0], frame->linesize[1],
                                        frame->linesize[2], frame->linesize[3]};
            FF.av_image_fill_black(frame->data, lines, enc->pix_fmt, AVCOL_RANGE_MPEG,
                                   enc->width, enc->height);
            if (FF.avcodec_send_frame(enc, frame) >= 0 && FF.avcodec_send_frame(enc, nullptr) >= 0) {
                while (FF.avcodec_receive_packet(enc, pkt) >= 0)
                    FF.av_packet_unref(pkt);
            }
        }
    }
    FF.av_packet_free(&pkt);
    FF.av_frame_free(&frame);
}

// Two-pass encoding of a video stream, as the converter does it: the first pass writes the
// encoder's statistics to "<prefix>-<stream number>.log" (prefix "passlogfile", by default
// "ffmpeg2pass"; streams numbered over all outputs of the task), the second reads them back.
// x264 keeps that file itself.
bool TTranscoder::PreparePass(TOutputFile& out, TOutputStream& os, QString* error) {
    const TFileSettings& s = out.Settings;
    AVCodecContext* enc = os.Enc;
    int number = 0;
    for (const auto& o : FOutputs) {
        if (o.get() == &out)
            break;
        number += static_cast<int>(o->Streams.size());
    }
    number += static_cast<int>(&os - out.Streams.data());
    const std::string log = (s.PassLogFile.empty() ? std::string("ffmpeg2pass") : s.PassLogFile) +
                            "-" + std::to_string(number) + ".log";
    const QString logName = QString::fromStdString(log);
    if (s.Pass & 1)
        enc->flags |= AV_CODEC_FLAG_PASS1;
    if (s.Pass & 2)
        enc->flags |= AV_CODEC_FLAG_PASS2;
    if (std::strcmp(os.Codec->name, "libx264") == 0) {
        FF.av_dict_set(&os.EncOptions, "stats", log.c_str(), AV_DICT_DONT_OVERWRITE);
        return true;
    }
    if (s.Pass & 2) {
        QFile f(logName);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("Error reading log file '%1' for pass-2 encoding: %2")
                         .arg(logName, f.errorString());
            return false;
        }
        const QByteArray text = f.readAll();
        FF.av_freep(&enc->stats_in);
        enc->stats_in = FF.av_strdup(text.constData());
        if (!enc->stats_in) {
            *error = out.FileName + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
            return false;
        }
    }
    if (s.Pass & 1) {
        os.PassLog = std::fopen(log.c_str(), "wb");
        if (!os.PassLog) {
            *error = QStringLiteral("Cannot write log file '%1' for pass-1 encoding: %2")
                         .arg(logName, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    return true;
}

// A stream copied as it is: the container must take the source's codec, and nothing that
// needs decoding (filters, joining inputs) can apply to it.
bool TTranscoder::PrepareCopy(TOutputFile& out, TOutputStream& os, QString* error) {
    const TFileSettings& s = out.Settings;
    const AVStream* src = FInputs[os.SourceInput]->Ctx->streams[os.SourceStream];
    const char* codecName = FF.avcodec_get_name(src->codecpar->codec_id);
    os.Copy = true;
    if (s.Join) {
        *error = QStringLiteral("%1: inputs cannot be joined with stream copy").arg(out.FileName);
        return false;
    }
    if (os.Kind == mkVideo && !s.VideoFilters.empty()) {
        *error = QStringLiteral("%1: filtering and stream copy cannot be used together")
                     .arg(out.FileName);
        return false;
    }
    if (FF.avformat_query_codec(out.Format, src->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
        *error = QStringLiteral("%1: the %2 codec '%3' cannot be copied into %4")
                     .arg(out.FileName, QString::fromLatin1(KindName(os.Kind)),
                          QString::fromUtf8(codecName), QString::fromUtf8(out.Format->name));
        return false;
    }
    return true;
}

// Sets up and opens the encoder of every stream that has a context allocated. A trial open
// (when the output is added) leaves out the two-pass statistics: the log a second pass reads
// may be written by a task of the same batch that has not run yet.
bool TTranscoder::OpenEncoders(TOutputFile& out, QString* error, bool trial) {
    const TFileSettings& s = out.Settings;
    for (TOutputStream& os : out.Streams) {
        AVCodecContext* enc = os.Enc;
        if (!enc || FF.avcodec_is_open(enc))
            continue;
        const int kind = os.Kind;
        if (kind == mkVideo) {
            enc->width = os.Width;
            enc->height = os.Height;
            enc->pix_fmt = os.PixFmt;
            enc->sample_aspect_ratio = os.Sar;
            enc->framerate = os.FrameRate;
            enc->time_base = AVRational{os.FrameRate.den, os.FrameRate.num};
        } else {
            enc->sample_rate = os.SampleRate;
            enc->sample_fmt = os.SampleFmt;
            FF.av_channel_layout_copy(&enc->ch_layout, &os.Layout);
            enc->time_base = AVRational{1, os.SampleRate};
        }
        if (out.Format->flags & AVFMT_GLOBALHEADER)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (s.QScale[kind] >= 0) {
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            enc->global_quality = static_cast<int>(FF_QP2LAMBDA * s.QScale[kind]);
        }
        enc->thread_count = s.Threads;
        if (s.Tag[kind])
            enc->codec_tag = s.Tag[kind];

        if (kind == mkVideo && std::strcmp(os.Codec->name, "libx264") == 0) {
            // The option texts are written for the older libx264 wrapper, which took B-frames,
            // CABAC, the 8x8 transform and weighted P prediction from generic fields that were
            // off unless asked for. FFmpeg 5.1's wrapper leaves x264's own defaults instead (High
            // profile with B-frames), which the devices of the presets do not play. The old
            // defaults come first; the texts' own lines still override them.
            enc->max_b_frames = 0;
            FF.av_opt_set_int(enc->priv_data, "coder", 0, 0);
            FF.av_opt_set_int(enc->priv_data, "8x8dct", 0, 0);
            FF.av_opt_set_int(enc->priv_data, "weightp", 0, 0);
        }
        // Codec options: each one that this encoder (or the generic context) knows for its
        // media kind, in the order given, so the last value of a name wins.
        FF.av_dict_free(&os.EncOptions);
        for (const TCodecOption& o : s.CodecOptions) {
            if (o.Kind >= 0 && o.Kind != kind)
                continue;
            const AVOption* opt =
                FF.av_opt_find(enc, o.Name.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN);
            if (!opt || opt->type == AV_OPT_TYPE_CONST)
                continue;
            if (o.Kind < 0 && !(opt->flags & KindFlag(kind)))
                continue;
            const int ret =
                FF.av_opt_set(enc, o.Name.c_str(), o.Value.c_str(), AV_OPT_SEARCH_CHILDREN);
            if (ret < 0) {
                *error = QStringLiteral("Invalid value \"%1\" for option \"%2\"")
                             .arg(QString::fromStdString(o.Value), QString::fromStdString(o.Name));
                return false;
            }
        }
        if (kind == mkVideo && std::strcmp(out.Format->name, "rm") == 0 && enc->bit_rate > 0 &&
            enc->rc_buffer_size == 0 && enc->rc_max_rate == 0) {
            // The RealMedia muxer takes packets of at most 64 KB, which a busy (noisy) picture
            // at the preset's average rate can exceed many times over: a video buffer of
            // 60 KB bounds every frame below it.
            enc->rc_buffer_size = kRmVideoBufferBits;
            enc->rc_max_rate = 2 * enc->bit_rate;
        }
        if (s.Pass && kind == mkVideo && !trial && !PreparePass(out, os, error))
            return false;
        FitBitRate(enc, os.Codec, out.FileName);
        if (os.Codec->id == AV_CODEC_ID_H264)
            FitH264Level(enc, out.FileName);
        // Automatic codec threads, as the converter asks for (the library default is one),
        // unless the task was given its share of the cores.
        const int threads = s.Threads > 0 ? s.Threads : FCodecThreads;
        FF.av_dict_set(&os.EncOptions, "threads",
                       threads > 0 ? std::to_string(threads).c_str() : "auto", 0);
        AVDictionary* opts = nullptr;
        FF.av_dict_copy(&opts, os.EncOptions, 0);
        const int ret = FF.avcodec_open2(enc, os.Codec, &opts);
        FF.av_dict_free(&opts);
        if (ret < 0) {
            Log(AV_LOG_ERROR, QStringLiteral("Error while opening encoder for output stream #%1 "
                                             "(%2): %3")
                                  .arg(&os - out.Streams.data())
                                  .arg(QString::fromUtf8(os.Codec->name), FFErrorText(ret)));
            *error = QStringLiteral("%1: Invalid encoding parameters").arg(out.FileName);
            return false;
        }
    }
    return true;
}

// Opens the file and writes the container header. A file in a folder is written through the
// shared writer: the muxer writes the descriptor of a temporary file that no one else can have
// opened or linked, and the file gets its name only when the task succeeds, so that a failed
// The tracks beside the video and sound that the output's container holds: the subtitles
// (copied where the container takes their codec, text rewritten in its own text format, the
// rest left out), the chapters and the attached fonts (MKV), for a container of several
// tracks; the cover picture for the containers that show one. Worker of OpenOutput; the first
// input is open.
void TTranscoder::AddTracks(TOutputFile& out) {
    const TFileSettings& s = out.Settings;
    const TInputFile& in = *FInputs[out.Streams.front().SourceInput];
    const std::vector<TTrackInfo> tracks = ClassifyStreams(in.Ctx);
    const char* muxer = out.Format->name;
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (std::strcmp(muxer, n) == 0)
                return true;
        }
        return false;
    };
    const int input = out.Streams.front().SourceInput;
    if (s.AllTracks && !s.Disable[mkSubtitle]) {
        const AVCodecID text = TextSubtitleCodec(out.Format);
        const bool ownText = text != AV_CODEC_ID_NONE && FF.avcodec_find_encoder(text);
        for (const TTrackInfo& t : tracks) {
            if (t.Kind != TTrackKind::TextSubtitle && t.Kind != TTrackKind::BitmapSubtitle)
                continue;
            TOutputStream os;
            os.Kind = mkSubtitle;
            os.SourceInput = input;
            os.SourceStream = t.Index;
            // Picture subtitles go into MKV only: MP4 would take DVD subtitles, but players
            // show them there as good as never.
            if (t.Kind == TTrackKind::BitmapSubtitle && !is({"matroska"}))
                continue;
            if (FF.avformat_query_codec(out.Format, static_cast<AVCodecID>(t.CodecId),
                                        FF_COMPLIANCE_NORMAL) == 1)
                os.Copy = true;
            else if (t.Kind == TTrackKind::TextSubtitle && ownText)
                os.Subtitle = std::make_unique<TSubtitleStage>();
            else
                continue; // a picture subtitle that MKV cannot hold either
            out.Streams.push_back(std::move(os));
        }
    }
    out.KeepChapters = s.AllTracks && in.Ctx->nb_chapters > 0;
    const bool coverFormat =
        is({"mp3", "ipod", "flac"}) || (s.AllTracks && is({"mp4", "mov", "matroska"}));
    // A stream of the source passed on as it is.
    auto copied = [input](int kind, int index) {
        TOutputStream os;
        os.Kind = kind;
        os.Copy = true;
        os.SourceInput = input;
        os.SourceStream = index;
        return os;
    };
    for (const TTrackInfo& t : tracks) {
        if (!coverFormat || t.Kind != TTrackKind::Picture)
            continue;
        TOutputStream os = copied(mkVideo, t.Index);
        os.Cover = true;
        // A PNG or JPEG picture, which every one of these containers shows: MKV keeps it as
        // an attached file, the others as a stream of one picture.
        if (t.CodecId != AV_CODEC_ID_PNG && t.CodecId != AV_CODEC_ID_MJPEG)
            continue;
        os.Attachment = is({"matroska"});
        out.Streams.push_back(std::move(os));
        break; // one cover
    }
    if (s.AllTracks && is({"matroska"})) {
        // The attached files (the fonts of styled subtitles) that a copy into MKV keeps go
        // with the header as they are.
        for (int i : quillet::CopiedStreams(in.Ctx, out.Format)) {
            if (in.Ctx->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT)
                continue;
            TOutputStream os = copied(mkSubtitle, i);
            os.Attachment = true;
            out.Streams.push_back(std::move(os));
        }
    }
}

// The line per input that says what its output left out (TrackChoice.h).
void TTranscoder::ReportTracks(TOutputFile& out) {
    out.TrackLines.clear();
    const TFileSettings& s = out.Settings;
    if (s.Join && s.AllTracks) {
        // A join keeps several sound tracks only when the inputs agree on how many.
        bool several = false;
        for (const TOutputStream& os : out.Streams)
            several = several || os.TrackOrdinal > 0;
        QStringList counts;
        bool differ = false;
        for (const auto& in : FInputs) {
            const size_t n = AudioStreams(*in).size();
            differ = differ || n > 1;
            counts << QStringLiteral("%1: %2").arg(QFileInfo(in->FileName).fileName()).arg(n);
        }
        if (differ && !several && !s.Disable[mkAudio])
            out.TrackLines << QStringLiteral("The joined files' sound tracks do not match (%1): "
                                             "one sound track of each file was kept")
                                  .arg(counts.join(QStringLiteral(", ")));
    }
    for (int i = 0; i < InputCount(); ++i) {
        const TInputFile& in = *FInputs[i];
        TTrackOutcome outcome;
        outcome.Tracks = ClassifyStreams(in.Ctx);
        outcome.Chapters = static_cast<int>(in.Ctx->nb_chapters);
        outcome.ChaptersKept = out.KeepChapters && i == 0;
        for (const TOutputStream& os : out.Streams) {
            if (os.SourceInput == i)
                outcome.Kept.push_back(os.SourceStream);
            else if (s.Join && !os.Cover && os.Kind != mkSubtitle)
                outcome.Kept.push_back(JoinSource(in, os)); // a join's later inputs
        }
        if (s.AllTracks && i == 0) { // the stream tags, timecodes among them, are passed on
            for (int t : RewrittenTimecodes(in.Ctx, outcome.Kept, out.Format))
                outcome.Kept.push_back(t);
        }
        const QString line = TrackReport(QFileInfo(in.FileName).fileName(), outcome);
        if (!line.isEmpty())
            out.TrackLines << line;
    }
}

// A text subtitle that the container takes only in its own text format (WebVTT in WebM,
// timed text in MP4): the stage that rewrites it is opened now, from a copy of the source's
// parameters, since the input is closed while the task waits.
bool TTranscoder::PrepareSubtitle(TOutputFile& out, TOutputStream& os, QString* error) {
    const AVStream* src = FInputs[os.SourceInput]->Ctx->streams[os.SourceStream];
    return os.Subtitle->Open(src->codecpar, src->time_base, TextSubtitleCodec(out.Format),
                             out.FileName, error);
}
