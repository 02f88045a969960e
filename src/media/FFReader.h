#pragma once

#include "FFHeaders.h"

#include <atomic>
#include <string>

// Reads a local file for FFmpeg through an AVIOContext of our own. Unlike FFmpeg's file
// protocol it never blocks for good: a read that finds no data waits in short slices, gives
// up with AVERROR_EXIT once the owner is cancelled or the thread's interrupt entry says stop,
// and with AVERROR(ETIMEDOUT) once no byte has arrived for the stall timeout (a FIFO whose
// writer went silent, a hung device).
struct TReaderOptions {
    const std::atomic<bool>* Cancel = nullptr; // may be null
    int StallTimeoutMs = 10000;
};

// Opens path read-only and makes *pb read it. Returns 0 or a negative AVERROR code (for
// example AVERROR(ENOENT), AVERROR(EISDIR)).
int OpenMediaReader(const std::string& path, const TReaderOptions& options, AVIOContext** pb);

// Frees a context made by OpenMediaReader (and closes its file); *pb becomes null.
void CloseMediaReader(AVIOContext** pb);

// The bounds every input is opened with, by the probe and by encoder tasks alike.
// Probing reads at most this much of a file and this much of its playing time, so a
// hostile file cannot make it read or decode without end.
constexpr int64_t kInputProbeSize = 5 * 1000 * 1000;
constexpr int64_t kInputAnalyzeDuration = 5 * 1000 * 1000;
// Largest picture a decoder may allocate: a little over 8K video (8192 x 4608). Without a
// limit a 1 MB image that declares 16000 x 16000 pixels needs over a gigabyte to decode.
constexpr int64_t kInputMaxPixels = int64_t(8192) * 4608;

// Whether the context reads an image sequence, the one format allowed to open further
// files (its numbered pictures, in the same folder).
bool IsImageSequence(const AVFormatContext* ctx);

// Every input format except those that open further inputs past our own open callback (a
// concat list or an IMF composition opens its parts with a context of its own) or that run
// scripts. Built once, after the libraries are loaded.
const char* AllowedInputFormats();

// Adds the input limits to a demuxer's options: the file protocol only, the allowed
// formats, and the probing bounds.
void SetSafeInputOptions(AVDictionary** options);
