// The transcoding loop: read packets, decode, push frames through the filter graphs into the
// encoders, report progress and previews, then flush everything and finish the outputs.
#include "Transcode.h"

#include "FFErrors.h"
#include "FFFunctions.h"
#include "FFInterrupt.h"
#include "FFLog.h"
#include "FFReader.h"
#include "FFThread.h"

#include <cmath>

namespace {

constexpr AVRational kMicroseconds{1, 1000000};
constexpr int64_t kPreviewInterval = 100000; // at most ten preview pictures a second

// The worker's entry in the interrupt registry: FFmpeg's blocking I/O on this thread stops
// once the task is asked to stop.
bool TaskInterrupt(void* argument) {
    return static_cast<std::atomic<bool>*>(argument)->load();
}

} // namespace

TTranscoder::TTranscoder(QObject* sender) : FSender(sender) {}

TTranscoder::~TTranscoder() {
    for (auto& out : FOutputs) {
        AbandonOutput(*out);
        FreeOutput(*out);
    }
    while (!FInputs.empty())
        RemoveLastInput();
    Release();
}

void TTranscoder::Release() {
    for (auto& out : FOutputs)
        FreeOutput(*out);
    CloseInputs(true);
    FF.av_frame_free(&FFrame);
    FF.av_packet_free(&FPacket);
    if (FPreviewScaler) {
        FF.sws_freeContext(FPreviewScaler);
        FPreviewScaler = nullptr;
    }
}

bool TTranscoder::StreamFinished(const TOutputStream& os) {
    return os.Branch ? os.Published->Finished.load(std::memory_order_acquire) : os.Finished;
}

void TTranscoder::Publish(TOutputStream& os) {
    os.Published->EndUs.store(os.EndUs, std::memory_order_relaxed);
    os.Published->Frames.store(os.Frames, std::memory_order_relaxed);
    os.Published->Drop.store(os.Drop, std::memory_order_relaxed);
    os.Published->Finished.store(os.Finished, std::memory_order_release);
}

bool TTranscoder::AllFinished() const {
    for (const auto& out : FOutputs) {
        for (const TOutputStream& os : out->Streams) {
            if (!StreamFinished(os))
                return false;
        }
    }
    return true;
}

bool TTranscoder::WaitBranches(TScheduler& scheduler, QString* error) {
    for (auto& out : FOutputs) {
        for (TOutputStream& os : out->Streams) {
            if (os.Branch && !os.Branch->WaitIdle()) {
                *error = scheduler.FirstError();
                return false;
            }
        }
    }
    for (auto& out : FOutputs) {
        for (TOutputStream& os : out->Streams)
            Publish(os);
    }
    return true;
}

// Hands a decoded frame (a new reference to it) to the stream's filter graph on its branch.
bool TTranscoder::PostFrame(TOutputFile& out, TOutputStream& os, const AVFrame* frame,
                            QString* error) {
    AVFrame* copy = FF.av_frame_alloc();
    if (copy && FF.av_frame_ref(copy, frame) < 0)
        FF.av_frame_free(&copy);
    if (!copy) {
        *error = out.FileName + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
        return false;
    }
    TFrameRef ref = MakeFrameRef(copy);
    TOutputFile* o = &out;
    TOutputStream* s = &os;
    const bool posted = os.Branch->Post([this, o, s, ref](QString* e) {
        const bool ok = SendFrame(*o, *s, ref.get(), e);
        Publish(*s);
        return ok;
    });
    if (!posted)
        *error = FScheduler->FirstError();
    return posted;
}

// Makes input `input` the source of every stream of the joining output; its timestamps start
// where the longest stream of the output ended. The streams that the previous input did not
// feed (or fed shorter) are filled up to that point first, so every input starts in step.
bool TTranscoder::SwitchJoinInput(int input, QString* error) {
    for (auto& out : FOutputs) {
        auto longest = [&] {
            int64_t end = 0;
            for (const TOutputStream& os : out->Streams)
                end = std::max(end, os.EndUs);
            return end;
        };
        if (input > 0 && out->Settings.Join) {
            int64_t end = longest();
            // A stream the previous input had nothing for lasts that input's duration.
            const TInputFile& previous = *FInputs[input - 1];
            for (const TOutputStream& os : out->Streams) {
                if (os.SourceStream < 0 && previous.Duration > 0)
                    end = std::max(end, os.JoinOffsetUs + previous.Duration);
            }
            for (TOutputStream& os : out->Streams) {
                if (!PadStream(*out, os, end, error))
                    return false;
            }
        }
        const int64_t end = longest();
        for (TOutputStream& os : out->Streams) {
            os.SourceInput = input;
            os.SourceStream = JoinSource(*FInputs[input], os);
            os.JoinOffsetUs = end;
        }
    }
    return true;
}

