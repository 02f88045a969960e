// Filter stage: one graph per output stream and input, from the decoded frames' properties to
// exactly what the stream's encoder was prepared with (size, aspect, pixel format, rate;
// sample format, rate and channel layout), as the converter's automatic negotiation does.
#include "FFErrors.h"
#include "FFFunctions.h"
#include "Transcode.h"

#include <algorithm>
#include <cmath>

double StreamRotation(const AVStream* st);
const int32_t* StreamDisplayMatrix(const AVStream* st);

namespace {

// The converter's rotation filters for a display matrix (autorotation).
std::string RotationFilters(const AVStream* st) {
    const int32_t* m = StreamDisplayMatrix(st);
    if (!m)
        return {};
    const double theta = StreamRotation(st);
    if (std::fabs(theta - 90) < 1.0)
        return m[3] > 0 ? "transpose=cclock_flip," : "transpose=clock,";
    if (std::fabs(theta - 180) < 1.0) {
        std::string f;
        if (m[0] < 0)
            f += "hflip,";
        if (m[4] < 0)
            f += "vflip,";
        return f;
    }
    if (std::fabs(theta - 270) < 1.0)
        return m[3] < 0 ? "transpose=clock_flip," : "transpose=cclock,";
    if (std::fabs(theta) > 1.0)
        return "rotate=" + std::to_string(theta * M_PI / 180) + ",";
    return {};
}

} // namespace

void TTranscoder::FreeGraph(TOutputStream& os) {
    if (os.Graph)
        FF.avfilter_graph_free(&os.Graph);
    os.Src = os.Sink = nullptr;
    os.GraphInput = -1;
}

