// A deliberate data race inside callbacks that FFmpeg calls, for the sanitizer CI: two threads
// each ask FFmpeg for the size of their own I/O context, and FFmpeg calls this program's seek
// callback, which counts the calls in one unguarded variable. ThreadSanitizer must report that
// race: its suppressions may hide races whose innermost frame is inside FFmpeg, never one in
// the project's own callbacks beneath FFmpeg's frames (tools/ci/sanitizers checks the report).

#include "FFFunctions.h"
#include "FFLoad.h"

#include <cstdio>
#include <thread>

namespace {

long gSeekCalls = 0; // written by both threads without a lock, on purpose

int64_t Seek(void*, int64_t, int whence) {
    ++gSeekCalls;
    return (whence & AVSEEK_SIZE) ? 1000 : 0;
}

int Read(void*, uint8_t*, int) {
    return AVERROR_EOF;
}

void AskSizes() {
    constexpr int kBufferSize = 4096;
    auto* buffer = static_cast<unsigned char*>(FF.av_malloc(kBufferSize));
    AVIOContext* io = FF.avio_alloc_context(buffer, kBufferSize, 0, nullptr, &Read, nullptr, &Seek);
    for (int i = 0; i < 1000; ++i)
        FF.avio_size(io);
    FF.av_freep(&io->buffer);
    FF.avio_context_free(&io);
}

} // namespace

int main() {
    if (!TFFLoader::Instance().LoadLibrarySet(RequiredLibraries())) {
        std::fprintf(stderr, "the media libraries could not be loaded\n");
        return 2;
    }
    std::thread first(AskSizes);
    std::thread second(AskSizes);
    first.join();
    second.join();
    std::printf("seek callbacks: %ld\n", gSeekCalls);
    return 0;
}