void TTranscoder::Report(bool last, int inputIndex) {
    const int64_t now = FF.av_gettime_relative();
    if (!last && now - FLastReport < FProgressInterval)
        return;
    if (FOutputs.empty())
        return;
    const TOutputFile& out = *FOutputs.front();
    const TOutputStream* video = nullptr;
    int64_t position = 0;
    int drop = 0;
    int64_t videoFrames = 0;
    for (const TOutputStream& os : out.Streams) {
        const bool published = os.Branch != nullptr;
        const int64_t frames = published ? os.Published->Frames.load() : os.Frames;
        if (os.Kind == mkVideo && !os.Cover && !video) {
            video = &os;
            videoFrames = frames;
        }
        position = std::max(position, published ? os.Published->EndUs.load() : os.EndUs);
        drop += published ? os.Published->Drop.load() : os.Drop;
    }
    // Nothing to tell while the first video stream has no picture yet.
    if (!last && video && videoFrames == 0)
        return;
    FLastReport = now;
    TTranscodeProgress p;
    p.InputIndex = last ? -1 : inputIndex;
    p.FrameNumber = video ? static_cast<int>(videoFrames) : -1;
    const double elapsed = static_cast<double>(now - FStartWall) / 1e6;
    p.FPS = video && elapsed >= 1.0 ? static_cast<int>(std::lround(videoFrames / elapsed)) : 0;
    p.Quality = !video ? -1.0f : video->Stage ? video->Stage->Quality() : video->Quality;
    p.CurrentSize = out.Bytes();
    p.CurrentDuration = position;
    p.BitRate =
        position > 0 ? static_cast<float>(p.CurrentSize * 8.0 / (position / 1e6) / 1000.0) : 0.0f;
    p.TotalDuration = FExpectedDuration;
    p.Drop = drop;
    if (FOnProgress) {
        FOnProgress(p);
    } else {
        QString line;
        if (video)
            line = QString::asprintf("frame=%5d fps=%3d q=%3.1f ", p.FrameNumber, p.FPS,
                                     static_cast<double>(p.Quality));
        line += QString::asprintf("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s",
                                  static_cast<double>(p.CurrentSize) / 1024.0,
                                  static_cast<double>(p.CurrentDuration) / 1e6,
                                  static_cast<double>(p.BitRate));
        if (p.Dup || p.Drop)
            line += QString::asprintf(" dup=%d drop=%d", p.Dup, p.Drop);
        Log(AV_LOG_INFO, line);
    }
}

void TTranscoder::MaybePreview(const TOutputStream& os, const AVFrame* frame, AVRational tb) {
    if (!Preview.load() || !FOnPreview || FOutputs.empty())
        return;
    // Only the first video stream of the first output is shown.
    const TOutputFile& first = *FOutputs.front();
    const TOutputStream* video = nullptr;
    for (const TOutputStream& s : first.Streams) {
        if (s.Kind == mkVideo && !s.Cover) {
            video = &s;
            break;
        }
    }
    if (video != &os)
        return;
    const int64_t now = FF.av_gettime_relative();
    if (FLastPreview && now - FLastPreview < kPreviewInterval)
        return;
    FLastPreview = now;
    FPreviewScaler = FF.sws_getCachedContext(
        FPreviewScaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
        frame->width, frame->height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!FPreviewScaler)
        return;
    TPreviewPicture picture;
    picture.Width = frame->width;
    picture.Height = frame->height;
    picture.Stride = (frame->width * 3 + 3) & ~3;
    picture.Time =
        frame->pts == AV_NOPTS_VALUE ? -1 : FF.av_rescale_q(frame->pts, tb, kMicroseconds);
    picture.Bits.resize(static_cast<qsizetype>(picture.Stride) * picture.Height);
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(picture.Bits.data()), nullptr, nullptr, nullptr};
    int dstStride[4] = {picture.Stride, 0, 0, 0};
    FF.sws_scale(FPreviewScaler, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    FOnPreview(std::move(picture));
}

