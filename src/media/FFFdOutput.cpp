#include "FFFdOutput.h"

#include "FFFunctions.h"
#include "FFInterrupt.h"
#include "FFThread.h"
#include "UserFile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWriteBufferSize = 256 * 1024;

int WriteToFd(void* opaque, uint8_t* buffer, int size) {
    if (TInterruptCB::Instance().QueryInterrupt(CurrentThreadId()))
        return AVERROR_EXIT;
    int err = 0;
    if (!quillet::TUserFile::WriteAll(*static_cast<int*>(opaque),
                                      reinterpret_cast<const char*>(buffer), size, &err))
        return AVERROR(err);
    return size;
}

int64_t SeekFd(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t result = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return result < 0 ? AVERROR(errno) : static_cast<int64_t>(result);
}

} // namespace

AVIOContext* OpenFdOutput(int* fd) {
    auto* buffer = static_cast<unsigned char*>(FF.av_malloc(kWriteBufferSize));
    if (!buffer)
        return nullptr;
    AVIOContext* pb =
        FF.avio_alloc_context(buffer, kWriteBufferSize, 1, fd, nullptr, &WriteToFd, &SeekFd);
    if (!pb) {
        FF.av_free(buffer);
        return nullptr;
    }
    pb->seekable = AVIO_SEEKABLE_NORMAL;
    // A muxer marks a flush point after every packet, and a context made here would write
    // each one out at once (one system call per small sound packet); the file is hidden until
    // it is complete, so nothing gains from that. Only a full buffer, a seek, the trailer or
    // an explicit flush writes.
    pb->min_packet_size = kWriteBufferSize;
    return pb;
}

void CloseFdOutput(AVIOContext** pb) {
    if (!pb || !*pb)
        return;
    FF.av_freep(&(*pb)->buffer);
    FF.avio_context_free(pb);
}
