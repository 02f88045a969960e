#pragma once

// Option records of the encoder component and the rules by which a task takes them over.
//
// A task describes every input and output with a record (TInputOptions, TOutputOptions) whose
// fields and free option text mean what the options of FFmpeg's command-line converter mean.
// Applying a record fills a TFileSettings: the settings the transcoder reads when it opens
// that input or output. Rejected names and values raise EOptionError (strict mode) or are
// logged and skipped.

#include "FFHeaders.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// FFmpeg's no-value timestamp, the default of the optional time fields.
constexpr int64_t kNoTime = AV_NOPTS_VALUE;

// The three media kinds an output stream can have, used as an index.
enum TMediaKind : int { mkVideo = 0, mkAudio = 1, mkSubtitle = 2 };
constexpr int kMediaKindCount = 3;

// Tags of an output file.
struct TStreamInfo {
    // Days since 30 December 1899, local time. Negative: no creation time; 0: now.
    double Timestamp = -1.0;
    int32_t Year = -1;                                       // written when > 0
    int32_t Track = -1;                                      // written when > 0
    QString Title, Author, Copyright, Comment, Album, Genre; // written when not empty
};

// One input file of a task.
struct TInputOptions {
    QString FileName;            // taken from the operation's argument when empty
    QString FileFormat;          // forced input format ("f"); empty detects it
    int64_t StartTime = kNoTime; // "ss", microseconds
    int32_t ProgramID = -1;      // "programid", applied when >= 0
    QString ExtOptions;          // option text, see ApplyOptionText
    int32_t Reserved[2] = {0, 0};
};

// One output file of a task. Each field stands for the converter option named beside it and
// is applied only under the condition given (see ApplyOutputOptions).
struct TOutputOptions {
    QString FileName;                   // always; from the operation's argument when empty
    QString FileExt;                    // kept with the stored copy only
    QString FileFormat;                 // "f", not empty
    int32_t PacketSize = -1;            // "packetsize", > 0
    int32_t MuxRate = -1;               // "muxrate", > 0
    float MuxDelay = -1.0f;             // "muxdelay" seconds, > 0
    float MuxPreload = -1.0f;           // "muxpreload" seconds, > 0
    QString AudioCodec;                 // "acodec", not empty
    QString AudioPreset;                // "apre", not empty
    bool DisableAudio = false;          // "an"
    int32_t AudioVolume = -1;           // "vol", >= 0 (256 = unchanged)
    int32_t AudioChannels = -1;         // "ac", > 0
    int32_t AudioSampleRate = -1;       // "ar", > 0
    int32_t AudioBitrate = -1;          // "ab", > 0 and no target
    int32_t AudioBitrateTolerance = -1; // "abt", > 0
    QString AudioLanguage;              // "alang", always
    int32_t AudioSync = 0;              // "async", always
    QString AudioTag;                   // "atag", not empty
    QString VideoCodec;                 // "vcodec", not empty
    QString VideoPreset;                // "vpre", not empty
    bool DisableVideo = false;          // "vn"
    QString FrameRate;                  // "r", not empty
    QString FrameSize;                  // "s", not empty
    QString AspectRatio;                // "aspect", not empty
    int32_t GOPSize = -1;               // "g", > 0
    int32_t VideoBitrate = -1;          // "vb", > 0 and no target
    int32_t VideoMaxRate = -1;          // "maxrate", > 0
    int32_t VideoMinRate = -1;          // "minrate", > 0
    int32_t VideoBitrateTolerance = -1; // "bt", > 0
    int32_t VideoBufSize = -1;          // "bufsize", > 0
    int32_t VideoSync = -1;             // "vsync", always
    QString VideoTag;                   // "vtag", not empty
    QString VideoFilters;               // "vf", not empty
    QString VideoLanguage;              // "vlang", always
    QString SubtitleCodec;              // "scodec", not empty
    QString SubtitlePreset;             // "spre", not empty
    bool DisableSubtitle = false;       // "sn"
    QString SubtitleLanguage;           // "slang", always
    bool InputSync = false;             // "isync", always
    bool CopyTimestamps = false;        // "copyts"
    int64_t StartTime = kNoTime;        // "ss", has a value
    int64_t RecordingTime = kNoTime;    // "t", has a value; also the task's expected duration
    TStreamInfo Metadata;
    int32_t TargetType = 0;        // 0 none, 1 "vcd", 2 "svcd", 3 "dvd"
    int32_t TargetNorm = 0;        // 0 "auto", 1 "pal", 2 "ntsc"
    int32_t TargetDefaultNorm = 1; // when "auto" cannot tell: 1 "pal", else "ntsc"
    bool AudioHook = false;
    bool VideoInputHook = false;
    bool VideoOutputHook = false;
    int32_t HookBitsPixel = 24; // 8, 15, 16, 24 or 32
    bool Join = false;
    // Every sound and subtitle track of the input, its chapters and its streams' tags (a
    // container that holds several tracks); otherwise one sound track, the default one.
    bool AllTracks = false;
    QString ExtOptions;
    int32_t Reserved[2] = {0, 0};
};

// A rejected option, preset or value; its what() is the user-facing text.
class EOptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Name/value pairs in the order given; a later pair of the same name wins when applied.
using TOptionList = std::vector<std::pair<std::string, std::string>>;