// Hands a decoded frame (its time in its source's time base) to the stream's filter graph.
bool TTranscoder::SendFrame(TOutputFile& out, TOutputStream& os, AVFrame* frame, QString* error) {
    if (!os.Filter) {
        *error = out.FileName + QStringLiteral(": ") + FFErrorText(AVERROR(EINVAL));
        return false;
    }
    return os.Filter->Send(frame, os.Source, Filtered(out, os), error);
}

// Decodes one packet (null: flush the decoder) of an input stream and passes every frame to
// the output streams it feeds.
bool TTranscoder::DecodePacket(int input, const AVPacket* pkt, QString* error) {
    TInputFile& in = *FInputs[input];
    const int stream = pkt ? pkt->stream_index : -1;
    auto consumers = [&](int s) {
        std::vector<std::pair<TOutputFile*, TOutputStream*>> list;
        for (auto& out : FOutputs) {
            for (TOutputStream& os : out->Streams) {
                if (os.SourceInput == input && os.SourceStream == s && !StreamFinished(os))
                    list.emplace_back(out.get(), &os);
            }
        }
        return list;
    };
    std::vector<int> streams;
    if (pkt) {
        streams.push_back(stream);
    } else {
        for (size_t s = 0; s < in.Decoders.size(); ++s) {
            if (in.Decoders[s])
                streams.push_back(static_cast<int>(s));
        }
    }
    for (int s : streams) {
        auto targets = consumers(s);
        // Copied streams and rewritten subtitles take the packet itself; only the others
        // need it decoded.
        for (auto it = targets.begin(); it != targets.end();) {
            TOutputStream& os = *it->second;
            if (!os.Copy && !os.Subtitle) {
                ++it;
                continue;
            }
            if (pkt && !(os.Subtitle ? RewriteSubtitle(*it->first, os, input, pkt, error)
                                     : CopyPacket(*it->first, os, input, pkt, error)))
                return false;
            it = targets.erase(it);
        }
        if (targets.empty())
            continue;
        TDecodeStage* dec = Decoder(input, s, error);
        if (!dec)
            return false;
        const bool audio = in.AudioStreams[s];
        const AVRational timeBase = in.TimeBases[s];
        const auto toTargets = [&](AVFrame* frame, int64_t ptsUs, QString* e) {
            for (auto& [out, os] : targets) {
                if (StreamFinished(*os))
                    continue;
                const int64_t t = ptsUs + os->JoinOffsetUs;
                frame->pts =
                    audio ? FF.av_rescale_q(t, kMicroseconds, AVRational{1, frame->sample_rate})
                          : FF.av_rescale_q(t, kMicroseconds, timeBase);
                const bool sent =
                    os->Branch ? PostFrame(*out, *os, frame, e) : SendFrame(*out, *os, frame, e);
                if (!sent)
                    return false;
            }
            return true;
        };
        if (!dec->Decode(pkt, toTargets, error))
            return false;
    }
    return true;
}

