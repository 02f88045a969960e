// A media file as anyone may have made it, opened the way the file list opens a user's file:
// through the probe's own guarded reader, with the container's and every stream's facts read
// and the first picture decoded and turned into the list's bitmap. Also the test that tells a
// media file from anything else by its first bytes.

#include "FFDecode.h"
#include "FFLoad.h"
#include "FFRemux.h"
#include "FuzzSupport.h"
#include "MemFile.h"

#include <cstdio>

namespace {
void Probe(const uint8_t* data, size_t size);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!LoadEngineLibraries(QString())) {
        std::fprintf(stderr, "the media libraries cannot be loaded: %s\n",
                     TFFLoader::Instance().LastLoadError().toUtf8().constData());
        std::abort();
    }
    // The libraries fill caches of their own on the first open (kept for the process's life);
    // one open here keeps those out of the leak check of the first input.
    Probe(nullptr, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Probe(data, size);
    return 0;
}

namespace {

void Probe(const uint8_t* data, size_t size) {
    (void)quillet::ProbeMediaBytes(size ? fuzz::Bytes(data, size) : QByteArray());

    fuzz::MemFile file(data, size);
    if (!file.ok())
        return;
    TFFDecoder probe;
    probe.SetReadTimeout(1000);
    if (!probe.OpenMedia(file.path()))
        return;
    TFileStreamInfo info;
    (void)probe.GetFileInfo(info);
    for (int i = 0; i < probe.StreamCount(); ++i) {
        TAudioStreamInfo audio;
        TVideoStreamInfo video;
        (void)probe.GetAudioInfo(i, audio);
        (void)probe.GetVideoInfo(i, video);
    }
    if (probe.FirstVideoStream() >= 0 && probe.DecodeVideoFrame()) {
        TBitmap24 bitmap;
        if (probe.FrameToBitmap(bitmap))
            fuzz::Check(bitmap.Stride >= bitmap.Width * 3 &&
                            bitmap.Bits.size() >= size_t(bitmap.Stride) * size_t(bitmap.Height),
                        "bitmap holds its rows");
    }
    probe.CloseMedia();
}

} // namespace
