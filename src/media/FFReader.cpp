/*
 * Gives FFmpeg a reader over a local file descriptor opened non-blocking. ReadPacket retries
 * EAGAIN in 50 ms poll slices and stops on the owner's cancel flag, the thread's interrupt entry
 * or the stall timeout, while Seek serves regular files only. The per-file state rides in the
 * context's opaque pointer from OpenMediaReader until CloseMediaReader frees it. The rest sets the
 * demuxer limits that every input is opened with.
 */
#include "FFReader.h"

#include "FFFunctions.h"
#include "FFInterrupt.h"
#include "FFThread.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kBufferSize = 64 * 1024;
constexpr int kPollSliceMs = 50;

// Owned through the AVIOContext's opaque pointer; only CloseMediaReader deletes it.
struct TReaderState {
    int Fd = -1;
    bool Regular = false;
    TReaderOptions Options;
};

bool Cancelled(const TReaderState& s) {
    if (s.Options.Cancel && s.Options.Cancel->load())
        return true;
    return TInterruptCB::Instance().QueryInterrupt(CurrentThreadId());
}

int ReadPacket(void* opaque, uint8_t* buffer, int size) {
    auto* s = static_cast<TReaderState*>(opaque);
    // The stall clock starts on each call, and any data ends the call, so the timeout measures one
    // read's wait: 10000 ms is about 200 poll slices.
    auto lastProgress = std::chrono::steady_clock::now();
    for (;;) {
        if (Cancelled(*s))
            return AVERROR_EXIT;
        const ssize_t n = ::read(s->Fd, buffer, static_cast<size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return AVERROR_EOF;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return AVERROR(errno);
        const auto waited = std::chrono::steady_clock::now() - lastProgress;
        if (waited >= std::chrono::milliseconds(s->Options.StallTimeoutMs))
            return AVERROR(ETIMEDOUT);
        // poll's result is not needed, because the loop reads again and rechecks cancellation at
        // least once per slice.
        pollfd p{s->Fd, POLLIN, 0};
        ::poll(&p, 1, kPollSliceMs);
    }
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* s = static_cast<TReaderState*>(opaque);
    // Size queries are answered only for regular files; a pipe or device reports ENOSYS.
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(s->Fd, &st) != 0)
            return AVERROR(errno);
        return s->Regular ? static_cast<int64_t>(st.st_size) : AVERROR(ENOSYS);
    }
    // lseek knows only SEEK_SET, SEEK_CUR and SEEK_END, so FFmpeg's force flag is stripped.
    whence &= ~AVSEEK_FORCE;
    const off_t result = ::lseek(s->Fd, static_cast<off_t>(offset), whence);
    return result < 0 ? AVERROR(errno) : static_cast<int64_t>(result);
}

} // namespace

int OpenMediaReader(const std::string& path, const TReaderOptions& options, AVIOContext** pb) {
    *pb = nullptr;
    // Non-blocking, so that a FIFO or device without data cannot hold the thread in read().
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return AVERROR(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return AVERROR(error);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return AVERROR(EISDIR);
    }
    // Regular decides both the seek callback and the seekable flag below.
    auto* state = new TReaderState{fd, S_ISREG(st.st_mode), options};
    auto* buffer = static_cast<unsigned char*>(FF.av_malloc(kBufferSize));
    AVIOContext* ctx = buffer ? FF.avio_alloc_context(buffer, kBufferSize, 0, state, &ReadPacket,
                                                      nullptr, state->Regular ? &Seek : nullptr)
                              : nullptr;
    // Each failure path frees what was made so far; state is deleted here because no context took
    // it.
    if (!ctx) {
        FF.av_free(buffer);
        ::close(fd);
        delete state;
        return AVERROR(ENOMEM);
    }
    ctx->seekable = state->Regular ? AVIO_SEEKABLE_NORMAL : 0;
    *pb = ctx;
    return 0;
}

void CloseMediaReader(AVIOContext** pb) {
    if (!pb || !*pb)
        return;
    auto* state = static_cast<TReaderState*>((*pb)->opaque);
    // avio_context_free leaves the buffer, which FFmpeg may have replaced, so it is freed through
    // the context's field first.
    FF.av_freep(&(*pb)->buffer);
    FF.avio_context_free(pb);
    if (state) {
        ::close(state->Fd);
        delete state;
    }
}

bool IsImageSequence(const AVFormatContext* ctx) {
    return ctx && ctx->iformat && std::strcmp(ctx->iformat->name, "image2") == 0;
}

const char* AllowedInputFormats() {
    // Built on the first call and kept for the life of the process, so FF must already be loaded
    // by then.
    static const std::string list = [] {
        static const char* const kRefused[] = {"concat", "imf", "avisynth", "vapoursynth"};
        std::string names;
        void* it = nullptr;
        while (const AVInputFormat* f = FF.av_demuxer_iterate(&it)) {
            bool refused = false;
            for (const char* r : kRefused)
                refused = refused || std::strcmp(f->name, r) == 0;
            if (refused)
                continue;
            if (!names.empty())
                names += ',';
            names += f->name;
        }
        return names;
    }();
    return list.c_str();
}

void SetSafeInputOptions(AVDictionary** options) {
    FF.av_dict_set(options, "protocol_whitelist", "file", 0);
    FF.av_dict_set(options, "format_whitelist", AllowedInputFormats(), 0);
    FF.av_dict_set_int(options, "probesize", kInputProbeSize, 0);
    FF.av_dict_set_int(options, "analyzeduration", kInputAnalyzeDuration, 0);
}
