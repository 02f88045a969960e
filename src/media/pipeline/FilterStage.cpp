// Filter stage (see FilterStage.h).
#include "FilterStage.h"

#include "FFErrors.h"
#include "FFFunctions.h"
#include "FFLog.h"

TFilterStage::TFilterStage(QString fileName, TFilterTarget target, QObject* sender)
    : FFileName(std::move(fileName)), FTarget(std::move(target)), FSender(sender) {}

TFilterStage::~TFilterStage() {
    Free();
    FF.av_frame_free(&FOut);
}

// Clearing FSrc, FSink and FSrcEnd marks the stage as having no graph, so the next Send builds a
// new one and Close does nothing.
void TFilterStage::Free() {
    if (FGraph)
        FF.avfilter_graph_free(&FGraph);
    FSrc = FSink = nullptr;
    FSrcEnd = AV_NOPTS_VALUE;
}

bool TFilterStage::Build(const AVFrame* frame, const TFilterSource& source, QString* error) {
    Free();
    FGraph = FF.avfilter_graph_alloc();
    // FOut is kept across rebuilds and is freed only by the destructor.
    if (!FOut)
        FOut = FF.av_frame_alloc();
    if (!FGraph || !FOut) {
        *error = FFileName + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
        return false;
    }
    // The graph runs on its stream's own thread beside the decoder's and the encoder's:
    // slice threads of its own would only add hand-overs on a machine those already keep busy.
    FGraph->nb_threads = 1;
    const TFilterTarget& t = FTarget;
    char args[512];
    std::string chain;
    if (t.Video) {
        const AVRational tb = source.TimeBase;
        const AVRational sar = frame->sample_aspect_ratio;
        // The buffer source is described from the first frame; an unknown aspect denominator of 0
        // is written as 1.
        std::snprintf(args, sizeof args,
                      "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                      frame->width, frame->height, frame->format, tb.num, tb.den, sar.num,
                      sar.den > 0 ? sar.den : 1);
        FGraph->scale_sws_opts = FF.av_strdup(t.ScalerOptions.c_str());
        chain = source.Rotation;
        if (!t.UserFilters.empty())
            chain += t.UserFilters + ",";
        char tail[256];
        // The chain ends in the target size, aspect and pixel format; a zero aspect numerator
        // gives "0/1".
        std::snprintf(tail, sizeof tail, "scale=%d:%d,setsar=%d/%d,format=%s", t.Width, t.Height,
                      t.Sar.num, t.Sar.num ? t.Sar.den : 1, FF.av_get_pix_fmt_name(t.PixFmt));
        chain += tail;
        // A frame rate filter is appended only for a constant output rate, after the format
        // conversion.
        if (t.ConstantRate) {
            std::snprintf(tail, sizeof tail, ",fps=%d/%d", t.FrameRate.num, t.FrameRate.den);
            chain += tail;
        }
    } else {
        char layout[128] = {0};
        // A layout with unspecified order is replaced by the default layout for its channel count,
        // so the source gets a named layout.
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            AVChannelLayout def{};
            FF.av_channel_layout_default(&def, frame->ch_layout.nb_channels);
            FF.av_channel_layout_describe(&def, layout, sizeof layout);
            FF.av_channel_layout_uninit(&def);
        } else {
            FF.av_channel_layout_describe(&frame->ch_layout, layout, sizeof layout);
        }
        // The audio source's time base is one sample, for example 1/48000 at 48000 Hz, which is
        // why Send uses nb_samples as the duration.
        std::snprintf(
            args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s",
            frame->sample_rate, frame->sample_rate,
            FF.av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format)), layout);
        // 256 means unchanged volume; 128 gives "volume=0.500000".
        if (t.Volume != 256)
            chain += "volume=" + std::to_string(t.Volume / 256.0) + ",";
        if (t.AudioSync > 0)
            chain += "aresample=async=" + std::to_string(t.AudioSync) + ",";
        // The format filter alone: the graph puts a resampler in front of it only when the
        // sound has to change, as in the converter's own output chain.
        char tail[384];
        std::snprintf(tail, sizeof tail,
                      "aformat=sample_fmts=%s:sample_rates=%d:channel_layouts=%s",
                      FF.av_get_sample_fmt_name(t.SampleFmt), t.SampleRate, t.Layout.c_str());
        // Loudness normalisation works on the sound as the encoder takes it (the rate and
        // channels it was measured in), and gives it back in that form.
        if (!t.Loudness.empty())
            chain += tail + std::string(",") + t.Loudness + ",";
        chain += tail;
    }

    const AVFilter* bufferSrc = FF.avfilter_get_by_name(t.Video ? "buffer" : "abuffer");
    const AVFilter* bufferSink = FF.avfilter_get_by_name(t.Video ? "buffersink" : "abuffersink");
    // The sink is created only after the source succeeded; a lookup that found no filter surfaces
    // as an error here.
    int ret = FF.avfilter_graph_create_filter(&FSrc, bufferSrc, "in", args, nullptr, FGraph);
    if (ret >= 0)
        ret = FF.avfilter_graph_create_filter(&FSink, bufferSink, "out", nullptr, nullptr, FGraph);
    AVFilterInOut* outputs = FF.avfilter_inout_alloc();
    AVFilterInOut* inputs = FF.avfilter_inout_alloc();
    if (ret >= 0 && outputs && inputs) {
        // Seen from the parsed chain, the source is an open output named "in" and the sink an open
        // input named "out"; this is how the chain's unlabelled ends get linked.
        outputs->name = FF.av_strdup("in");
        outputs->filter_ctx = FSrc;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = FF.av_strdup("out");
        inputs->filter_ctx = FSink;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        ret = FF.avfilter_graph_parse_ptr(FGraph, chain.c_str(), &inputs, &outputs, nullptr);
        if (ret >= 0)
            ret = FF.avfilter_graph_config(FGraph, nullptr);
    } else if (ret >= 0) {
        ret = AVERROR(ENOMEM);
    }
    // Freeing is done whatever parsing left in the lists, and a null list is accepted.
    FF.avfilter_inout_free(&inputs);
    FF.avfilter_inout_free(&outputs);
    if (ret < 0) {
        *error = QStringLiteral("%1: error in the filter graph \"%2\": %3")
                     .arg(FFileName, QString::fromStdString(chain), FFErrorText(ret));
        Free();
        return false;
    }
    // The audio sink then gives frames of exactly FrameSize samples, as a fixed-frame encoder
    // requires.
    if (!t.Video && t.FrameSize > 0)
        FF.av_buffersink_set_frame_size(FSink, static_cast<unsigned>(t.FrameSize));
    // The values Send compares to decide whether the graph must be rebuilt.
    FSourceId = source.Id;
    FInWidth = frame->width;
    FInHeight = frame->height;
    FInFormat = frame->format;
    FInRate = frame->sample_rate;
    FInChannels = frame->ch_layout.nb_channels;
    return true;
}

