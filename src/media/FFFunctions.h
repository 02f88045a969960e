#pragma once

#include "FFHeaders.h"

#include <bitset>

// The FFmpeg libraries the engine loads, in load order: each library comes after the ones it
// depends on, so that a library found in the library folder binds to the copies of its
// dependencies loaded from that same folder before it.
enum class TFFLibrary : int {
    avutil,
    swresample,
    swscale,
    avcodec,
    avformat,
    avfilter,
    avdevice,
};
constexpr int kFFLibraryCount = 7;

using TFFLibrarySet = std::bitset<kFFLibraryCount>;

constexpr int LibraryIndex(TFFLibrary lib) {
    return static_cast<int>(lib);
}

inline TFFLibrarySet LibrarySet(std::initializer_list<TFFLibrary> libs) {
    TFFLibrarySet set;
    for (TFFLibrary lib : libs)
        set.set(static_cast<size_t>(LibraryIndex(lib)));
    return set;
}

// Every library except avdevice: what the engine needs to probe and convert.
inline TFFLibrarySet RequiredLibraries() {
    return LibrarySet({TFFLibrary::avutil, TFFLibrary::swresample, TFFLibrary::swscale,
                       TFFLibrary::avcodec, TFFLibrary::avformat, TFFLibrary::avfilter});
}

// One pointer per entry of FFEntryPoints.inc, typed from FFmpeg's own declaration. A pointer
// is null while its library is not loaded (and for a missing OPTIONAL entry).
struct TFFFunctions {
#define REQUIRED(lib, name) decltype(&::name) name = nullptr;
#define OPTIONAL(lib, name) decltype(&::name) name = nullptr;
#include "FFEntryPoints.inc"
#undef REQUIRED
#undef OPTIONAL
};

// The process-wide table the engine calls FFmpeg through: FF.avformat_open_input(...).
// Written only by the loader (on the main thread, at start-up and at the end), read anywhere.
extern TFFFunctions FF;