// Passes a packet of the source on to a copied stream, as the converter's stream copy does:
// timestamps moved by the input's offset (its start, "ss", "itsoffset"), video from its first
// keyframe on, nothing from the recording time ("t") on.
bool TTranscoder::CopyPacket(TOutputFile& out, TOutputStream& os, int input, const AVPacket* pkt,
                             QString* error) {
    if (os.Finished || os.Attachment)
        return true; // an attached picture went with the header
    const TInputFile& in = *FInputs[input];
    const AVRational istTb = in.TimeBases[pkt->stream_index];
    if (os.Kind == mkVideo && os.Frames == 0 && !(pkt->flags & AV_PKT_FLAG_KEY))
        return true; // a picture that needs earlier ones cannot start the stream
    const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    const int64_t startUs =
        ts == AV_NOPTS_VALUE ? os.EndUs : FF.av_rescale_q(ts, istTb, kMicroseconds) + in.TsOffset;
    const int64_t durationUs =
        pkt->duration > 0 ? FF.av_rescale_q(pkt->duration, istTb, kMicroseconds) : 0;
    const TFileSettings& s = out.Settings;
    if (s.RecordingTime != kNoTime && s.RecordingTime > 0 && startUs >= s.RecordingTime) {
        os.Finished = true;
        return true;
    }
    // Sound from before the input's start time ("ss") is left out; a video stream keeps the
    // pictures from its keyframe, as the decoder needs them.
    if (os.Kind != mkVideo && startUs + durationUs <= 0 && in.Settings.StartTime != kNoTime &&
        in.Settings.StartTime > 0)
        return true;
    int ret = FF.av_packet_ref(FPacket, pkt);
    if (ret < 0) {
        *error = out.FileName + QStringLiteral(": ") + FFErrorText(ret);
        return false;
    }
    const int64_t shift = FF.av_rescale_q(in.TsOffset, kMicroseconds, istTb);
    if (FPacket->pts != AV_NOPTS_VALUE)
        FPacket->pts += shift;
    if (FPacket->dts != AV_NOPTS_VALUE)
        FPacket->dts += shift;
    FPacket->stream_index = os.St->index;
    FPacket->pos = -1;
    FF.av_packet_rescale_ts(FPacket, istTb, os.St->time_base);
    if (!WritePacket(out, FPacket, error))
        return false;
    if (os.Kind == mkVideo)
        ++os.Frames;
    os.EndUs = std::max(os.EndUs, startUs + durationUs);
    return true;
}

// Rewrites a packet of a text subtitle in the output's text format, with the same limits as
// a copied stream: nothing that ends before the start ("ss"), nothing from the recording
// time ("t") on.
bool TTranscoder::RewriteSubtitle(TOutputFile& out, TOutputStream& os, int input,
                                  const AVPacket* pkt, QString* error) {
    if (os.Finished)
        return true;
    const TInputFile& in = *FInputs[input];
    bool got = false;
    int64_t startUs = 0, endUs = 0;
    if (!os.Subtitle->Rewrite(pkt, in.TsOffset, os.St->time_base, FPacket, &got, &startUs, &endUs,
                              error))
        return false;
    if (!got)
        return true;
    const TFileSettings& s = out.Settings;
    if (s.RecordingTime != kNoTime && s.RecordingTime > 0 && startUs >= s.RecordingTime) {
        os.Finished = true;
        FF.av_packet_unref(FPacket);
        return true;
    }
    if (endUs <= 0) {
        FF.av_packet_unref(FPacket);
        return true;
    }
    FPacket->stream_index = os.St->index;
    if (!WritePacket(out, FPacket, error))
        return false;
    os.EndUs = std::max(os.EndUs, endUs);
    return true;
}

// Closes the graphs fed by an input (or all, input < 0) and passes on what they still hold.
bool TTranscoder::CloseGraphs(int input, QString* error) {
    for (auto& out : FOutputs) {
        for (TOutputStream& os : out->Streams) {
            if (!os.Filter || os.Filter->SourceId() < 0 ||
                (input >= 0 && os.Filter->SourceId() != input))
                continue;
            if (!os.Filter->Close(Filtered(*out, os), error))
                return false;
        }
    }
    return true;
}

