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