// A codec option: Kind -1 applies to every encoder that knows the name (FFmpeg's media flags
// of the option decide), a media kind only to that kind's encoder ("vb", "ab", "abt").
struct TCodecOption {
    std::string Name, Value;
    int Kind = -1;
};

// What the transcoder needs to open one input or output, collected from a record.
struct TFileSettings {
    std::string FileName;                   // UTF-8
    std::string Format;                     // "f"
    std::string CodecName[kMediaKindCount]; // "vcodec", "acodec", "scodec" (already mapped)
    bool Disable[kMediaKindCount] = {false, false, false};
    AVRational FrameRate{0, 0};                        // "r"
    int Width = 0, Height = 0;                         // "s"
    double Aspect = 0;                                 // "aspect", display aspect ratio
    std::string PixFmt, SampleFmt;                     // "pix_fmt", "sample_fmt"
    int Channels = 0, SampleRate = 0;                  // "ac", "ar"
    int Volume = 256;                                  // "vol"
    double Loudness = 0; // "loudness": LUFS the sound is normalised to (EBU R128); 0: off
    std::string VideoFilters;                          // "vf"
    uint32_t Tag[kMediaKindCount] = {0, 0, 0};         // "vtag", "atag", "stag"
    double QScale[kMediaKindCount] = {-1, -1, -1};     // "qscale" (video), "aq" (audio)
    int64_t StartTime = kNoTime;                       // "ss"
    int64_t RecordingTime = kNoTime;                   // "t"
    int64_t FileSizeLimit = 0;                         // "fs"
    int64_t TsOffset = 0;                              // "itsoffset"
    int64_t MaxFrames[kMediaKindCount] = {-1, -1, -1}; // "vframes", "aframes", "dframes"
    int ProgramId = -1;                                // "programid"
    int VSync = -1;    // "vsync": -1 auto, 0 passthrough, 1 cfr, 2 vfr
    int AudioSync = 0; // "async"
    bool CopyTs = false, Shortest = false, InputSync = false, Join = false;
    bool AllTracks = false; // see TOutputOptions::AllTracks
    int Threads = 0; // "threads", 0 = automatic
    int Pass = 0;    // "pass": 1 writes the video encoders' statistics, 2 reads them, 3 both
    std::string PassLogFile; // "passlogfile": the statistics' file prefix ("ffmpeg2pass")
    int HookBitsPixel = 24;
    bool Hooks[3] = {false, false, false}; // audio, video input, video output
    std::string Language[kMediaKindCount];
    std::vector<TCodecOption> CodecOptions; // in the order applied; the last of a name wins
    TOptionList FormatOptions;              // muxer / demuxer options
    TOptionList ScalerOptions;              // libswscale options
    TOptionList Metadata;                   // container tags
    QStringList KeptLines;                  // "newvideo", "newaudio", "newsubtitle" lines
};

// Where an option is applied: the settings being filled and how failures are handled.
struct TOptionTarget {
    TFileSettings& Settings;
    bool Output = false;       // options of an output file (else of an input file)
    bool Strict = true;        // failures raise EOptionError; else they are logged and skipped
    QObject* Sender = nullptr; // source of log lines
    // Frame rate of the task's first video input, for a target with norm "auto"; may be empty.
    std::function<AVRational()> InputFrameRate;
};

// Applies one option by its converter name (lower case). Raises EOptionError in strict mode.
void ApplyOption(TOptionTarget& target, const QString& name, const QString& value);

// Applies an option text: lines of name "=" value, separated by line breaks or the literal
// "<CRLF>"; names are lower-cased, neither part is trimmed. With allowCodecLines false the
// codec, preset, size and filter lines are skipped (the output record handles them itself).
void ApplyOptionText(TOptionTarget& target, const QString& text, bool allowCodecLines);

// Applies a preset for the media kind ("apre", "vpre", "spre") or, with kind < 0, a preset
// file ("fpre"): the built-in table first, then "<codec>-<name>", then a file path.
void ApplyPreset(TOptionTarget& target, int kind, const QString& name);

// Takes over an input record (before the input is opened): the text first, then FileFormat,
// StartTime and ProgramID. An empty FileName is filled from fileName.
void ApplyInputOptions(TOptionTarget& target, TInputOptions& options, const QString& fileName);

// Takes over an output record (before the output is opened). Returns the lines kept for after
// the output is open ("newvideo", "newaudio", "newsubtitle").
QStringList ApplyOutputOptions(TOptionTarget& target, TOutputOptions& options,
                               const QString& fileName);

// The built-in preset text of that name, or an empty string.
QString BuiltInPreset(const QString& name);

// The encoder that stands in for a codec name this FFmpeg no longer has (for example
// "libfaac" -> "aac"); other names come back unchanged.
std::string CurrentCodecName(const std::string& name);

// The value a codec option ends up with for an encoder of that kind ("" when never set):
// the last matching entry of CodecOptions.
std::string EffectiveCodecOption(const TFileSettings& settings, int kind, const std::string& name);

// A codec tag: a decimal number or exactly four characters. Raises EOptionError.
uint32_t ParseCodecTag(const QString& value);

// "[-][[HH:]MM:]SS[.frac]" or seconds, as the converter's "ss" and "t" take it, in
// microseconds. Returns false on a malformed text.
bool ParseDuration(const QString& text, int64_t* microseconds);
