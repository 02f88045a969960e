// Encode and mux: writing headers, handing frames to the encoder stages, regrouping sound into
// the encoders' frame size, filling a join's gaps, and finishing or abandoning the output file.
#include "FFErrors.h"
#include "FFFdOutput.h"
#include "FFFunctions.h"
#include "FFInterrupt.h"
#include "FFLog.h"
#include "FFStreamCopy.h"
#include "FFThread.h"
#include "TrackChoice.h"
#include "Transcode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* KindName(int kind) {
    return kind == mkVideo ? "video" : kind == mkAudio ? "audio" : "subtitle";
}

// A stream's tags as a container of several tracks keeps them, without those that describe
// the source's encoding (statistics a muxer wrote, the encoder's name).
void CopyStreamTags(AVStream* to, const AVStream* from) {
    const AVDictionaryEntry* e = nullptr;
    while ((e = FF.av_dict_get(from->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) {
        const QByteArray key = QByteArray(e->key).toUpper();
        if (key == "ENCODER" || key == "DURATION" || key == "BPS" || key == "NUMBER_OF_FRAMES" ||
            key == "NUMBER_OF_BYTES" || key.startsWith("_STATISTICS_") || key.startsWith("BPS-") ||
            key.startsWith("DURATION-") || key.startsWith("NUMBER_OF_"))
            continue;
        FF.av_dict_set(&to->metadata, e->key, e->value, 0);
    }
}

// A cover picture as an attached file of the container (MKV): its bytes, a file name and a
// type, all written with the header.
bool AttachPicture(AVStream* st, const AVStream* src, QString* error) {
    const AVPacket& pic = src->attached_pic;
    const bool png = src->codecpar->codec_id == AV_CODEC_ID_PNG;
    st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
    st->codecpar->codec_id = src->codecpar->codec_id;
    st->codecpar->extradata = static_cast<uint8_t*>(
        FF.av_mallocz(static_cast<size_t>(pic.size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!st->codecpar->extradata) {
        *error = FFErrorText(AVERROR(ENOMEM));
        return false;
    }
    std::memcpy(st->codecpar->extradata, pic.data, static_cast<size_t>(pic.size));
    st->codecpar->extradata_size = pic.size;
    FF.av_dict_set(&st->metadata, "filename", png ? "cover.png" : "cover.jpg", 0);
    FF.av_dict_set(&st->metadata, "mimetype", png ? "image/png" : "image/jpeg", 0);
    return true;
}

// An attached file of the source (a font) as it is: its bytes, its name and its type.
bool AttachFile(AVStream* st, const AVStream* src, QString* error) {
    int ret = FF.avcodec_parameters_copy(st->codecpar, src->codecpar);
    if (ret >= 0)
        ret = FF.av_dict_copy(&st->metadata, src->metadata, 0);
    if (ret < 0)
        *error = FFErrorText(ret);
    return ret >= 0;
}

} // namespace

// Creates the output's temporary file and the muxer's I/O context over it. A negative FFmpeg
// error with *error set when that fails.
int TTranscoder::OpenFileWriter(TOutputFile& out, QString* error) {
    out.Writer = std::make_unique<quillet::TUserFile>();
    QString reason;
    if (!out.Writer->CreateFor(out.FileName, &reason)) {
        out.Writer.reset();
        *error = out.FileName + QStringLiteral(": ") + reason;
        return AVERROR(EIO);
    }
    out.WriterFd = out.Writer->Fd();
    AVIOContext* pb = OpenFdOutput(&out.WriterFd);
    if (!pb) {
        out.Writer->Discard();
        out.Writer.reset();
        *error = out.FileName + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
        return AVERROR(ENOMEM);
    }
    out.Ctx->pb = pb;
    out.Ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    return 0;
}

// Closes the muxer's I/O context: our own over the writer (the writer keeps its descriptor
// until the file is named or discarded), or the one FFmpeg opened for a device or pipe.
int TTranscoder::CloseOutputIo(TOutputFile& out) {
    if (!out.Ctx || !out.Ctx->pb)
        return 0;
    if (!(out.Ctx->flags & AVFMT_FLAG_CUSTOM_IO))
        return FF.avio_closep(&out.Ctx->pb);
    CloseFdOutput(&out.Ctx->pb);
    out.Ctx->flags &= ~AVFMT_FLAG_CUSTOM_IO;
    return 0;
}

void TTranscoder::Log(int level, const QString& text) const {
    EngineLogger()->LogText(FSender, LogLevelFromFFmpeg(level), text);
}

// or stopped task never leaves a file that looks finished, nor touches a file of that name.
bool TTranscoder::WriteHeader(TOutputFile& out, QString* error) {
    const TFileSettings& s = out.Settings;
    const QString& name = out.FileName;
    const QByteArray encoded = QFile::encodeName(name);
    // Only a device or pipe itself is written in place; a link is never followed.
    struct stat st {};
    out.Regular = ::lstat(encoded.constData(), &st) != 0 || S_ISREG(st.st_mode) ||
                  S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode);
    int ret = FF.avformat_alloc_output_context2(&out.Ctx, out.Format, nullptr, encoded.constData());
    if (ret < 0 || !out.Ctx) {
        *error = name + QStringLiteral(": ") + FFErrorText(ret < 0 ? ret : AVERROR(ENOMEM));
        return false;
    }
    AVFormatContext* oc = out.Ctx;
    oc->interrupt_callback = EngineInterrupt();
    for (TOutputStream& os : out.Streams) {
        os.St = FF.avformat_new_stream(oc, nullptr);
        if (!os.St) {
            *error = name + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
            return false;
        }
        const AVStream* src =
            os.SourceStream >= 0 ? FInputs[os.SourceInput]->Ctx->streams[os.SourceStream] : nullptr;
        if (os.Attachment) {
            if (!(os.Cover ? AttachPicture(os.St, src, error) : AttachFile(os.St, src, error))) {
                *error = name + QStringLiteral(": ") + *error;
                return false;
            }
            continue;
        }
        if (os.Subtitle) {
            ret = FF.avcodec_parameters_from_context(os.St->codecpar, os.Subtitle->Encoder());
            if (ret < 0) {
                *error = name + QStringLiteral(": ") + FFErrorText(ret);
                return false;
            }
            os.St->time_base = os.Subtitle->Encoder()->time_base;
        } else if (os.Copy) {
            // The source's parameters, rotation and rates as they are; the muxer chooses the
            // tag for its container unless one is asked for.
            ret = FF.avcodec_parameters_copy(os.St->codecpar, src->codecpar);
            if (ret < 0) {
                *error = name + QStringLiteral(": ") + FFErrorText(ret);
                return false;
            }
            os.St->codecpar->codec_tag = 0;
            os.St->time_base = src->time_base;
            os.St->avg_frame_rate = src->avg_frame_rate;
            os.St->r_frame_rate = src->r_frame_rate;
            os.St->sample_aspect_ratio = src->sample_aspect_ratio;
            os.St->disposition = src->disposition;
            size_t size = 0;
            if (const uint8_t* m =
                    FF.av_stream_get_side_data(src, AV_PKT_DATA_DISPLAYMATRIX, &size);
                m && size > 0) {
                if (uint8_t* copy =
                        FF.av_stream_new_side_data(os.St, AV_PKT_DATA_DISPLAYMATRIX, size))
                    std::memcpy(copy, m, size);
            }
        } else {
            FF.avcodec_parameters_from_context(os.St->codecpar, os.Enc);
            os.St->time_base = os.Enc->time_base;
            if (os.Kind == mkVideo) {
                os.St->avg_frame_rate = os.FrameRate;
                os.St->r_frame_rate = os.FrameRate;
                os.St->sample_aspect_ratio = os.Sar;
            }
            if (FF.avformat_query_codec(out.Format, os.Codec->id, FF_COMPLIANCE_NORMAL) != 1)
                os.St->codecpar->codec_tag = 0;
        }
        if (s.AllTracks && src) {
            // A container of several tracks keeps what tells them apart: language, title,
            // the default and other flags.
            CopyStreamTags(os.St, src);
            KeepTrackTitle(os.St, out.Format);
            os.St->disposition = src->disposition;
        }
        if (os.Cover)
            continue; // a picture: the video's options are not its own
        if (s.Tag[os.Kind])
            os.St->codecpar->codec_tag = s.Tag[os.Kind];
        if (!s.Language[os.Kind].empty())
            FF.av_dict_set(&os.St->metadata, "language", s.Language[os.Kind].c_str(), 0);
        const AVDictionaryEntry* language =
            FF.av_dict_get(os.St->metadata, "language", nullptr, 0);
        if (language && std::strcmp(out.Format->name, "mov") == 0)
            FF.av_dict_set(&os.St->metadata, "language",
                           BibliographicLanguage(language->value).c_str(), 0);
    }
    // The first input's tags (title, artist, album, date, comment, ...) are carried over as the
    // converter does by default, without those that describe the source file itself; the
    // output's own metadata options override them.
    if (!FInputs.empty() && FInputs.front()->Ctx) {
        FF.av_dict_copy(&oc->metadata, FInputs.front()->Ctx->metadata, AV_DICT_DONT_OVERWRITE);
        for (const char* key :
             {"duration", "creation_time", "company_name", "product_name", "product_version",
              "encoder", "major_brand", "minor_version", "compatible_brands"})
            FF.av_dict_set(&oc->metadata, key, nullptr, 0);
    }
    for (const auto& [key, value] : s.Metadata)
        FF.av_dict_set(&oc->metadata, key.c_str(), value.c_str(), 0);
    if (out.KeepChapters && !quillet::CopyChapters(oc, FInputs.front()->Ctx)) {
        *error = name + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
        return false;
    }

    if (!(out.Format->flags & AVFMT_NOFILE)) {
        if (out.Regular) {
            ret = OpenFileWriter(out, error);
            if (ret < 0)
                return false;
        } else {
            AVIOInterruptCB cb = EngineInterrupt();
            ret = FF.avio_open2(&oc->pb, encoded.constData(), AVIO_FLAG_WRITE, &cb, nullptr);
            if (ret < 0) {
                *error = name + QStringLiteral(": ") + FFErrorText(ret);
                return false;
            }
        }
    }
    AVDictionary* opts = nullptr;
    for (const auto& [key, value] : s.FormatOptions)
        FF.av_dict_set(&opts, key.c_str(), value.c_str(), 0);
    ret = FF.avformat_write_header(oc, &opts);
    FF.av_dict_free(&opts);
    if (ret < 0) {
        *error = QStringLiteral("Could not write header for output file %1 (incorrect codec "
                                "parameters ?): %2")
                     .arg(name, FFErrorText(ret));
        return false;
    }
    out.HeaderWritten = true;
    std::vector<bool> video;
    for (const TOutputStream& os : out.Streams)
        video.push_back(os.Kind == mkVideo && !os.Cover);
    out.Mux = std::make_unique<TMuxStage>(oc, std::move(video), out.FileName, FSender);
    return true;
}

namespace {

// Pictures waiting between two stages are bounded in bytes as well as in number: a queue of
// large pictures holds only a few of them (never fewer than two), as every queued picture also
// keeps a buffer of its producer's pool alive, and the worst case is what a long run reaches.
constexpr int64_t kQueuedPictureBytes = 4 << 20;

size_t PictureQueue(int64_t pictureBytes, size_t most) {
    if (pictureBytes <= 0)
        return most;
    return static_cast<size_t>(std::clamp<int64_t>(kQueuedPictureBytes / pictureBytes, 2,
                                                   static_cast<int64_t>(most)));
}

} // namespace

// The size of the largest decoded picture of the inputs (0 when unknown): what a branch queues.
int64_t TTranscoder::LargestSourcePicture() const {
    int64_t largest = 0;
    for (const auto& in : FInputs) {
        for (unsigned i = 0; in->Ctx && i < in->Ctx->nb_streams; ++i) {
            const AVCodecParameters* par = in->Ctx->streams[i]->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->format >= 0)
                largest = std::max<int64_t>(
                    largest, FF.av_image_get_buffer_size(static_cast<AVPixelFormat>(par->format),
                                                         par->width, par->height, 1));
        }
    }
    return largest;
}

// Creates the encoder stage of every encoded stream, over the output's muxer. An encoder runs
// on a thread of its own unless the loop needs its answer before the next frame: a quantiser
// steered by the last picture's size, or a file size limit checked after every frame.
bool TTranscoder::StartStages(TScheduler& scheduler, QString* error) {
    int number = 0;
    for (auto& out : FOutputs) {
        const TFileSettings& s = out->Settings;
        for (TOutputStream& os : out->Streams) {
            ++number;
            if (os.Copy || !os.Enc)
                continue;
            if (!out->Mux) {
                *error = out->FileName + QStringLiteral(": ") + FFErrorText(AVERROR(EINVAL));
                return false;
            }
            if (!PlanLoudness(*out, os, error))
                return false;
            os.Filter =
                std::make_unique<TFilterStage>(out->FileName, FilterTarget(*out, os), FSender);
            const QString what = QStringLiteral("%1: error while encoding %2 (encoder %3)")
                                     .arg(out->FileName, QString::fromLatin1(KindName(os.Kind)),
                                          QString::fromUtf8(os.Codec->name));
            os.Stage = std::make_unique<TEncodeStage>(os.Enc, os.St->index, os.St->time_base,
                                                      os.PassLog, what, out->Mux.get());
            // A file size limit ends every stream of the output once the bytes written reach
            // it: each frame's filtering and encoding wait for the last one to be written.
            if (s.FileSizeLimit > 0)
                continue;
            // The stream's filter graph (scaling, resampling, regrouping) on a branch of its
            // own, fed by the decoding loop: a few pictures, more of the small sound frames.
            os.Branch = scheduler.NewBranch(
                std::string(os.Kind == mkVideo ? "filter-video-" : "filter-audio-") +
                    std::to_string(number - 1),
                os.Kind == mkVideo ? PictureQueue(LargestSourcePicture(), 4) : 32);
            const bool steered =
                os.Codec->id == AV_CODEC_ID_SVQ1 && os.Enc->bit_rate > 0 && s.QScale[mkVideo] < 0;
            if (steered)
                continue;
            // A few pictures let the decoder run ahead of a slower encoder; sound frames
            // are small, and more of them keep its encoder busy while pictures are decoded.
            const size_t queue =
                os.Kind == mkVideo
                    ? PictureQueue(
                          FF.av_image_get_buffer_size(os.PixFmt, os.Width, os.Height, 1), 8)
                    : 64;
            const std::string name = std::string(os.Kind == mkVideo ? "enc-video-" : "enc-audio-") +
                                     std::to_string(number - 1);
            os.Stage->Start(scheduler, queue, name);
        }
    }
    return true;
}

// Hands a frame (null: the end) to the stream's encoder stage; its packets go to the muxer.
bool TTranscoder::Encode(TOutputFile& out, TOutputStream& os, AVFrame* frame, QString* error) {
    (void)out;
    if (os.Copy || !os.Stage)
        return true; // no encoder: nothing to send or flush
    const int64_t before = os.Stage->Bits();
    const bool ok = os.Stage->Submit(frame, error);
    if (os.RateFrames > 0) {
        // Inline (a steered stream never runs on a thread): the bits are this frame's.
        const int64_t bits = os.Stage->Bits() - before;
        os.RateBits += bits;
        os.RateLastBits += bits;
    }
    return ok;
}

namespace {

bool FixedFrameSize(const TOutputStream& os) {
    return !(os.Codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && os.Enc->frame_size > 0;
}

// An empty sound frame in the encoder's format, `samples` long.
int AllocateAudio(AVFrame* f, const AVCodecContext* enc, int samples) {
    f->nb_samples = samples;
    f->format = enc->sample_fmt;
    f->sample_rate = enc->sample_rate;
    const int ret = FF.av_channel_layout_copy(&f->ch_layout, &enc->ch_layout);
    return ret < 0 ? ret : FF.av_frame_get_buffer(f, 0);
}

// A black picture in the encoder's format, for a join that starts without pictures.
int AllocateBlack(AVFrame* f, const TOutputStream& os) {
    f->width = os.Width;
    f->height = os.Height;
    f->format = os.PixFmt;
    f->sample_aspect_ratio = os.Sar;
    int ret = FF.av_frame_get_buffer(f, 0);
    if (ret < 0)
        return ret;
    const char* name = FF.av_get_pix_fmt_name(os.PixFmt);
    const bool fullRange = name && std::strncmp(name, "yuvj", 4) == 0;
    ptrdiff_t linesizes[4] = {f->linesize[0], f->linesize[1], f->linesize[2], f->linesize[3]};
    if (FF.av_image_fill_black(f->data, linesizes, os.PixFmt,
                               fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG, os.Width,
                               os.Height) < 0) {
        // Formats the helper does not know (palettes): zero bytes.
        for (AVBufferRef* b : f->buf) {
            if (b)
                std::memset(b->data, 0, b->size);
        }
    }
    return 0;
}

constexpr AVRational kUs{1, 1000000};

} // namespace

// Takes one filtered sound frame (time already in the encoder's time base). A frame of the
// encoder's size that follows on without a gap goes straight on; anything else is regrouped
// through the stream's queue, so the encoder never sees a short frame before its last one. In
// a join, a gap (an input without sound) is filled with silence to keep the sound in step.
bool TTranscoder::QueueAudio(TOutputFile& out, TOutputStream& os, AVFrame* frame, QString* error) {
    const bool fixed = FixedFrameSize(os);
    const int queued = os.Fifo ? FF.av_audio_fifo_size(os.Fifo) : 0;
    if (queued == 0 && (os.FifoPts == AV_NOPTS_VALUE || !out.Settings.Join))
        os.FifoPts = frame->pts;
    const int64_t gap = out.Settings.Join ? frame->pts - (os.FifoPts + queued) : 0;
    if (queued == 0 && gap <= 0 && (!fixed || frame->nb_samples == os.Enc->frame_size)) {
        os.LastPts = frame->pts;
        os.FifoPts = frame->pts + frame->nb_samples;
        os.EndUs = std::max(os.EndUs, FF.av_rescale_q(os.FifoPts, os.Enc->time_base, kUs));
        return Encode(out, os, frame, error);
    }
    if (!os.Fifo) {
        os.Fifo = FF.av_audio_fifo_alloc(os.Enc->sample_fmt, os.Enc->ch_layout.nb_channels,
                                         std::max(frame->nb_samples, os.Enc->frame_size));
        if (!os.Fifo) {
            *error = out.FileName + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
            return false;
        }
    }
    if (gap > 0 && !PadStream(out, os, FF.av_rescale_q(frame->pts, os.Enc->time_base, kUs), error))
        return false;
    if (FF.av_audio_fifo_write(os.Fifo, reinterpret_cast<void**>(frame->extended_data),
                               frame->nb_samples) < frame->nb_samples) {
        *error = out.FileName + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
        return false;
    }
    os.EndUs = std::max(os.EndUs, FF.av_rescale_q(os.FifoPts + FF.av_audio_fifo_size(os.Fifo),
                                                  os.Enc->time_base, kUs));
    return SendAudio(out, os, false, error);
}

// Hands the queued sound to the encoder in frames of its size; flush: also the short rest.
bool TTranscoder::SendAudio(TOutputFile& out, TOutputStream& os, bool flush, QString* error) {
    if (!os.Fifo || !os.Enc)
        return true;
    const bool fixed = FixedFrameSize(os);
    for (;;) {
        const int queued = FF.av_audio_fifo_size(os.Fifo);
        if (queued == 0 || (fixed && queued < os.Enc->frame_size && !flush))
            return true;
        const int n = fixed ? std::min(queued, os.Enc->frame_size) : queued;
        int ret = AllocateAudio(os.AudioOut, os.Enc, n);
        if (ret >= 0 && FF.av_audio_fifo_read(
                            os.Fifo, reinterpret_cast<void**>(os.AudioOut->extended_data), n) < n)
            ret = AVERROR(EIO);
        if (ret < 0) {
            FF.av_frame_unref(os.AudioOut);
            *error = out.FileName + QStringLiteral(": ") + FFErrorText(ret);
            return false;
        }
        os.AudioOut->pts = os.FifoPts;
        os.LastPts = os.FifoPts;
        os.FifoPts += n;
        const bool ok = Encode(out, os, os.AudioOut, error);
        FF.av_frame_unref(os.AudioOut);
        if (!ok)
            return false;
    }
}

// Fills a stream of a joining output up to endUs: sound with silence, pictures with the last
// one (black before the first), so that the next input starts in step on every stream.
bool TTranscoder::PadStream(TOutputFile& out, TOutputStream& os, int64_t endUs, QString* error) {
    if (os.Copy || os.Finished || !os.Enc)
        return true;
    const AVRational tb = os.Enc->time_base;
    if (os.Kind == mkAudio) {
        if (os.FifoPts == AV_NOPTS_VALUE)
            os.FifoPts = 0;
        if (!os.Fifo) {
            os.Fifo = FF.av_audio_fifo_alloc(os.Enc->sample_fmt, os.Enc->ch_layout.nb_channels,
                                             std::max(os.Enc->frame_size, 1024));
            if (!os.Fifo) {
                *error = out.FileName + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
                return false;
            }
        }
        int64_t missing =
            FF.av_rescale_q(endUs, kUs, tb) - (os.FifoPts + FF.av_audio_fifo_size(os.Fifo));
        while (missing > 0) {
            const int n = static_cast<int>(std::min<int64_t>(missing, 8192));
            int ret = AllocateAudio(os.AudioOut, os.Enc, n);
            if (ret >= 0)
                ret = FF.av_samples_set_silence(os.AudioOut->extended_data, 0, n,
                                                os.Enc->ch_layout.nb_channels, os.Enc->sample_fmt);
            if (ret >= 0 &&
                FF.av_audio_fifo_write(os.Fifo,
                                       reinterpret_cast<void**>(os.AudioOut->extended_data), n) < n)
                ret = AVERROR(ENOMEM);
            FF.av_frame_unref(os.AudioOut);
            if (ret < 0) {
                *error = out.FileName + QStringLiteral(": ") + FFErrorText(ret);
                return false;
            }
            missing -= n;
            if (!SendAudio(out, os, false, error))
                return false;
        }
        os.EndUs = std::max(os.EndUs,
                            FF.av_rescale_q(os.FifoPts + FF.av_audio_fifo_size(os.Fifo), tb, kUs));
        return true;
    }
    // Pictures: one per frame interval while its start lies more than half an interval
    // before the end.
    const int64_t frameUs = FF.av_rescale_q(1, tb, kUs);
    int64_t next = os.LastPts == AV_NOPTS_VALUE ? 0 : os.LastPts + 1;
    while (FF.av_rescale_q(next, tb, kUs) + frameUs / 2 < endUs) {
        if (!os.LastPicture)
            os.LastPicture = FF.av_frame_alloc();
        int ret = os.LastPicture ? 0 : AVERROR(ENOMEM);
        if (ret >= 0 && !os.LastPicture->buf[0])
            ret = AllocateBlack(os.LastPicture, os);
        if (ret >= 0)
            ret = FF.av_frame_ref(os.Filtered, os.LastPicture);
        if (ret < 0) {
            *error = out.FileName + QStringLiteral(": ") + FFErrorText(ret);
            return false;
        }
        os.Filtered->pts = next;
        os.Filtered->pict_type = AV_PICTURE_TYPE_NONE;
        const bool ok = Encode(out, os, os.Filtered, error);
        FF.av_frame_unref(os.Filtered);
        if (!ok)
            return false;
        os.LastPts = next;
        ++os.Frames;
        os.EndUs = std::max(os.EndUs, FF.av_rescale_q(next + 1, tb, kUs));
        ++next;
    }
    return true;
}

// Hands a packet (stream index and time base of the output already set) to the muxer, which
// takes it over.
bool TTranscoder::WritePacket(TOutputFile& out, AVPacket* pkt, QString* error) {
    if (!out.Mux) {
        FF.av_packet_unref(pkt);
        *error = out.FileName + QStringLiteral(": ") + FFErrorText(AVERROR(EINVAL));
        return false;
    }
    return out.Mux->Write(pkt, error);
}

bool TTranscoder::FinishOutput(TOutputFile& out, QString* error) {
    // The encoders are done: closing them now completes a first pass's statistics (x264
    // writes its file as it closes), so a second pass may start right after this task.
    bool logWritten = true;
    for (TOutputStream& os : out.Streams) {
        if (os.Stage)
            os.Quality = os.Stage->Quality();
        os.Stage.reset();
        SettleUnusedEncoder(os);
        if (os.Enc)
            FF.av_freep(&os.Enc->stats_in);
        FF.avcodec_free_context(&os.Enc);
        if (os.PassLog && std::fclose(os.PassLog) != 0)
            logWritten = false;
        os.PassLog = nullptr;
    }
    if (!logWritten) {
        *error = out.FileName + QStringLiteral(": the pass-1 log could not be written");
        return false;
    }
    if (!out.HeaderWritten || !out.Mux)
        return true;
    if (!out.Mux->Finish(error))
        return false;
    if (out.Ctx->pb) {
        FF.avio_flush(out.Ctx->pb);
        const int ioError = out.Ctx->pb->error;
        const int ret = CloseOutputIo(out);
        if (ioError < 0 || ret < 0) {
            *error = out.FileName + QStringLiteral(": ") + FFErrorText(ioError < 0 ? ioError : ret);
            return false;
        }
    }
    out.HeaderWritten = false;
    if (out.Writer && out.Writer->IsOpen()) {
        // The name is claimed now, never over a file that appeared meanwhile: then the output
        // takes the next numbered name, and that is the name reported.
        QString reason;
        const std::optional<QString> claimed =
            out.Writer->Commit(quillet::TClaim::NoReplace, &reason);
        if (!claimed) {
            *error = out.FileName + QStringLiteral(": ") + reason;
            return false;
        }
        out.FileName = *claimed;
    }
    out.Writer.reset();
    return true;
}

// Closes an output that did not finish and removes what was written of it.
void TTranscoder::AbandonOutput(TOutputFile& out) {
    if (out.Ctx && out.Ctx->pb)
        CloseOutputIo(out);
    if (out.Writer)
        out.Writer->Discard();
    out.Writer.reset();
    out.HeaderWritten = false;
}

void TTranscoder::FreeOutput(TOutputFile& out) {
    for (TOutputStream& os : out.Streams) {
        os.Stage.reset();
        os.Subtitle.reset();
        FF.av_frame_free(&os.Filtered);
        FF.av_frame_free(&os.AudioOut);
        os.Filter.reset();
        if (os.PassLog) {
            std::fclose(os.PassLog);
            os.PassLog = nullptr;
        }
        SettleUnusedEncoder(os);
        if (os.Enc)
            FF.av_freep(&os.Enc->stats_in); // the encoder does not free what it was given
        FF.avcodec_free_context(&os.Enc);
        FF.av_dict_free(&os.EncOptions);
        FF.av_channel_layout_uninit(&os.Layout);
        if (os.Fifo) {
            FF.av_audio_fifo_free(os.Fifo);
            os.Fifo = nullptr;
        }
        FF.av_frame_free(&os.LastPicture);
    }
    out.Mux.reset();
    if (out.Ctx) {
        if (out.Ctx->pb)
            CloseOutputIo(out);
        FF.avformat_free_context(out.Ctx);
        out.Ctx = nullptr;
    }
}
