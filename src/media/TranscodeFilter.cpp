// What the filter stage of each output stream is built from (its source's time base, rate and
// rotation, its encoder's formats), and what follows it: fitting each filtered frame's time to
// the output (start and recording times, frame and size limits) on its way to the encoder.
#include "FFErrors.h"
#include "FFFunctions.h"
#include "Loudness.h"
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

// What a graph needs of an input stream, taken while nobody reads the input.
TFilterSource TTranscoder::SourceOf(int input, int stream) const {
    const TInputFile& in = *FInputs[input];
    AVStream* st = in.Ctx->streams[stream];
    TFilterSource source;
    source.Id = input;
    source.TimeBase = st->time_base;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        source.FrameRate = FF.av_guess_frame_rate(in.Ctx, st, nullptr);
        source.Rotation = RotationFilters(st);
    }
    return source;
}

// What the stream's graph gives out: exactly what its encoder was opened with.
TFilterTarget TTranscoder::FilterTarget(const TOutputFile& out, const TOutputStream& os) const {
    const TFileSettings& s = out.Settings;
    TFilterTarget t;
    t.Video = os.Kind == mkVideo;
    if (t.Video) {
        t.Width = os.Width;
        t.Height = os.Height;
        t.PixFmt = os.PixFmt;
        t.Sar = os.Sar;
        t.FrameRate = os.FrameRate;
        t.ConstantRate = os.ConstantRate;
        t.UserFilters = s.VideoFilters;
        for (const auto& [key, value] : s.ScalerOptions)
            t.ScalerOptions += (t.ScalerOptions.empty() ? "" : ":") + key + "=" + value;
        if (t.ScalerOptions.find("flags=") == std::string::npos)
            t.ScalerOptions += (t.ScalerOptions.empty() ? "" : ":") + std::string("flags=bicubic");
    } else {
        t.SampleRate = os.SampleRate;
        t.SampleFmt = os.SampleFmt;
        char layout[128] = {0};
        FF.av_channel_layout_describe(&os.Layout, layout, sizeof layout);
        t.Layout = layout;
        if (!(os.Codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && os.Enc &&
            os.Enc->frame_size > 0)
            t.FrameSize = os.Enc->frame_size;
        t.Volume = s.Volume;
        t.AudioSync = s.AudioSync;
        t.Loudness = os.Loudness;
    }
    return t;
}

// Measures the sound a stream will get when its output asks for loudness normalisation: a
// join's every input in turn, as one, else the stream's one source.
bool TTranscoder::PlanLoudness(const TOutputFile& out, TOutputStream& os, QString* error) {
    const TFileSettings& s = out.Settings;
    if (s.Loudness == 0 || os.Kind != mkAudio)
        return true;
    std::vector<TLoudnessPiece> pieces;
    for (int i = 0; i < InputCount(); ++i) {
        // A join's later inputs feed the stream with the track the join takes of each.
        const int stream = i == os.SourceInput ? os.SourceStream
                           : s.Join            ? JoinSource(*FInputs[i], os)
                                               : -1;
        if (stream >= 0)
            pieces.push_back({FInputs[i]->FileName, stream});
    }
    TLoudnessTarget target;
    target.Integrated = s.Loudness;
    target.SampleRate = os.SampleRate;
    char layout[128] = {0};
    FF.av_channel_layout_describe(&os.Layout, layout, sizeof layout);
    target.Layout = layout;
    if (s.Volume != 256)
        target.Before = "volume=" + std::to_string(s.Volume / 256.0) + ",";
    if (pieces.empty())
        return true;
    if (!::PlanLoudness(pieces, target, &Break, FSender, &os.Loudness, error)) {
        *error = out.FileName + QStringLiteral(": ") + *error;
        return false;
    }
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

TFilterStage::TFrameFn TTranscoder::Filtered(TOutputFile& out, TOutputStream& os) {
    return [this, &out, &os](AVFrame* frame, AVRational tb, QString* error) {
        return TakeFiltered(out, os, frame, tb, error);
    };
}

// Takes a frame the graph gave out (its time in the graph's time base tb), fits its time to
// the output and hands it to the encoder.
bool TTranscoder::TakeFiltered(TOutputFile& out, TOutputStream& os, AVFrame* frame, AVRational tb,
                               QString* error) {
    if (os.Finished)
        return true;
    const TFileSettings& s = out.Settings;
    const AVRational encTb = os.Enc->time_base;
    const AVRational us{1, 1000000};
    int64_t ptsUs = frame->pts == AV_NOPTS_VALUE ? os.EndUs : FF.av_rescale_q(frame->pts, tb, us);
    // Output start time ("ss"): frames before it are dropped, later ones move up.
    if (s.StartTime != kNoTime && s.StartTime > 0) {
        if (ptsUs < s.StartTime)
            return true;
        ptsUs -= s.StartTime;
    }
    if (s.RecordingTime != kNoTime && ptsUs >= s.RecordingTime) {
        os.Finished = true;
        return true;
    }
    int64_t pts = FF.av_rescale_q(ptsUs, us, encTb);
    if (os.Kind == mkVideo) {
        if (os.LastPts != AV_NOPTS_VALUE && pts <= os.LastPts) {
            if (!os.ConstantRate) {
                // Passed-through timing: two frames on one tick keep the first.
                ++os.Drop;
                return true;
            }
            pts = os.LastPts + 1;
        }
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        if (s.QScale[mkVideo] >= 0)
            frame->quality = os.Enc->global_quality;
        else if (os.Codec->id == AV_CODEC_ID_SVQ1 && os.Enc->bit_rate > 0)
            frame->quality = SteeredQuality(os);
        MaybePreview(os, frame, encTb);
    }
    frame->pts = pts;
    ++os.Frames;
    bool sent = true;
    if (os.Kind == mkVideo) {
        os.LastPts = pts;
        os.EndUs = std::max(os.EndUs, FF.av_rescale_q(pts + 1, encTb, us));
        if (s.Join) {
            // Kept for an input without pictures, which shows the last one.
            if (!os.LastPicture)
                os.LastPicture = FF.av_frame_alloc();
            if (os.LastPicture)
                FF.av_frame_unref(os.LastPicture);
            if (!os.LastPicture || FF.av_frame_ref(os.LastPicture, frame) < 0) {
                *error = out.FileName + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
                sent = false;
            }
        }
        sent = sent && Encode(out, os, frame, error);
    } else {
        sent = QueueAudio(out, os, frame, error);
    }
    if (!sent)
        return false;
    if (s.MaxFrames[os.Kind] >= 0 && os.Frames >= s.MaxFrames[os.Kind])
        os.Finished = true;
    if (s.FileSizeLimit > 0 && out.Bytes() >= s.FileSizeLimit) {
        for (TOutputStream& other : out.Streams)
            other.Finished = true;
    }
    return true;
}