bool TTranscoder::BuildGraph(TOutputFile& out, TOutputStream& os, const AVFrame* frame,
                             QString* error) {
    FreeGraph(os);
    const TFileSettings& s = out.Settings;
    TInputFile& in = *FInputs[os.SourceInput];
    const AVStream* src = in.Ctx->streams[os.SourceStream];
    os.Graph = FF.avfilter_graph_alloc();
    if (!os.Graph) {
        *error = out.FileName + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
        return false;
    }

    char args[512];
    std::string chain;
    const bool video = os.Kind == mkVideo;
    if (video) {
        const AVRational tb = src->time_base;
        const AVRational sar = frame->sample_aspect_ratio;
        std::snprintf(args, sizeof args,
                      "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                      frame->width, frame->height, frame->format, tb.num, tb.den, sar.num,
                      sar.den > 0 ? sar.den : 1);
        std::string sws;
        for (const auto& [key, value] : s.ScalerOptions)
            sws += (sws.empty() ? "" : ":") + key + "=" + value;
        if (sws.find("flags=") == std::string::npos)
            sws += (sws.empty() ? "" : ":") + std::string("flags=bicubic");
        os.Graph->scale_sws_opts = FF.av_strdup(sws.c_str());
        chain = RotationFilters(src);
        if (!s.VideoFilters.empty())
            chain += s.VideoFilters + ",";
        char tail[256];
        std::snprintf(tail, sizeof tail, "scale=%d:%d,setsar=%d/%d,format=%s", os.Width, os.Height,
                      os.Sar.num, os.Sar.num ? os.Sar.den : 1, FF.av_get_pix_fmt_name(os.PixFmt));
        chain += tail;
        if (os.ConstantRate) {
            std::snprintf(tail, sizeof tail, ",fps=%d/%d", os.FrameRate.num, os.FrameRate.den);
            chain += tail;
        }
    } else {
        char layout[128] = {0};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            AVChannelLayout def{};
            FF.av_channel_layout_default(&def, frame->ch_layout.nb_channels);
            FF.av_channel_layout_describe(&def, layout, sizeof layout);
            FF.av_channel_layout_uninit(&def);
        } else {
            FF.av_channel_layout_describe(&frame->ch_layout, layout, sizeof layout);
        }
        std::snprintf(
            args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s",
            frame->sample_rate, frame->sample_rate,
            FF.av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format)), layout);
        if (s.Volume != 256) {
            chain += "volume=" + std::to_string(s.Volume / 256.0) + ",";
        }
        if (s.AudioSync > 0)
            chain += "aresample=async=" + std::to_string(s.AudioSync) + ",";
        char outLayout[128] = {0};
        FF.av_channel_layout_describe(&os.Layout, outLayout, sizeof outLayout);
        // The format filter alone: the graph puts a resampler in front of it only when the
        // sound has to change, as in the converter's own output chain.
        char tail[384];
        std::snprintf(tail, sizeof tail,
                      "aformat=sample_fmts=%s:sample_rates=%d:channel_layouts=%s",
                      FF.av_get_sample_fmt_name(os.SampleFmt), os.SampleRate, outLayout);
        chain += tail;
    }

    const AVFilter* bufferSrc = FF.avfilter_get_by_name(video ? "buffer" : "abuffer");
    const AVFilter* bufferSink = FF.avfilter_get_by_name(video ? "buffersink" : "abuffersink");
    int ret = FF.avfilter_graph_create_filter(&os.Src, bufferSrc, "in", args, nullptr, os.Graph);
    if (ret >= 0)
        ret = FF.avfilter_graph_create_filter(&os.Sink, bufferSink, "out", nullptr, nullptr,
                                              os.Graph);
    AVFilterInOut* outputs = FF.avfilter_inout_alloc();
    AVFilterInOut* inputs = FF.avfilter_inout_alloc();
    if (ret >= 0 && outputs && inputs) {
        outputs->name = FF.av_strdup("in");
        outputs->filter_ctx = os.Src;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = FF.av_strdup("out");
        inputs->filter_ctx = os.Sink;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        ret = FF.avfilter_graph_parse_ptr(os.Graph, chain.c_str(), &inputs, &outputs, nullptr);
        if (ret >= 0)
            ret = FF.avfilter_graph_config(os.Graph, nullptr);
    } else if (ret >= 0) {
        ret = AVERROR(ENOMEM);
    }
    FF.avfilter_inout_free(&inputs);
    FF.avfilter_inout_free(&outputs);
    if (ret < 0) {
        *error = QStringLiteral("%1: error in the filter graph \"%2\": %3")
                     .arg(out.FileName, QString::fromStdString(chain), FFErrorText(ret));
        FreeGraph(os);
        return false;
    }
    if (!video && !(os.Codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
        os.Enc->frame_size > 0)
        FF.av_buffersink_set_frame_size(os.Sink, static_cast<unsigned>(os.Enc->frame_size));
    os.GraphInput = os.SourceInput;
    return true;
}

// A quantiser steered toward the stream's bit rate, for an encoder that has no rate control of
// its own (SVQ1 codes every picture at the quality it is given). Each picture's quantiser
// follows the last one's size against its share of the rate, with the running surplus or
// shortfall spread over the next second.
int TTranscoder::SteeredQuality(TOutputStream& os) {
    const double fps = os.FrameRate.num > 0 && os.FrameRate.den > 0
                           ? static_cast<double>(os.FrameRate.num) / os.FrameRate.den
                           : 25.0;
    const double perFrame = static_cast<double>(os.Enc->bit_rate) / fps;
    if (os.RateQ <= 0) {
        os.RateQ = 4.0;
    } else if (os.RateLastBits > 0) {
        const double owed =
            perFrame * static_cast<double>(os.RateFrames) - static_cast<double>(os.RateBits);
        const double wanted = std::max(perFrame * 0.2, perFrame + owed / std::max(fps, 1.0));
        const double step =
            std::clamp(std::pow(static_cast<double>(os.RateLastBits) / wanted, 0.7), 0.6, 1.6);
        os.RateQ = std::clamp(os.RateQ * step, 0.5, 31.0);
    }
    ++os.RateFrames;
    os.RateLastBits = 0;
    return static_cast<int>(std::lround(os.RateQ * FF_QP2LAMBDA));
}