bool TFilterStage::Send(AVFrame* frame, const TFilterSource& source, const TFrameFn& onFrame,
                        QString* error) {
    const bool video = FTarget.Video;
    // Only these properties trigger a rebuild: a change of aspect ratio, or of channel layout with
    // the same channel count, keeps the old graph.
    const bool changed = video ? (frame->width != FInWidth || frame->height != FInHeight ||
                                  frame->format != FInFormat)
                               : (frame->sample_rate != FInRate || frame->format != FInFormat ||
                                  frame->ch_layout.nb_channels != FInChannels);
    if (!FGraph || FSourceId != source.Id || changed) {
        // The source changed its pictures or sound mid-stream: the old graph gives out what
        // it holds first.
        if (!Close(onFrame, error) || !Build(frame, source, error))
            return false;
    }
    // Frames without pts leave FSrcEnd at the last known end.
    if (frame->pts != AV_NOPTS_VALUE) {
        int64_t duration = 0;
        if (!video) {
            duration = frame->nb_samples; // the source's time base is 1/sample rate
        } else if (frame->pkt_duration > 0) {
            duration = frame->pkt_duration;
        } else {
            // No packet duration: one frame period in the source's time base; 25/1 fps in 1/90000
            // gives 3600.
            const AVRational rate = source.FrameRate;
            if (rate.num > 0 && rate.den > 0)
                duration = FF.av_rescale_q(1, AVRational{rate.den, rate.num}, source.TimeBase);
        }
        FSrcEnd = frame->pts + duration;
    }
    // KEEP_REF leaves the caller's frame referenced; the graph takes a reference of its own.
    const int ret = FF.av_buffersrc_add_frame_flags(FSrc, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (ret < 0) {
        *error = FFileName + QStringLiteral(": error while filtering: ") + FFErrorText(ret);
        return false;
    }
    return Drain(onFrame, error);
}

// The input ends at the end of its last frame (not at its start), so that a rate filter also
// gives out the last picture's full time, as the converter does.
bool TFilterStage::Close(const TFrameFn& onFrame, QString* error) {
    if (!FGraph)
        return true;
    // PUSH makes the graph process the end at once; a failed close is only logged, and the
    // draining still runs.
    const int ret = FF.av_buffersrc_close(FSrc, FSrcEnd, AV_BUFFERSRC_FLAG_PUSH);
    if (ret < 0)
        EngineLogger()->LogText(FSender, llWarning, FFErrorText(ret));
    const bool ok = Drain(onFrame, error);
    Free();
    return ok;
}

bool TFilterStage::Drain(const TFrameFn& onFrame, QString* error) {
    // Output frames are timed in the sink's time base, which is passed to onFrame with each one.
    const AVRational tb = FF.av_buffersink_get_time_base(FSink);
    for (;;) {
        const int ret = FF.av_buffersink_get_frame(FSink, FOut);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            *error = FFileName + QStringLiteral(": ") + FFErrorText(ret);
            return false;
        }
        const bool ok = onFrame(FOut, tb, error);
        // FOut is reused for the next frame, so the handler must take a reference if it keeps the
        // frame.
        FF.av_frame_unref(FOut);
        if (!ok)
            return false;
    }
}
