/*
 * Turns a chosen format and preset into the option record the engine encodes with. Each format has
 * a table of preset rows; kTables groups these tables into video, device and audio classes, and
 * FindFormatPresets looks a table up by class and format number. BuildPresetOptions applies one
 * row with ApplyRow: text fields are copied by member pointer, numbers are copied as they stand,
 * the sound bit rate may come from the source, and the frame size may be capped by the source's
 * shorter side. The file builders then add the format's extension and a name that is unique in the
 * run, taken from a TOutputNameReserver. The overloads that take settings first probe the input
 * for its sound bit rate and picture size, and add the loudness option after the preset is
 * applied; join outputs get the same options but reserve their single name separately.
 */
#include "Presets.h"

#include "FFDecode.h"

#include <algorithm>
#include <cmath>

namespace quillet {

// Option text for the H.264 presets of MP4 rows 0, 1 and 3, of the iPod, iPhone, Apple TV, iPad
// and Android rows, and of kH264DeviceCommon. It holds one key=value pair per line, and every line
// ends in CRLF, the last one included. ApplyRow copies it into ExtOptions exactly as written.
const char* const kTextA = "flags=+loop\r\n"
                           "cmp=+chroma\r\n"
                           "deblockalpha=0\r\n"
                           "deblockbeta=0\r\n"
                           "crf=24\r\n"
                           "refs=1\r\n"
                           "coder=0\r\n"
                           "me_range=16\r\n"
                           "subq=5\r\n"
                           "partitions=+parti4x4+parti8x8+partp8x8\r\n"
                           "g=250\r\n"
                           "keyint_min=25\r\n"
                           "level=30\r\n"
                           "qmin=10\r\n"
                           "qmax=51\r\n"
                           "trellis=2\r\n"
                           "sc_threshold=40\r\n"
                           "i_qfactor=0.71\r\n";

// Option text for the PSP rows, for the PSP format's common row and for MP4 rows 5 to 8. Unlike
// kTextA, its last line ("level=21") has no CRLF, so AddLoudness has to insert a line break before
// it appends its own line.
const char* const kTextB = "flags=+loop\r\n"
                           "cmp=+chroma\r\n"
                           "partitions=+parti4x4+partp8x8+partb8x8\r\n"
                           "me_method=umh\r\n"
                           "subq=5\r\n"
                           "trellis=1\r\n"
                           "refs=2\r\n"
                           "bf=1\r\n"
                           "coder=1\r\n"
                           "me_range=16\r\n"
                           "g=300\r\n"
                           "keyint_min=25\r\n"
                           "sc_threshold=40\r\n"
                           "i_qfactor=0.71\r\n"
                           "bt=64k\r\n"
                           "maxrate=4M\r\n"
                           "bufsize=4M\r\n"
                           "rc_eq='blurCplx^(1-qComp)'\r\n"
                           "qcomp=0.6\r\n"
                           "qmin=10\r\n"
                           "qmax=51\r\n"
                           "qdiff=4\r\n"
                           "level=21";

namespace {

// Constant quality, one option text per encoder and level. libx264, libx265 and libsvtav1 take
// "crf"; libvpx-vp9 gives constant quality only with "crf" and the bit rate at 0, and runs with
// row multithreading at "good" quality, speed 4. SVT-AV1 runs at preset 8 (0 slowest to 13):
// at CRF 35 it gives the pictures of libaom-av1 at speed 6 and CRF 32 (the same SSIM within
// 0.001, a file a tenth smaller) for well under half the processor time. Every text asks for
// 8-bit 4:2:0 pictures, which hardware decoders and phones play, whatever the source's pixel
// format. libx265 writes its own log lines to the terminal unless told to keep to errors.
// The engine starts libx264 the way the device presets need it (no B-frames, CAVLC, no 8x8
// transform, no weighted P); these texts give x264 its own defaults back.
#define QUILLET_X264_DEFAULTS "\r\nbf=3\r\ncoder=1\r\n8x8dct=1\r\nweightp=2\r\npix_fmt=yuv420p"
// Adjacent string literals join at compile time, so this reads "crf=18" followed by the macro's
// lines. The macro starts with CRLF, which puts "bf=3" on a line of its own, and it ends without
// one. Used by MKV rows 1, 4 and 7.
const char* const kX264High = "crf=18" QUILLET_X264_DEFAULTS;
// The same text as kX264High with crf=23, used by MKV rows 2, 5 and 8.
const char* const kX264Normal = "crf=23" QUILLET_X264_DEFAULTS;
// The same text with crf=28, used by MKV rows 3, 6 and 9.
const char* const kX264Small = "crf=28" QUILLET_X264_DEFAULTS;
#undef QUILLET_X264_DEFAULTS
// Used by MKV rows 10, 13 and 16. The x265-params value is passed on as one option, whose own
// value is "log-level=error".
const char* const kX265High = "crf=22\r\npix_fmt=yuv420p\r\nx265-params=log-level=error";
// Used by MKV rows 11, 14 and 17 and by MP4 row 20.
const char* const kX265Normal = "crf=28\r\npix_fmt=yuv420p\r\nx265-params=log-level=error";
// Used by MKV rows 12, 15 and 18.
const char* const kX265Small = "crf=32\r\npix_fmt=yuv420p\r\nx265-params=log-level=error";
// The one AV1 text, shared by MP4 row 21, MKV row 19 and WebM row 3.
const char* const kAv1Normal = "crf=35\r\npreset=8\r\npix_fmt=yuv420p";
// WebM row 0. The three VP9 texts differ only in their crf value; b=0 stays in every one of them,
// because the constant-quality mode depends on it.
const char* const kVp9High =
    "crf=24\r\nb=0\r\ndeadline=good\r\ncpu-used=4\r\nrow-mt=1\r\npix_fmt=yuv420p";
// WebM row 1.
const char* const kVp9Normal =
    "crf=31\r\nb=0\r\ndeadline=good\r\ncpu-used=4\r\nrow-mt=1\r\npix_fmt=yuv420p";
// WebM row 2.
const char* const kVp9Small =
    "crf=37\r\nb=0\r\ndeadline=good\r\ncpu-used=4\r\nrow-mt=1\r\npix_fmt=yuv420p";

// "Same as source": every kept stream's packets are copied into the new container as they
// are (see IsStreamCopy).
constexpr TPresetRow kStreamCopyRow{.videoCodec = kStreamCopyCodec, .audioCodec = kStreamCopyCodec};

// One table per format, in catalogue order; the row number is the preset index. MPEG's
// target rows (TargetType 3 DVD, 2 SVCD, 1 VCD; TargetNorm 2 NTSC, 1 PAL) name no codec:
// the target chooses codecs, size and rates, and the encoder ignores bit rates with a
// target. Odd-looking values (FLV 4 "276x144", WMV 15 196000, WAV 4 44000 Hz, AAC 22500 Hz,
// M4A 44800 Hz) are the presets' values and are used as written.
// clang-format off
const TPresetRow kAVIRows[] = {
    /*  0 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .frameSize = "1280x720", .aspectRatio = "16:9", .videoBitrate = 4500000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 192000},
    /*  1 */ {.videoCodec = "libx264", .videoPreset = "libx264-default", .frameSize = "1920x1080", .aspectRatio = "16:9", .videoBitrate = 4200000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 256000},
    /*  2 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .videoBitrate = 2500000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 256000},
    /*  3 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .videoBitrate = 1500000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 192000},
    /*  4 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .videoBitrate = 768000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 96000},
    /*  5 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .frameSize = "720x540", .videoBitrate = 2500000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 256000},
    /*  6 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .frameSize = "512x384", .videoBitrate = 1500000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 192000},
    /*  7 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .frameSize = "320x240", .videoBitrate = 768000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 96000},
    /*  8 */ {.videoCodec = "libx264", .videoPreset = "libx264-default", .videoBitrate = 1200000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 192000},
    /*  9 */ {.videoCodec = "libx264", .videoPreset = "libx264-default", .videoBitrate = 768000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 96000},
    /* 10 */ {.videoCodec = "mpeg4", .videoTag = "FMP4", .frameSize = "320x240", .videoBitrate = 460000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 96000},
    /* 11 */ {.videoCodec = "mpeg4", .videoTag = "FMP4", .frameSize = "240x180", .videoBitrate = 324000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 96000},
    /* 12 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .videoBitrate = 1600000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 192000},
    /* 13 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .frameSize = "480x272", .videoBitrate = 760000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /* 14 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .frameSize = "720x480", .videoBitrate = 1400000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 192000},
    /* 15 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .frameSize = "640x480", .videoBitrate = 1000000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 192000},
    /* 16 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .frameSize = "320x240", .videoBitrate = 600000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /* 17 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .frameSize = "720x480", .frameRate = "30", .videoBitrate = 1200000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 705000},
    /* 18 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .frameSize = "320x240", .frameRate = "15", .videoBitrate = 224000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 96000},
    /* 19 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .frameSize = "320x240", .frameRate = "15", .videoBitrate = 460000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 96000},
    /* 20 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .frameSize = "160x120", .frameRate = "15", .videoBitrate = 480000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /* 21 */ {.videoCodec = "mjpeg", .frameSize = "640x480", .videoBitrate = 4096000, .audioCodec = "pcm_s16le", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 1411000},
    /* 22 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .frameSize = "640x480", .frameRate = "25", .videoBitrate = 1500000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /* 23 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .frameSize = "320x240", .frameRate = "30", .videoBitrate = 768000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 96000},
    /* 24 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .frameSize = "640x480", .frameRate = "30", .videoBitrate = 2000000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /* 25 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .frameSize = "320x240", .videoBitrate = 2700000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /* 26 */ {.videoCodec = "mpeg4", .videoTag = "XVID", .frameSize = "320x240", .frameRate = "25", .videoBitrate = 1000000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /* 27 */ {.videoCodec = "mpeg4", .videoTag = "DIVX", .videoBitrate = 1200000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 192000},
    /* 28 */ {.videoCodec = "rawvideo", .audioCodec = "pcm_s16le", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 1411000},
};
// MP4 rows. Rows 0 to 18 carry fixed sizes and rates for players and devices, and rows 5 to 8
// switch the container to "psp". Row 19 copies the streams, row 20 encodes HEVC with the hvc1 tag,
// and row 21 encodes AV1. KeepsAllTracks lists rows 14, 15, 16, 19, 20 and 21 by index, so
// inserting or moving a row here also means changing that list.
const TPresetRow kMP4Rows[] = {
    /*  0 */ {.videoCodec = "libx264", .frameSize = "320x240", .frameRate = "30", .videoBitrate = 640000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextA},
    /*  1 */ {.videoCodec = "libx264", .frameSize = "640x480", .frameRate = "30", .videoBitrate = 640000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextA},
    /*  2 */ {.videoCodec = "mpeg4", .frameSize = "320x240", .frameRate = "30", .videoBitrate = 600000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /*  3 */ {.videoCodec = "libx264", .frameSize = "640x420", .frameRate = "30", .videoBitrate = 640000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextA},
    /*  4 */ {.videoCodec = "libx264", .videoPreset = "libx264-default", .frameSize = "848x480", .frameRate = "30000/1001", .aspectRatio = "16:9", .videoBitrate = 2600000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 256000},
    /*  5 */ {.fileFormat = "psp", .videoCodec = "libx264", .frameSize = "848x480", .frameRate = "30000/1001", .aspectRatio = "16:9", .videoBitrate = 2600000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 256000, .optionText = kTextB},
    /*  6 */ {.fileFormat = "psp", .videoCodec = "libx264", .frameSize = "848x480", .frameRate = "30000/1001", .aspectRatio = "16:9", .videoBitrate = 2600000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 768000, .optionText = kTextB},
    /*  7 */ {.fileFormat = "psp", .videoCodec = "libx264", .frameSize = "368x208", .frameRate = "30000/1001", .aspectRatio = "16:9", .videoBitrate = 520000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 128000, .optionText = kTextB},
    /*  8 */ {.fileFormat = "psp", .videoCodec = "libx264", .frameSize = "480x272", .frameRate = "30000/1001", .aspectRatio = "16:9", .videoBitrate = 720000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 128000, .optionText = kTextB},
    /*  9 */ {.videoCodec = "mpeg4", .frameSize = "640x480", .videoBitrate = 1200000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 24000, .audioBitrate = 96000},
    /* 10 */ {.videoCodec = "mpeg4", .frameSize = "320x240", .videoBitrate = 640000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 22050, .audioBitrate = 64000},
    /* 11 */ {.videoCodec = "mpeg4", .frameSize = "720x480", .videoBitrate = 1200000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 96000},
    /* 12 */ {.videoCodec = "mpeg4", .frameSize = "176x144", .frameRate = "15", .videoBitrate = 120000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 96000},
    /* 13 */ {.videoCodec = "mpeg4", .frameSize = "128x96", .frameRate = "12", .videoBitrate = 56000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 22050, .audioBitrate = 56000},
    /* 14 */ {.videoCodec = "mpeg4", .frameRate = "25", .videoBitrate = 2500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 256000},
    /* 15 */ {.videoCodec = "mpeg4", .frameRate = "25", .videoBitrate = 1200000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 192000},
    /* 16 */ {.videoCodec = "mpeg4", .frameRate = "25", .videoBitrate = 700000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 128000},
    /* 17 */ {.videoCodec = "mpeg4", .frameSize = "640x480", .frameRate = "24", .videoBitrate = 1500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 128000},
    /* 18 */ {.videoCodec = "mpeg4", .frameSize = "320x240", .frameRate = "30", .videoBitrate = 768000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 96000},
    /* 19 */ kStreamCopyRow,
    /* 20 */ {.videoCodec = "libx265", .videoTag = "hvc1", .audioCodec = "aac", .audioBitrate = 160000, .optionText = kX265Normal},
    /* 21 */ {.videoCodec = "libsvtav1", .audioCodec = "aac", .audioBitrate = 160000, .optionText = kAv1Normal},
};
// FLV rows. Rows 2 to 4 name no codec and no row names an audio codec, so those fields keep the
// record's defaults.
const TPresetRow kFLVRows[] = {
    /*  0 */ {.videoCodec = "libx264", .videoPreset = "libx264-default", .videoBitrate = 1200000, .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 160000},
    /*  1 */ {.videoCodec = "libx264", .videoPreset = "libx264-default", .frameRate = "20", .videoBitrate = 930000, .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 160000},
    /*  2 */ {.frameSize = "352x288", .frameRate = "15", .videoBitrate = 780000, .audioChannels = 2, .audioSampleRate = 22050, .audioBitrate = 64000},
    /*  3 */ {.frameSize = "320x240", .frameRate = "15", .videoBitrate = 640000, .audioChannels = 2, .audioSampleRate = 11025, .audioBitrate = 48000},
    /*  4 */ {.frameSize = "276x144", .frameRate = "15", .videoBitrate = 480000, .audioChannels = 1, .audioSampleRate = 11025, .audioBitrate = 24000},
};
// SWF rows. No row names a codec, so the codecs keep the record's defaults and only the sizes,
// rates and sound settings are set.
const TPresetRow kSWFRows[] = {
    /*  0 */ {.frameRate = "25", .videoBitrate = 1200000, .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 160000},
    /*  1 */ {.frameRate = "25", .videoBitrate = 920000, .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 112000},
    /*  2 */ {.frameSize = "352x288", .frameRate = "15", .videoBitrate = 780000, .audioChannels = 2, .audioSampleRate = 22050, .audioBitrate = 64000},
    /*  3 */ {.frameSize = "320x240", .frameRate = "25", .videoBitrate = 640000, .audioChannels = 2, .audioSampleRate = 11025, .audioBitrate = 48000},
    /*  4 */ {.frameSize = "176x144", .frameRate = "15", .videoBitrate = 480000, .audioChannels = 1, .audioSampleRate = 11025, .audioBitrate = 24000},
};
// MPEG rows. Rows 0 and 4 to 9 set the maximum and minimum rate equal to the bit rate and add a
// buffer size; row 1 gives only a bit rate. Rows 2, 3 and 10 to 13 are the target rows described
// above.
const TPresetRow kMPEGRows[] = {
    /*  0 */ {.videoCodec = "mpeg2video", .frameSize = "1920x1080", .frameRate = "30000/1001", .aspectRatio = "4:3", .videoBitrate = 15000000, .videoMaxRate = 15000000, .videoMinRate = 15000000, .videoBufSize = 6881000, .audioCodec = "mp2", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 224000},
    /*  1 */ {.videoCodec = "mpeg2video", .frameSize = "1280x720", .frameRate = "30000/1001", .aspectRatio = "4:3", .videoBitrate = 9000000, .audioCodec = "mp2", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 224000},
    /*  2 */ {.targetType = 3, .targetNorm = 2, .frameRate = "30000/1001", .aspectRatio = "4:3", .videoBitrate = 4000000, .audioCodec = "mp2", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 224000},
    /*  3 */ {.targetType = 3, .targetNorm = 1, .frameRate = "25", .aspectRatio = "4:3", .videoBitrate = 4000000, .audioCodec = "mp2", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 224000},
    /*  4 */ {.videoCodec = "mpeg1video", .frameRate = "30000/1001", .videoBitrate = 4000000, .videoMaxRate = 4000000, .videoMinRate = 4000000, .videoBufSize = 1835000, .audioCodec = "mp2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 224000},
    /*  5 */ {.videoCodec = "mpeg2video", .frameRate = "30000/1001", .videoBitrate = 4000000, .videoMaxRate = 4000000, .videoMinRate = 4000000, .videoBufSize = 1835000, .audioCodec = "mp2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 224000},
    /*  6 */ {.videoCodec = "mpeg1video", .frameSize = "720x480", .frameRate = "30000/1001", .videoBitrate = 1150000, .videoMaxRate = 1150000, .videoMinRate = 1150000, .videoBufSize = 527000, .audioCodec = "mp2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /*  7 */ {.videoCodec = "mpeg1video", .frameSize = "720x480", .frameRate = "30000/1001", .videoBitrate = 860000, .videoMaxRate = 860000, .videoMinRate = 860000, .videoBufSize = 394000, .audioCodec = "mp2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /*  8 */ {.videoCodec = "mpeg1video", .frameSize = "320x240", .frameRate = "30000/1001", .videoBitrate = 780000, .videoMaxRate = 780000, .videoMinRate = 780000, .videoBufSize = 357000, .audioCodec = "mp2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 112000},
    /*  9 */ {.videoCodec = "mpeg1video", .frameSize = "720x480", .frameRate = "30", .videoBitrate = 2000000, .videoMaxRate = 2000000, .videoMinRate = 2000000, .videoBufSize = 917000, .audioCodec = "mp2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 192000},
    /* 10 */ {.targetType = 2, .targetNorm = 2, .frameRate = "30000/1001", .aspectRatio = "4:3", .videoBitrate = 2376000, .audioCodec = "mp2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 224000},
    /* 11 */ {.targetType = 2, .targetNorm = 1, .frameRate = "25", .aspectRatio = "4:3", .videoBitrate = 2376000, .audioCodec = "mp2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 224000},
    /* 12 */ {.targetType = 1, .targetNorm = 2, .frameRate = "30000/1001", .aspectRatio = "4:3", .videoBitrate = 1150000, .audioCodec = "mp2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 224000},
    /* 13 */ {.targetType = 1, .targetNorm = 1, .frameRate = "25", .aspectRatio = "4:3", .videoBitrate = 1150000, .audioCodec = "mp2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 224000},
};
// RM rows. They give only a video codec and a bit rate, so every sound field, and the frame size
// and rate, keep the record's defaults.
const TPresetRow kRMRows[] = {
    /*  0 */ {.videoCodec = "rv20", .videoBitrate = 1024000},
    /*  1 */ {.videoCodec = "rv20", .videoBitrate = 750000},
    /*  2 */ {.videoCodec = "rv20", .videoBitrate = 512000},
    /*  3 */ {.videoCodec = "rv20", .videoBitrate = 256000},
    /*  4 */ {.videoCodec = "rv20", .videoBitrate = 128000},
};
// WMV rows. Every row uses wmv2 with wmav2 and differs only in size, rate and bit rates.
const TPresetRow kWMVRows[] = {
    /*  0 */ {.videoCodec = "wmv2", .frameSize = "1920x1080", .frameRate = "30000/1001", .videoBitrate = 9000000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 384000},
    /*  1 */ {.videoCodec = "wmv2", .frameSize = "1280x720", .frameRate = "30000/1001", .videoBitrate = 7000000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 384000},
    /*  2 */ {.videoCodec = "wmv2", .frameSize = "320x240", .frameRate = "25", .videoBitrate = 1112000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 192000},
    /*  3 */ {.videoCodec = "wmv2", .frameSize = "320x240", .frameRate = "25", .videoBitrate = 568000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /*  4 */ {.videoCodec = "wmv2", .frameSize = "192x144", .frameRate = "20", .videoBitrate = 176000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 32000, .audioBitrate = 48000},
    /*  5 */ {.videoCodec = "wmv2", .frameSize = "352x288", .frameRate = "25", .videoBitrate = 920000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /*  6 */ {.videoCodec = "wmv2", .frameSize = "320x240", .frameRate = "25", .videoBitrate = 600000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /*  7 */ {.videoCodec = "wmv2", .frameSize = "352x288", .frameRate = "25", .videoBitrate = 400000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 96000},
    /*  8 */ {.videoCodec = "wmv2", .frameSize = "480x272", .frameRate = "25", .videoBitrate = 700000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 192000},
    /*  9 */ {.videoCodec = "wmv2", .frameSize = "320x240", .frameRate = "25", .videoBitrate = 720000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /* 10 */ {.videoCodec = "wmv2", .frameSize = "320x240", .frameRate = "25", .videoBitrate = 480000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /* 11 */ {.videoCodec = "wmv2", .frameSize = "352x288", .frameRate = "24", .videoBitrate = 768000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /* 12 */ {.videoCodec = "wmv2", .frameSize = "320x240", .frameRate = "30", .videoBitrate = 768000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 128000},
    /* 13 */ {.videoCodec = "wmv2", .frameSize = "320x240", .frameRate = "25", .videoBitrate = 380000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /* 14 */ {.videoCodec = "wmv2", .frameSize = "320x240", .frameRate = "25", .videoBitrate = 220000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 96000},
    /* 15 */ {.videoCodec = "wmv2", .frameSize = "320x240", .frameRate = "25", .videoBitrate = 2500000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 196000},
    /* 16 */ {.videoCodec = "wmv2", .frameSize = "320x240", .frameRate = "25", .videoBitrate = 720000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /* 17 */ {.videoCodec = "wmv2", .frameSize = "320x240", .frameRate = "25", .videoBitrate = 480000, .audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 96000},
};
// MOV rows. Rows 0 to 2 use H.264, row 3 Motion JPEG, rows 4 and 6 H.263, rows 5 and 7 MPEG-4, and
// rows 8 and 9 SVQ1. KeepsAllTracks keeps every track for rows 1 to 9, but not for row 0.
const TPresetRow kMOVRows[] = {
    /*  0 */ {.videoCodec = "libx264", .videoPreset = "libx264-default", .videoBitrate = 1200000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 320000},
    /*  1 */ {.videoCodec = "libx264", .videoPreset = "libx264-default", .frameSize = "848x480", .videoBitrate = 1200000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 320000},
    /*  2 */ {.videoCodec = "libx264", .videoPreset = "libx264-default", .frameSize = "720x576", .videoBitrate = 1200000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 320000},
    /*  3 */ {.videoCodec = "mjpeg", .videoBitrate = 16384000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 256000},
    /*  4 */ {.videoCodec = "h263", .frameSize = "352x288", .videoBitrate = 6144000, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /*  5 */ {.videoCodec = "mpeg4", .videoBitrate = 921600, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 192000},
    /*  6 */ {.videoCodec = "h263", .frameSize = "176x144", .videoBitrate = 4014080, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /*  7 */ {.videoCodec = "mpeg4", .videoBitrate = 614400, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 96000},
    /*  8 */ {.videoCodec = "svq1", .videoBitrate = 921600, .audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 96000},
    /*  9 */ {.videoCodec = "svq1", .videoBitrate = 921600, .audioCodec = "adpcm_ima_qt", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 352000},
};
// 3GP rows. Rows 0, 2, 3 and 4 name no audio codec and use mono sound at 8000 Hz; row 1 uses
// libfaac at 32000 Hz.
const TPresetRow kF3GPRows[] = {
    /*  0 */ {.videoCodec = "h263", .frameSize = "176x144", .frameRate = "12", .videoBitrate = 240000, .audioChannels = 1, .audioSampleRate = 8000, .audioBitrate = 12200},
    /*  1 */ {.videoCodec = "mpeg4", .frameSize = "176x144", .frameRate = "15", .videoBitrate = 104000, .audioCodec = "libfaac", .audioChannels = 1, .audioSampleRate = 32000, .audioBitrate = 64000},
    /*  2 */ {.videoCodec = "mpeg4", .frameSize = "176x144", .frameRate = "12", .videoBitrate = 64000, .audioChannels = 1, .audioSampleRate = 8000, .audioBitrate = 12200},
    /*  3 */ {.videoCodec = "h263", .frameSize = "128x96", .frameRate = "10", .videoBitrate = 140000, .audioChannels = 1, .audioSampleRate = 8000, .audioBitrate = 10200},
    /*  4 */ {.videoCodec = "mpeg4", .frameSize = "128x96", .frameRate = "10", .videoBitrate = 44000, .audioChannels = 1, .audioSampleRate = 8000, .audioBitrate = 6700},
};
// MKV rows. After the stream-copy row 0, the index runs codec by codec, then cap by cap (none,
// 1080, 720), then quality by quality (High, Normal, Small). The index is 1 + 9 × codec + 3 × cap
// + quality, so x264 capped at 720 at Normal quality is 1 + 0 + 6 + 1 = row 8, and the x265 rows
// start at 10. Row 19 is AV1 with Opus.
const TPresetRow kMKVRows[] = {
    /*  0 */ kStreamCopyRow,
    /*  1 */ {.videoCodec = "libx264", .audioCodec = "aac", .audioBitrate = 192000, .optionText = kX264High},
    /*  2 */ {.videoCodec = "libx264", .audioCodec = "aac", .audioBitrate = 160000, .optionText = kX264Normal},
    /*  3 */ {.videoCodec = "libx264", .audioCodec = "aac", .audioBitrate = 128000, .optionText = kX264Small},
    /*  4 */ {.videoCodec = "libx264", .shortSideCap = 1080, .audioCodec = "aac", .audioBitrate = 192000, .optionText = kX264High},
    /*  5 */ {.videoCodec = "libx264", .shortSideCap = 1080, .audioCodec = "aac", .audioBitrate = 160000, .optionText = kX264Normal},
    /*  6 */ {.videoCodec = "libx264", .shortSideCap = 1080, .audioCodec = "aac", .audioBitrate = 128000, .optionText = kX264Small},
    /*  7 */ {.videoCodec = "libx264", .shortSideCap = 720, .audioCodec = "aac", .audioBitrate = 192000, .optionText = kX264High},
    /*  8 */ {.videoCodec = "libx264", .shortSideCap = 720, .audioCodec = "aac", .audioBitrate = 160000, .optionText = kX264Normal},
    /*  9 */ {.videoCodec = "libx264", .shortSideCap = 720, .audioCodec = "aac", .audioBitrate = 128000, .optionText = kX264Small},
    /* 10 */ {.videoCodec = "libx265", .audioCodec = "aac", .audioBitrate = 192000, .optionText = kX265High},
    /* 11 */ {.videoCodec = "libx265", .audioCodec = "aac", .audioBitrate = 160000, .optionText = kX265Normal},
    /* 12 */ {.videoCodec = "libx265", .audioCodec = "aac", .audioBitrate = 128000, .optionText = kX265Small},
    /* 13 */ {.videoCodec = "libx265", .shortSideCap = 1080, .audioCodec = "aac", .audioBitrate = 192000, .optionText = kX265High},
    /* 14 */ {.videoCodec = "libx265", .shortSideCap = 1080, .audioCodec = "aac", .audioBitrate = 160000, .optionText = kX265Normal},
    /* 15 */ {.videoCodec = "libx265", .shortSideCap = 1080, .audioCodec = "aac", .audioBitrate = 128000, .optionText = kX265Small},
    /* 16 */ {.videoCodec = "libx265", .shortSideCap = 720, .audioCodec = "aac", .audioBitrate = 192000, .optionText = kX265High},
    /* 17 */ {.videoCodec = "libx265", .shortSideCap = 720, .audioCodec = "aac", .audioBitrate = 160000, .optionText = kX265Normal},
    /* 18 */ {.videoCodec = "libx265", .shortSideCap = 720, .audioCodec = "aac", .audioBitrate = 128000, .optionText = kX265Small},
    /* 19 */ {.videoCodec = "libsvtav1", .audioCodec = "libopus", .audioSampleRate = 48000, .audioBitrate = 128000, .optionText = kAv1Normal},
};
// WebM rows. Three VP9 qualities, each with a lower Opus bit rate than the one before, then AV1 in
// row 3; every row sets Opus to 48000 Hz.
const TPresetRow kWebMRows[] = {
    /*  0 */ {.videoCodec = "libvpx-vp9", .audioCodec = "libopus", .audioSampleRate = 48000, .audioBitrate = 160000, .optionText = kVp9High},
    /*  1 */ {.videoCodec = "libvpx-vp9", .audioCodec = "libopus", .audioSampleRate = 48000, .audioBitrate = 128000, .optionText = kVp9Normal},
    /*  2 */ {.videoCodec = "libvpx-vp9", .audioCodec = "libopus", .audioSampleRate = 48000, .audioBitrate = 96000, .optionText = kVp9Small},
    /*  3 */ {.videoCodec = "libsvtav1", .audioCodec = "libopus", .audioSampleRate = 48000, .audioBitrate = 128000, .optionText = kAv1Normal},
};
// iPod rows. All of them use H.264 with kTextA and differ in picture size, frame rate and bit
// rates.
const TPresetRow kiPodRows[] = {
    /*  0 */ {.videoCodec = "libx264", .frameSize = "640x480", .frameRate = "30", .videoBitrate = 2500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 160000, .optionText = kTextA},
    /*  1 */ {.videoCodec = "libx264", .frameSize = "480x320", .frameRate = "30", .videoBitrate = 2500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 160000, .optionText = kTextA},
    /*  2 */ {.videoCodec = "libx264", .frameSize = "480x320", .frameRate = "24", .videoBitrate = 1300000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextA},
    /*  3 */ {.videoCodec = "libx264", .frameSize = "320x240", .frameRate = "15", .videoBitrate = 500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextA},
    /*  4 */ {.videoCodec = "libx264", .frameSize = "320x240", .frameRate = "30", .videoBitrate = 2500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 160000, .optionText = kTextA},
    /*  5 */ {.videoCodec = "libx264", .frameSize = "320x240", .frameRate = "24", .videoBitrate = 1000000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextA},
    /*  6 */ {.videoCodec = "libx264", .frameSize = "320x240", .frameRate = "15", .videoBitrate = 500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextA},
    /*  7 */ {.videoCodec = "libx264", .frameSize = "320x240", .frameRate = "30", .videoBitrate = 2500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 160000, .optionText = kTextA},
    /*  8 */ {.videoCodec = "libx264", .frameSize = "320x240", .frameRate = "24", .videoBitrate = 1000000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextA},
    /*  9 */ {.videoCodec = "libx264", .frameSize = "320x240", .frameRate = "15", .videoBitrate = 500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextA},
};
// iPhone rows. These are the same three settings as the iPad and Android rows.
const TPresetRow kiPhoneRows[] = {
    /*  0 */ {.videoCodec = "libx264", .frameSize = "640x480", .frameRate = "30", .videoBitrate = 2500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 160000, .optionText = kTextA},
    /*  1 */ {.videoCodec = "libx264", .frameSize = "480x320", .frameRate = "30", .videoBitrate = 1300000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextA},
    /*  2 */ {.videoCodec = "libx264", .frameSize = "320x240", .frameRate = "15", .videoBitrate = 500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextA},
};
// Apple TV rows. All three run at 24 frames per second and step down in size and bit rate.
const TPresetRow kAppleTVRows[] = {
    /*  0 */ {.videoCodec = "libx264", .frameSize = "640x480", .frameRate = "24", .videoBitrate = 5000000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 160000, .optionText = kTextA},
    /*  1 */ {.videoCodec = "libx264", .frameSize = "720x540", .frameRate = "24", .videoBitrate = 2000000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextA},
    /*  2 */ {.videoCodec = "libx264", .frameSize = "480x360", .frameRate = "24", .videoBitrate = 1000000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextA},
};
// PSP rows. Every row writes the "psp" container with kTextB.
const TPresetRow kPSPRows[] = {
    /*  0 */ {.fileFormat = "psp", .videoCodec = "libx264", .frameSize = "480x272", .frameRate = "30", .videoBitrate = 1500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 160000, .optionText = kTextB},
    /*  1 */ {.fileFormat = "psp", .videoCodec = "libx264", .frameSize = "368x208", .frameRate = "24", .videoBitrate = 1000000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextB},
    /*  2 */ {.fileFormat = "psp", .videoCodec = "libx264", .frameSize = "368x208", .frameRate = "15", .videoBitrate = 500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextB},
};
// BlackBerry rows. These use the libx264-default preset instead of an option text, and the
// format's common row is empty.
const TPresetRow kBlackBerryRows[] = {
    /*  0 */ {.videoCodec = "libx264", .videoPreset = "libx264-default", .frameSize = "640x480", .frameRate = "30", .videoBitrate = 2500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 160000},
    /*  1 */ {.videoCodec = "libx264", .videoPreset = "libx264-default", .frameSize = "480x320", .frameRate = "30", .videoBitrate = 1300000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /*  2 */ {.videoCodec = "libx264", .videoPreset = "libx264-default", .frameSize = "320x240", .frameRate = "15", .videoBitrate = 500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
};
// Mobile phone rows. They use MPEG-4 video with libfaac sound, and the format's common row is
// empty.
const TPresetRow kMobilePhoneRows[] = {
    /*  0 */ {.videoCodec = "mpeg4", .frameSize = "320x240", .frameRate = "15", .videoBitrate = 600000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 192000},
    /*  1 */ {.videoCodec = "mpeg4", .frameSize = "176x144", .frameRate = "15", .videoBitrate = 256000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /*  2 */ {.videoCodec = "mpeg4", .frameSize = "176x144", .frameRate = "12", .videoBitrate = 146000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 32000, .audioBitrate = 96000},
    /*  3 */ {.videoCodec = "mpeg4", .frameSize = "128x96", .frameRate = "10", .videoBitrate = 119000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 22050, .audioBitrate = 64000},
};
// iPad rows. They are identical to the iPhone and Android rows.
const TPresetRow kiPadRows[] = {
    /*  0 */ {.videoCodec = "libx264", .frameSize = "640x480", .frameRate = "30", .videoBitrate = 2500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 160000, .optionText = kTextA},
    /*  1 */ {.videoCodec = "libx264", .frameSize = "480x320", .frameRate = "30", .videoBitrate = 1300000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextA},
    /*  2 */ {.videoCodec = "libx264", .frameSize = "320x240", .frameRate = "15", .videoBitrate = 500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextA},
};
// Android rows. They are identical to the iPhone and iPad rows.
const TPresetRow kAndroidRows[] = {
    /*  0 */ {.videoCodec = "libx264", .frameSize = "640x480", .frameRate = "30", .videoBitrate = 2500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 160000, .optionText = kTextA},
    /*  1 */ {.videoCodec = "libx264", .frameSize = "480x320", .frameRate = "30", .videoBitrate = 1300000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextA},
    /*  2 */ {.videoCodec = "libx264", .frameSize = "320x240", .frameRate = "15", .videoBitrate = 500000, .audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000, .optionText = kTextA},
};
// WAV rows. Only the PCM sample format, the channels and the rate are given; no row sets a bit
// rate.
const TPresetRow kWAVRows[] = {
    /*  0 */ {.audioCodec = "pcm_s16le", .audioChannels = 1, .audioSampleRate = 11025},
    /*  1 */ {.audioCodec = "pcm_s16le", .audioChannels = 1, .audioSampleRate = 22050},
    /*  2 */ {.audioCodec = "pcm_s24le", .audioChannels = 2, .audioSampleRate = 22050},
    /*  3 */ {.audioCodec = "pcm_s32le", .audioChannels = 2, .audioSampleRate = 48000},
    /*  4 */ {.audioCodec = "pcm_s16le", .audioChannels = 2, .audioSampleRate = 44000},
};
// MP3 rows. Every row is stereo libmp3lame; only the rate and the bit rate change.
const TPresetRow kMP3Rows[] = {
    /*  0 */ {.audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 112000},
    /*  1 */ {.audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 128000},
    /*  2 */ {.audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 256000},
    /*  3 */ {.audioCodec = "libmp3lame", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 320000},
};
// WMA rows. Rows 2 and 3 are equal. Row 4 takes its bit rate from the source through kFromSource:
// with a 160000 source it gets 160000, and with an unknown source it gets -1.
const TPresetRow kWMARows[] = {
    /*  0 */ {.audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 192000},
    /*  1 */ {.audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 96000},
    /*  2 */ {.audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /*  3 */ {.audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 128000},
    /*  4 */ {.audioCodec = "wmav2", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = kFromSource},
};
// OGG rows. They set Theora video and Vorbis sound, with the sound quality given as an option text
// rather than a bit rate.
const TPresetRow kOGGRows[] = {
    /*  0 */ {.videoCodec = "libtheora", .audioCodec = "libvorbis", .audioSampleRate = 11025, .optionText = "aq=4.97"},
    /*  1 */ {.videoCodec = "libtheora", .audioCodec = "libvorbis", .audioSampleRate = 22050, .optionText = "aq=4.97"},
    /*  2 */ {.videoCodec = "libtheora", .audioCodec = "libvorbis", .audioSampleRate = 22050, .optionText = "aq=4.97"},
    /*  3 */ {.videoCodec = "libtheora", .audioCodec = "libvorbis", .audioSampleRate = 44100, .optionText = "aq=4.97"},
    /*  4 */ {.videoCodec = "libtheora", .audioCodec = "libvorbis", .audioSampleRate = 48000, .optionText = "aq=8.05"},
};
// AAC rows. Every row uses libfaac; rows 0 and 1 are mono and rows 2 to 4 stereo.
const TPresetRow kAACRows[] = {
    /*  0 */ {.audioCodec = "libfaac", .audioChannels = 1, .audioSampleRate = 16000, .audioBitrate = 96000},
    /*  1 */ {.audioCodec = "libfaac", .audioChannels = 1, .audioSampleRate = 22500, .audioBitrate = 112000},
    /*  2 */ {.audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 22500, .audioBitrate = 224000},
    /*  3 */ {.audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 256000},
    /*  4 */ {.audioCodec = "libfaac", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 256000},
};
// M4A rows. No codec is named, so the codec stays at the record's default.
const TPresetRow kM4ARows[] = {
    /*  0 */ {.audioChannels = 2, .audioSampleRate = 44100, .audioBitrate = 96000},
    /*  1 */ {.audioChannels = 2, .audioSampleRate = 44800, .audioBitrate = 256000},
};
// FLAC rows. The row index equals the compression level, from 0 to 8.
const TPresetRow kFLACRows[] = {
    /*  0 */ {.audioCodec = "flac", .optionText = "compression_level=0"},
    /*  1 */ {.audioCodec = "flac", .optionText = "compression_level=1"},
    /*  2 */ {.audioCodec = "flac", .optionText = "compression_level=2"},
    /*  3 */ {.audioCodec = "flac", .optionText = "compression_level=3"},
    /*  4 */ {.audioCodec = "flac", .optionText = "compression_level=4"},
    /*  5 */ {.audioCodec = "flac", .optionText = "compression_level=5"},
    /*  6 */ {.audioCodec = "flac", .optionText = "compression_level=6"},
    /*  7 */ {.audioCodec = "flac", .optionText = "compression_level=7"},
    /*  8 */ {.audioCodec = "flac", .optionText = "compression_level=8"},
};
// MP2 rows. No codec is named; all three rows run at 22050 Hz.
const TPresetRow kMP2Rows[] = {
    /*  0 */ {.audioChannels = 1, .audioSampleRate = 22050, .audioBitrate = 96000},
    /*  1 */ {.audioChannels = 1, .audioSampleRate = 22050, .audioBitrate = 112000},
    /*  2 */ {.audioChannels = 2, .audioSampleRate = 22050, .audioBitrate = 128000},
};
// Opus rows. All are stereo at 48000 Hz; only the bit rate changes.
const TPresetRow kOpusRows[] = {
    /*  0 */ {.audioCodec = "libopus", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 64000},
    /*  1 */ {.audioCodec = "libopus", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 96000},
    /*  2 */ {.audioCodec = "libopus", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 128000},
    /*  3 */ {.audioCodec = "libopus", .audioChannels = 2, .audioSampleRate = 48000, .audioBitrate = 160000},
};
// clang-format on

// What a format applies to every preset, and so also when no preset is chosen.
const TPresetRow kH264DeviceCommon{
    .videoCodec = "libx264", .audioCodec = "libfaac", .optionText = kTextA};

// The video formats in catalogue order, which has to match the format numbers, because
// FindFormatPresets indexes this array directly. Only WebM has a common row, and that row sets
// just the Opus sound codec.
const TFormatPresets kVideoPresets[] = {
    {{}, kAVIRows}, {{}, kMP4Rows}, {{}, kFLVRows}, {{}, kSWFRows},  {{}, kMPEGRows},
    {{}, kRMRows},  {{}, kWMVRows}, {{}, kMOVRows}, {{}, kF3GPRows}, {{}, kMKVRows},
    {{.audioCodec = "libopus"}, kWebMRows},
};

// The device formats in catalogue order. The iPod, iPhone, Apple TV, iPad and Android formats
// share kH264DeviceCommon; the PSP format has its own common row with the "psp" container and
// kTextB; BlackBerry and mobile phone have empty common rows.
const TFormatPresets kDevicePresets[] = {
    {kH264DeviceCommon, kiPodRows},
    {kH264DeviceCommon, kiPhoneRows},
    {kH264DeviceCommon, kAppleTVRows},
    {{.fileFormat = "psp", .videoCodec = "libx264", .audioCodec = "libfaac", .optionText = kTextB},
     kPSPRows},
    {{}, kBlackBerryRows},
    {{}, kMobilePhoneRows},
    {kH264DeviceCommon, kiPadRows},
    {kH264DeviceCommon, kAndroidRows},
};

// The audio formats in catalogue order. OGG's common row also names Theora video, although
// BuildPresetOptions disables video for the audio class.
const TFormatPresets kAudioPresets[] = {
    {{}, kWAVRows},
    {{.audioCodec = "libmp3lame"}, kMP3Rows},
    {{.audioCodec = "wmav2"}, kWMARows},
    {{.videoCodec = "libtheora", .audioCodec = "libvorbis"}, kOGGRows},
    {{.audioCodec = "libfaac"}, kAACRows},
    {{}, kM4ARows},
    {{.audioCodec = "flac"}, kFLACRows},
    {{}, kMP2Rows},
    {{.audioCodec = "libopus"}, kOpusRows},
};

// One span per format class, indexed by the class number. The entries have to stand in the order
// of the class numbers, since FindFormatPresets uses the number as the index without any lookup.
const std::span<const TFormatPresets> kTables[kFormatClassCount] = {kVideoPresets, kDevicePresets,
                                                                    kAudioPresets};

// Turns a table string into a QString. A null pointer, meaning the field is unset, gives an empty
// string; the table strings are plain ASCII, so Latin-1 reads them exactly.
QString Text(const char* s) {
    // Latin-1 is used because each table byte maps straight to one character.
    return s ? QString::fromLatin1(s) : QString();
}

// The text fields of a row and the record's fields they fill when set.
struct TTextField {
    // Pointer to the row's const char* member. A null value means the row leaves the option alone.
    const char* TPresetRow::*row;
    // Pointer to the QString member of TOutputOptions that receives the text.
    QString TOutputOptions::*options;
};
// The list of text fields that ApplyRow copies. The order does not matter, because each entry
// writes a field of its own. targetType, targetNorm, shortSideCap and the numeric fields are
// handled apart from this list.
constexpr TTextField kTextFields[] = {
    {&TPresetRow::fileFormat, &TOutputOptions::FileFormat},
    {&TPresetRow::videoCodec, &TOutputOptions::VideoCodec},
    {&TPresetRow::videoPreset, &TOutputOptions::VideoPreset},
    {&TPresetRow::videoTag, &TOutputOptions::VideoTag},
    {&TPresetRow::frameSize, &TOutputOptions::FrameSize},
    {&TPresetRow::frameRate, &TOutputOptions::FrameRate},
    {&TPresetRow::aspectRatio, &TOutputOptions::AspectRatio},
    {&TPresetRow::audioCodec, &TOutputOptions::AudioCodec},
    {&TPresetRow::optionText, &TOutputOptions::ExtOptions},
};

// The numeric fields of a row and the record's fields they fill as they stand (-1: unset).
struct TNumberField {
    // Pointer to the row's int32_t member.
    int32_t TPresetRow::*row;
    // Pointer to the int32_t member of TOutputOptions that the row value is copied into.
    int32_t TOutputOptions::*options;
};
// The numbers that ApplyRow copies unchanged. The audio bit rate is not listed, because
// kFromSource makes it a special case.
constexpr TNumberField kNumberFields[] = {
    {&TPresetRow::videoBitrate, &TOutputOptions::VideoBitrate},
    {&TPresetRow::videoMaxRate, &TOutputOptions::VideoMaxRate},
    {&TPresetRow::videoMinRate, &TOutputOptions::VideoMinRate},
    {&TPresetRow::videoBufSize, &TOutputOptions::VideoBufSize},
    {&TPresetRow::audioChannels, &TOutputOptions::AudioChannels},
    {&TPresetRow::audioSampleRate, &TOutputOptions::AudioSampleRate},
};

// Applies one row to the record. It receives either the chosen preset's row or, when the index is
// out of range, the format's common row; the two are never merged. Text fields are written only
// when the row sets them, while the targets and numbers are always written, so unset numbers
// overwrite the record with the row's default value.
void ApplyRow(const TPresetRow& row, int32_t sourceAudioBitRate, const TSourcePicture& picture,
              TOutputOptions& o) {
    // A text field that the row leaves null keeps whatever value the record already has.
    for (const TTextField& field : kTextFields) {
        // The member-pointer read gives a null pointer when the row does not set this field.
        if (const char* value = row.*field.row)
            o.*field.options = Text(value);
    }
    // Copied unconditionally; a row without a target carries the row type's default here.
    o.TargetType = row.targetType;
    o.TargetNorm = row.targetNorm;
    // Runs after the text fields, so the capped size replaces any frame size set above. When the
    // source is already small enough or unknown, CappedFrameSize returns an empty string, and
    // FrameSize becomes empty. No row in the tables sets both shortSideCap and frameSize.
    if (row.shortSideCap > 0)
        o.FrameSize = CappedFrameSize(picture, row.shortSideCap);
    // Each number is copied as it stands, so a row without a bit rate passes on its unset value
    // unchanged.
    for (const TNumberField& field : kNumberFields)
        o.*field.options = row.*field.row;
    // kFromSource takes the probed sound bit rate, which BuildPresetOptions has already reduced to
    // -1 when it is unknown. Every other value is copied unchanged.
    o.AudioBitrate = row.audioBitrate == kFromSource ? sourceAudioBitRate : row.audioBitrate;
}

// The settings' loudness normalisation, for an output that re-encodes its sound.
void AddLoudness(const TSettings& settings, TOutputOptions& o) {
    // A loudnessTarget of zero means normalisation is off. A disabled sound track has nothing to
    // normalise, and stream copy passes the sound packets through unchanged, so none of these
    // cases gets the option.
    if (settings.loudnessTarget == 0 || o.DisableAudio || IsStreamCopy(o))
        return;
    // Starts a new line when the existing text does not end in one. kTextA and an empty text get
    // no extra break; kTextB and the x264, x265, AV1 and VP9 texts do.
    if (!o.ExtOptions.isEmpty() && !o.ExtOptions.endsWith(QLatin1Char('\n')))
        o.ExtOptions += QStringLiteral("\r\n");
    // Appends "loudness=T" followed by CRLF, where T is the settings' target. The next option that
    // gets appended will then begin on a line of its own.
    o.ExtOptions += QStringLiteral("loudness=%1\r\n").arg(settings.loudnessTarget);
}

// The error text used when TOutputNameReserver::Reserve finds no free name; it names both the file
// and the folder.
QString NoFreeName(const QString& name, const QString& folder) {
    return QStringLiteral("No free output name for \"%1\" in %2").arg(name, folder);
}

// MKV, WebM, MP4 and MOV hold several sound and subtitle tracks, chapters and tags. The
// presets of these formats that write for no particular device keep them all: every MKV and
// WebM preset, MP4's PC presets and those of the newer codecs, MOV's QuickTime presets. The
// presets written for a device (an iPod, a PSP, a console, a phone, Apple TV) keep one sound
// track, the one a device plays.
bool KeepsAllTracks(const TPresetIdentity& id) {
    // Only video formats can keep every track. Devices, audio formats and format numbers out of
    // range always keep one track.
    if (id.formatClass != fcVideo || id.format < 0 || id.format >= kVideoFormatCount)
        return false;
    // The format is matched by its catalogue key rather than its number, so the MKV, WebM, MP4 and
    // MOV rules hold wherever these formats stand in the list.
    const QLatin1String key(kVideoFormatKeys[static_cast<size_t>(id.format)]);
    // Every MKV and WebM preset keeps all tracks, including the common row used when the preset
    // index is out of range.
    if (key == QLatin1String("MKV") || key == QLatin1String("WEBM"))
        return true;
    // MP4 rows 14 to 16 (MPEG-4 at 25 frames per second), 19 (stream copy), 20 (HEVC) and 21
    // (AV1). This list has to follow any change in the order of kMP4Rows.
    static constexpr int kMp4[] = {14, 15, 16, 19, 20, 21};
    // Any other MP4 index, including -1 for no preset, keeps one sound track.
    if (key == QLatin1String("MP4"))
        return std::find(std::begin(kMp4), std::end(kMp4), id.preset) != std::end(kMp4);
    // For MOV, any preset index from 1 up keeps all tracks; row 0, a negative index and every
    // other format keep one.
    return key == QLatin1String("MOV") && id.preset >= 1;
}

} // namespace

// True only when both codecs carry the stream-copy name, as kStreamCopyRow sets them. A record
// that copies just one stream does not count.
bool IsStreamCopy(const TOutputOptions& options) {
    // Compares against kStreamCopyCodec, the same constant the copy rows use, so the two cannot
    // drift apart.
    return options.VideoCodec == QLatin1String(kStreamCopyCodec) &&
           options.AudioCodec == QLatin1String(kStreamCopyCodec);
}

// Shrinks the picture so that its shorter side equals cap, keeping the aspect ratio, and returns
// the size as "WxH". It returns an empty string when the size is unknown, when cap is not
// positive, or when the shorter side is already at or below cap, since it never enlarges a
// picture. For example, 1280x720 with cap 1080 gives an empty string.
QString CappedFrameSize(const TSourcePicture& picture, int32_t cap) {
    // Taking the minimum makes the cap work the same way for portrait pictures: 1080x1920 with cap
    // 720 gives "720x1280".
    const int32_t shorter = std::min(picture.width, picture.height);
    if (shorter <= 0 || cap <= 0 || shorter <= cap)
        return QString();
    // Both sides scaled by the same factor, rounded to even numbers (4:2:0 pictures need
    // them); the shorter side lands on the cap itself.
    auto scaled = [&](int32_t side) {
        // The shorter side becomes the cap itself, rounded down to an even number. A square
        // picture matches on both sides, so both become the cap.
        if (side == shorter)
            return cap - cap % 2;
        // For 1920x1080 with cap 720, the longer side is 1920 × 720 / 1080 = 1280, exactly.
        const double exact = static_cast<double>(side) * cap / shorter;
        // The result is rounded to the nearest even number: 853x480 with cap 360 gives 639.75,
        // which becomes 320 pairs, so 640. The floor of 2 keeps the side from reaching zero.
        return std::max<int32_t>(2, static_cast<int32_t>(std::lround(exact / 2.0)) * 2);
    };
    // The width is written before the height, giving "1280x720" for the 1920x1080 example.
    return QStringLiteral("%1x%2").arg(scaled(picture.width)).arg(scaled(picture.height));
}

// Returns the format's presets, or null when FindFormat knows no such class and format. The
// pointer refers to static tables and stays valid for the whole run.
const TFormatPresets* FindFormatPresets(int formatClass, int format) {
    // This check keeps the direct array indexing below within bounds.
    if (!FindFormat(formatClass, format))
        return nullptr;
    // The class and format numbers are used directly as array positions, which relies on the order
    // of kTables and of each class array.
    return &kTables[static_cast<size_t>(formatClass)][static_cast<size_t>(format)];
}

// Builds the options of a preset without any file name. An unknown format returns the record with
// only DisableVideo decided. An out-of-range preset index, such as -1 for no preset, applies the
// format's common row instead of a preset row.
TOutputOptions BuildPresetOptions(const TPresetIdentity& id, int32_t sourceAudioBitRate,
                                  const TSourcePicture& picture) {
    // Starts from the record's defaults; ApplyRow changes only what the chosen row sets.
    TOutputOptions o;
    // Audio formats drop the picture; video formats keep it; device formats leave the
    // default (which keeps it too).
    if (id.formatClass == fcAudio)
        o.DisableVideo = true;
    else if (id.formatClass == fcVideo)
        o.DisableVideo = false;
    // The video choice above is made before this lookup, so an unknown format in the audio class
    // still gets DisableVideo.
    const TFormatPresets* table = FindFormatPresets(id.formatClass, id.format);
    // Neither the preset options nor the track choice are applied to an unknown format.
    if (!table)
        return o;
    // For example, MKV has 20 rows, so index 19 selects the AV1 row, and index 20 or -1 selects
    // the empty common row.
    const bool inTable = id.preset >= 0 && id.preset < static_cast<int>(table->rows.size());
    // Any negative source bit rate becomes -1, so a kFromSource row always gets either a real rate
    // or -1.
    ApplyRow(inTable ? table->rows[static_cast<size_t>(id.preset)] : table->common,
             sourceAudioBitRate < 0 ? -1 : sourceAudioBitRate, picture, o);
    // Set after the row has been applied, from the format and the preset index alone.
    o.AllTracks = KeepsAllTracks(id);
    return o;
}

// Builds the options of one file conversion: the preset options, the format's extension, and a
// unique path in the output folder reserved in names. When no free name exists it returns
// std::nullopt and, if error is given, writes the reason there.
std::optional<TOutputOptions> BuildFileOutputOptions(const TPresetIdentity& id,
                                                     const QString& outputFolder,
                                                     const QString& inputFileName,
                                                     int32_t sourceAudioBitRate,
                                                     TOutputNameReserver& names, QString* error,
                                                     const TSourcePicture& picture) {
    // Passes the picture on so that rows with a short-side cap can compute the frame size.
    TOutputOptions o = BuildPresetOptions(id, sourceAudioBitRate, picture);
    // The extension includes its dot; OutputFileNameFor replaces the input's extension with it.
    o.FileExt = OutputExtension(id.formatClass, id.format);
    // For example, "/in/a.mov" in MP4 becomes "a.mp4", assuming the extension is ".mp4". The
    // folder comes from outputFolder, not from the input path.
    const QString name = OutputFileNameFor(inputFileName, o.FileExt);
    // A successful reservation stays in names for the rest of the run, so a later input that maps
    // to "a.mp4" gets "a(1).mp4".
    const std::optional<QString> path = names.Reserve(name, outputFolder);
    // This happens only when the name and all 32767 numbered forms of it are already taken.
    if (!path) {
        // error may be null when the caller needs no message.
        if (error)
            *error = NoFreeName(name, outputFolder);
        return std::nullopt;
    }
    // The full path returned by Reserve, which includes the folder's trailing separator.
    o.FileName = *path;
    return o;
}

// The settings overload reads the sound bit rate and the picture size from an opened probe, builds
// the file options for the settings' preset and output folder, and then adds the loudness option.
std::optional<TOutputOptions> BuildFileOutputOptions(const TSettings& settings,
                                                     TCustomDecoder& probe,
                                                     TOutputNameReserver& names, QString* error) {
    // A negative index asks for the first audio stream; without one the bit rate stays -1.
    TAudioStreamInfo audio;
    // Stays -1 when the file has no sound or its information cannot be read, which makes
    // kFromSource rows write -1.
    int32_t bitRate = -1;
    // Checking for a sound stream first avoids asking for information about a stream that does not
    // exist.
    if (probe.FirstAudioStream() >= 0 && probe.GetAudioInfo(-1, audio))
        bitRate = audio.BitRate;
    // Stays at its default when there is no video stream, which CappedFrameSize treats as a size
    // it cannot cap.
    TSourcePicture picture;
    // The declaration inside the if keeps the video information within the scope of this one test.
    if (TVideoStreamInfo video; probe.FirstVideoStream() >= 0 && probe.GetVideoInfo(-1, video))
        picture = {video.Width, video.Height};
    // The input file name comes from the probe, so the output is named after the file actually
    // opened.
    std::optional<TOutputOptions> o =
        BuildFileOutputOptions(PresetIdentityOf(settings), settings.outputFileDir,
                               probe.GetFileName(), bitRate, names, error, picture);
    // Loudness is added only after a name has been reserved; a failed reservation returns without
    // it.
    if (o)
        AddLoudness(settings, *o);
    return o;
}

// Options for joining several inputs into one output. The source bit rate is passed as -1, so a
// kFromSource row writes -1. Neither the file name nor the extension is set here;
// JoinOutputFileName reserves the name.
TOutputOptions BuildJoinOutputOptions(const TPresetIdentity& id,
                                      const TSourcePicture& firstPicture) {
    // Only the first input's picture is used, so a short-side cap is computed from that input
    // alone.
    TOutputOptions o = BuildPresetOptions(id, -1, firstPicture);
    // Marks the record as a join, so that the engine writes all inputs into one output.
    o.Join = true;
    return o;
}

// The settings overload for joins: it uses the settings' preset and then adds their loudness
// option.
TOutputOptions BuildJoinOutputOptions(const TSettings& settings,
                                      const TSourcePicture& firstPicture) {
    // PresetIdentityOf turns the settings into the class, format and preset that the tables are
    // indexed by.
    TOutputOptions o = BuildJoinOutputOptions(PresetIdentityOf(settings), firstPicture);
    // Added after the preset row, so the loudness line follows any option text the row carries.
    AddLoudness(settings, o);
    return o;
}

// Reserves the single join output name, "Output_Merge" followed by the format's extension, in the
// output folder. When that name exists, Reserve hands out a numbered form such as
// "Output_Merge(1)" with the extension. It returns std::nullopt, with a message when error is
// given, once all numbered forms are taken.
std::optional<QString> JoinOutputFileName(const TPresetIdentity& id, const QString& outputFolder,
                                          TOutputNameReserver& names, QString* error) {
    // The base name is the same for every join, so uniqueness comes only from the reserver and
    // from the files already in the folder.
    const QString name =
        QString::fromLatin1(kJoinOutputBaseName) + OutputExtension(id.formatClass, id.format);
    // Reserved in the same reserver as the file outputs, so a join and a file conversion in one
    // run cannot claim the same path.
    std::optional<QString> path = names.Reserve(name, outputFolder);
    // The message is written only on failure and only when the caller asked for it.
    if (!path && error)
        *error = NoFreeName(name, outputFolder);
    return path;
}

// Describes an input for the engine with just the file name and the container format name the
// probe detected; every other field stays at its default.
TInputOptions BuildInputOptions(TCustomDecoder& probe) {
    TInputOptions in;
    in.FileName = probe.GetFileName();
    in.FileFormat = probe.FormatName();
    return in;
}

} // namespace quillet