// Takes every frame the graph has ready (flush: also what it holds back, after its source was
// closed), fits its time to the output and hands it to the encoder.
bool TTranscoder::Drain(TOutputFile& out, TOutputStream& os, bool flush, QString* error) {
    if (!os.Sink)
        return true;
    const TFileSettings& s = out.Settings;
    const AVRational sinkTb = FF.av_buffersink_get_time_base(os.Sink);
    const AVRational encTb = os.Enc->time_base;
    const AVRational us{1, 1000000};
    for (;;) {
        int ret = FF.av_buffersink_get_frame(os.Sink, os.Filtered);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        if (ret < 0) {
            *error = out.FileName + QStringLiteral(": ") + FFErrorText(ret);
            return false;
        }
        if (os.Finished) {
            FF.av_frame_unref(os.Filtered);
            continue;
        }
        int64_t ptsUs = os.Filtered->pts == AV_NOPTS_VALUE
                            ? os.EndUs
                            : FF.av_rescale_q(os.Filtered->pts, sinkTb, us);
        // Output start time ("ss"): frames before it are dropped, later ones move up.
        if (s.StartTime != kNoTime && s.StartTime > 0) {
            if (ptsUs < s.StartTime) {
                FF.av_frame_unref(os.Filtered);
                continue;
            }
            ptsUs -= s.StartTime;
        }
        if (s.RecordingTime != kNoTime && ptsUs >= s.RecordingTime) {
            os.Finished = true;
            FF.av_frame_unref(os.Filtered);
            continue;
        }
        int64_t pts = FF.av_rescale_q(ptsUs, us, encTb);
        if (os.Kind == mkVideo) {
            if (os.LastPts != AV_NOPTS_VALUE && pts <= os.LastPts) {
                if (os.ConstantRate) {
                    pts = os.LastPts + 1;
                } else {
                    // Passed-through timing: two frames on one tick keep the first.
                    ++os.Drop;
                    FF.av_frame_unref(os.Filtered);
                    continue;
                }
            }
            os.Filtered->pict_type = AV_PICTURE_TYPE_NONE;
            if (s.QScale[mkVideo] >= 0)
                os.Filtered->quality = os.Enc->global_quality;
            else if (os.Codec->id == AV_CODEC_ID_SVQ1 && os.Enc->bit_rate > 0)
                os.Filtered->quality = SteeredQuality(os);
            MaybePreview(os, os.Filtered, encTb);
        }
        os.Filtered->pts = pts;
        ++os.Frames;
        bool sent = true;
        if (os.Kind == mkVideo) {
            os.LastPts = pts;
            os.EndUs = std::max(os.EndUs, FF.av_rescale_q(pts + 1, encTb, us));
            if (s.Join) {
                // Kept for an input without pictures, which shows the last one.
                if (!os.LastPicture)
                    os.LastPicture = FF.av_frame_alloc();
                FF.av_frame_unref(os.LastPicture);
                if (!os.LastPicture || FF.av_frame_ref(os.LastPicture, os.Filtered) < 0) {
                    *error = out.FileName + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
                    sent = false;
                }
            }
            sent = sent && Encode(out, os, os.Filtered, error);
        } else {
            sent = QueueAudio(out, os, os.Filtered, error);
        }
        FF.av_frame_unref(os.Filtered);
        if (!sent)
            return false;
        if (s.MaxFrames[os.Kind] >= 0 && os.Frames >= s.MaxFrames[os.Kind])
            os.Finished = true;
        if (s.FileSizeLimit > 0 && out.Bytes() >= s.FileSizeLimit) {
            for (TOutputStream& other : out.Streams)
                other.Finished = true;
        }
    }
    (void)flush;
    return true;
}