bool TTranscoder::Run(QString* error) {
    FStopped = false;
    FFrame = FF.av_frame_alloc();
    FPacket = FF.av_packet_alloc();
    AVPacket* pkt = nullptr; // the packet being decoded
    const uint32_t thread = CurrentThreadId();
    TInterruptCB::Instance().AddInterrupt(thread, &TaskInterrupt, &Break);
    FStartWall = FF.av_gettime_relative();
    FLastReport = FStartWall;
    FLastPreview = 0;

    bool ok = FFrame && FPacket;
    for (auto& out : FOutputs) {
        for (TOutputStream& os : out->Streams) {
            if (!os.Filtered)
                os.Filtered = FF.av_frame_alloc();
            if (!os.AudioOut)
                os.AudioOut = FF.av_frame_alloc();
            ok = ok && os.Filtered && os.AudioOut;
        }
    }
    if (!ok)
        *error = FFErrorText(AVERROR(ENOMEM));
    if (ok && FInputs.empty()) {
        *error = QStringLiteral("At least one input file must be specified");
        ok = false;
    }
    if (ok && FOutputs.empty()) {
        *error = QStringLiteral("At least one output file must be specified");
        ok = false;
    }
    for (auto& out : FOutputs) {
        if (!ok)
            break;
        for (TOutputStream& os : out->Streams) {
            if (os.Copy || os.Subtitle)
                continue; // no encoder of the loop's own
            os.Enc = FF.avcodec_alloc_context3(os.Codec);
            if (!os.Enc) {
                *error = out->FileName + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
                ok = false;
            }
        }
        ok = ok && OpenEncoders(*out, error) && WriteHeader(*out, error);
    }
    // The encoders' threads; from here on every way out of Run goes through its Wait.
    TScheduler scheduler(&Break);
    FScheduler = &scheduler;
    ok = ok && StartStages(scheduler, error);

    const bool join = HasJoiningOutput();
    auto stopRequested = [&] { return Break.load(); };
    // A stage on another thread failed: its error ends the task.
    auto stageFailed = [&] {
        if (!scheduler.Failed())
            return false;
        *error = scheduler.FirstError();
        return true;
    };
    // Reads and decodes one input to its end (join) or all inputs in step (else).
    auto finishInput = [&](int i) -> bool {
        TInputFile& in = *FInputs[i];
        in.Eof = true;
        if (!DecodePacket(i, nullptr, error))
            return false;
        // The converter's decode-error rule (its default maximum error rate, 2/3): an input
        // on which more than two decoding attempts in three fail is too damaged to convert.
        const TDecodeCounts& d = in.Decoding;
        const int64_t attempts = d.Frames + d.Errors;
        if (d.Errors > 0 && static_cast<double>(attempts) * 2.0 / 3.0 < d.Errors) {
            *error = QStringLiteral("%1: the input is too damaged to decode (decoder %2): %3 "
                                    "frames decoded, %4 decoding errors; last error: %5")
                         .arg(in.FileName, d.LastDecoder)
                         .arg(d.Frames)
                         .arg(d.Errors)
                         .arg(d.LastError);
            Log(AV_LOG_ERROR, *error);
            return false;
        }
        if (d.Errors > 0)
            Log(AV_LOG_WARNING, QStringLiteral("%1: %2 frames decoded, %3 decoding errors")
                                    .arg(in.FileName)
                                    .arg(d.Frames)
                                    .arg(d.Errors));
        return true;
    };
    // A read that ended in error: a stage that failed on another thread (its error), a stop
    // (no error), or the read's own failure.
    auto readFailed = [&](TInputFile& in, int ret) {
        if (stageFailed()) {
            ok = false;
            return;
        }
        if (stopRequested())
            return;
        if (ret == AVERROR(ETIMEDOUT)) {
            Log(AV_LOG_ERROR, QStringLiteral("connecting/reading/writing timeout"));
            *error = in.FileName + QStringLiteral(": connecting/reading/writing timeout");
        } else {
            *error =
                in.FileName + QStringLiteral(": error reading the input file: ") + FFErrorText(ret);
        }
        ok = false;
    };

    if (ok && join) {
        for (int i = 0; ok && i < InputCount() && !stopRequested() && !AllFinished(); ++i) {
            FCurrentInput = i;
            if (!SwitchJoinInput(i, error) || !StartReading(i, error)) {
                ok = false;
                break;
            }
            TInputFile& in = *FInputs[i];
            for (;;) {
                if (stopRequested() || AllFinished())
                    break;
                const int ret = in.Demux->Next(&pkt);
                if (ret == AVERROR_EOF)
                    break;
                if (ret < 0) {
                    readFailed(in, ret);
                    break;
                }
                ok = DecodePacket(i, pkt, error) && !stageFailed();
                FF.av_packet_free(&pkt);
                if (!ok)
                    break;
                Report(false, i);
            }
            in.Demux->Stop();
            // The graphs of this input are closed once their branches have taken every frame.
            if (ok && !stopRequested())
                ok = finishInput(i) && WaitBranches(scheduler, error) && CloseGraphs(i, error);
            for (auto& d : in.Decoders)
                d.reset();
        }
    } else if (ok) {
        for (int i = 0; ok && i < InputCount(); ++i)
            ok = StartReading(i, error);
        for (;;) {
            if (!ok || stopRequested() || AllFinished())
                break;
            // The input that is furthest behind reads next, so that the inputs of one output
            // advance together.
            int next = -1;
            for (int i = 0; i < InputCount(); ++i) {
                if (FInputs[i]->Eof)
                    continue;
                if (next < 0 || FInputs[i]->LastDts < FInputs[next]->LastDts)
                    next = i;
            }
            if (next < 0)
                break;
            FCurrentInput = next;
            TInputFile& in = *FInputs[next];
            const int ret = in.Demux->Next(&pkt);
            if (ret == AVERROR_EOF) {
                ok = finishInput(next);
                continue;
            }
            if (ret < 0) {
                readFailed(in, ret);
                break;
            }
            if (pkt->dts != AV_NOPTS_VALUE)
                in.LastDts =
                    FF.av_rescale_q(pkt->dts, in.TimeBases[pkt->stream_index], kMicroseconds);
            ok = DecodePacket(next, pkt, error) && !stageFailed();
            FF.av_packet_free(&pkt);
            if (!ok)
                break;
            Report(false, next);
        }
    }
    // No more packets are wanted: every reading thread ends, a read under way is interrupted.
    for (auto& in : FInputs) {
        if (in->Demux)
            in->Demux->Stop();
    }

    if (ok && !stopRequested()) {
        // The branches are idle from here on: the worker thread ends their graphs, fills a
        // join's streams up and flushes the encoders itself.
        ok = WaitBranches(scheduler, error) && CloseGraphs(-1, error);
        for (auto& out : FOutputs) {
            // A join ends with all its streams as long as the longest (the last input may
            // lack sound or pictures); then the queued sound and the encoders are flushed.
            int64_t end = 0;
            for (const TOutputStream& os : out->Streams) {
                end = std::max(end, os.EndUs);
                if (out->Settings.Join && os.SourceStream < 0 && os.SourceInput >= 0 &&
                    FInputs[os.SourceInput]->Duration > 0)
                    end = std::max(end, os.JoinOffsetUs + FInputs[os.SourceInput]->Duration);
            }
            for (TOutputStream& os : out->Streams) {
                if (ok && out->Settings.Join)
                    ok = PadStream(*out, os, end, error);
            }
            for (TOutputStream& os : out->Streams) {
                if (ok)
                    ok = SendAudio(*out, os, true, error);
                if (ok)
                    SettleUnusedEncoder(os); // its stage is idle: nothing reached it
                if (ok)
                    ok = Encode(*out, os, nullptr, error);
            }
        }
        // Every encoder has its last frame: once their threads have written the last packets,
        // the trailers follow.
        for (auto& out : FOutputs) {
            for (TOutputStream& os : out->Streams) {
                if (os.Branch)
                    os.Branch->End();
            }
        }
        if (ok)
            ok = scheduler.Wait(error);
        for (auto& out : FOutputs) {
            if (ok)
                ok = FinishOutput(*out, error);
        }
    }
    if (!ok || stopRequested()) {
        // Ends every stage at once; a stage's own failure is the task's error.
        scheduler.Cancel();
        QString stageError;
        if (!scheduler.Wait(&stageError) && ok && !stopRequested()) {
            *error = stageError;
            ok = false;
        }
        // A stop ends the stages wherever they are (a write interrupted, a queue closed):
        // what failed for that reason is the stop, not an error of the task.
        if (!ok && stopRequested())
            ok = true;
    }
    for (auto& out : FOutputs) {
        for (TOutputStream& os : out->Streams) {
            if (os.Stage)
                os.Quality = os.Stage->Quality();
            os.Stage.reset();
            os.Branch = nullptr;
            Publish(os);
        }
    }
    // Every thread of the scheduler's has ended: the inputs are the worker's again.
    for (auto& in : FInputs)
        in->Demux.reset();
    FScheduler = nullptr;
    if (stopRequested() && ok) {
        FStopped = true;
        Log(AV_LOG_INFO, QStringLiteral("connecting/reading/writing canceled"));
    }
    if (ok && !FStopped)
        Report(true, -1);
    if (!ok || FStopped) {
        for (auto& out : FOutputs)
            AbandonOutput(*out);
    }
    TInterruptCB::Instance().RemoveInterrupt(thread, &TaskInterrupt, &Break);
    FF.av_packet_free(&pkt);
    return ok;
}
