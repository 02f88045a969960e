#pragma once

// Copies streams of one or several opened inputs into a new file without re-encoding them:
// every packet is passed on as it is, into the container the caller chose. Used for the
// converter's "Same as source", for the copies of network playlists (FFRemux) and for the join
// of a playlist's picture and sound with a subtitle file of its own (HlsDownload).
//
// What the ffmpeg program does with "-c copy" holds here too: timestamps are moved so that the
// input's start time becomes 0 (with several inputs, which share one clock, the earliest start
// among them), a video stream starts at its first keyframe (the packets
// before it cannot be decoded), the muxer gets each stream's codec parameters, frame rates,
// aspect ratio, disposition, tags and side data (a rotation), and the source's codec tag when
// the container knows that tag for the codec.
//
// The output goes through the shared file writer: a temporary file in the folder, named only
// when complete, never over an existing file. CopyStreams runs on the calling thread and
// blocks until done; the progress callback runs on that thread and must only record and
// notify.

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

struct AVFormatContext;
struct AVOutputFormat;

namespace quillet {

// The streams a copy of a whole file keeps, in input order: every video (cover pictures
// included), audio and subtitle stream. Given the output's container, also the attached files
// (fonts) where it stores them (MKV), when they carry the name and type it needs, and the data
// streams whose codec it takes; without it, or where the container cannot hold them, they are
// left out (TrackChoice.h names them to the user).
std::vector<int> CopiedStreams(const AVFormatContext* input,
                               const AVOutputFormat* format = nullptr);

// Empty when the container can hold every video, audio and subtitle stream of these as it is;
// otherwise the reason for the first that does not fit, naming its codec and the container,
// e.g. "the audio codec pcm_s24le cannot be stored in MP4 without re-encoding". Attached files
// and data streams are not judged: CopiedStreams chose only those that fit.
QString StreamCopyMisfit(const AVFormatContext* input, const std::vector<int>& streams,
                         const AVOutputFormat* format);

// Gives the output (before its header) the input's chapters with their titles, their times
// moved as a copy moves the packets (the input's start becomes 0). False when out of memory.
bool CopyChapters(AVFormatContext* output, const AVFormatContext* input);

// The container's name as users know it ("MP4", "MKV", "WebM"), from the muxer.
QString ContainerName(const AVOutputFormat* format);

// A further input of a copy and the streams taken from it.
struct TStreamCopySource {
    AVFormatContext* Input = nullptr; // opened, stream information read
    std::vector<int> Streams;         // in output order
};

struct TStreamCopyRequest {
    AVFormatContext* Input = nullptr; // opened, stream information read
    std::vector<int> Streams;         // input streams to copy, in output order
    // Inputs copied into the same file after Input's streams, their timestamps on Input's clock
    // (a subtitle file timed to a video): packets of all inputs are written in time order.
    std::vector<TStreamCopySource> MoreInputs;
    const AVOutputFormat* Format = nullptr;
    QString Folder; // where the file goes
    QString Name;   // its name; a taken name gets the next free "name(n).ext"
    // Also the input's container tags and chapters, as the ffmpeg program copies them.
    bool CopyFileTags = false;
    const std::atomic<bool>* Stop = nullptr;
    // done and total (Input's duration) in microseconds (total -1 when unknown), bytes written so
    // far; at most five times a second, and once at the end.
    std::function<void(int64_t done, int64_t total, int64_t bytes)> Progress;
};

struct TStreamCopyResult {
    bool Ok = false;
    bool Stopped = false;
    QString SavedPath; // the claimed file
    QString Error;
    int64_t Bytes = 0;   // size of the saved file
    int64_t Packets = 0; // packets written
};

// Needs the media libraries loaded.
TStreamCopyResult CopyStreams(const TStreamCopyRequest& request);

} // namespace quillet
