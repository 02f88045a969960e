#pragma once

// What each stream of an input is, which of them an output keeps, and the line that tells the
// user what was left out.
//
// Every stream is classified by what it carries (a video, a sound track, a text or bitmap
// subtitle, a cover picture, an attached file such as a font, anything else), with its
// language, title and dispositions. An
// output that holds one sound track takes the one the file marks as default (else the first);
// an output that holds several keeps them all. Whatever a file had that its output does not,
// is named in one line per file:
//   "clip.mkv: kept audio 2 (deu, default); left out: audio 1 (eng), 2 subtitle tracks"

#include <QString>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVOutputFormat;
struct AVStream;

enum class TTrackKind { Video, Audio, TextSubtitle, BitmapSubtitle, Picture, Attachment, Data };

struct TTrackInfo {
    int Index = -1; // stream index in the input
    int Number = 0; // 1-based among the input's tracks of its kind (subtitles counted together)
    TTrackKind Kind = TTrackKind::Data;
    int CodecId = 0;      // AVCodecID
    std::string Language; // "language" tag; empty when the file has none
    std::string Title;    // "title" tag
    int Disposition = 0;  // AV_DISPOSITION_* flags
    bool Font = false;    // an attached font (TrueType, OpenType, or a font's mime type)
    bool Default() const;
};

// Needs the media libraries loaded. A stream the input's program choice discards is left out.
TTrackInfo ClassifyStream(const AVStream* st, int index);
std::vector<TTrackInfo> ClassifyStreams(const AVFormatContext* input);

// The stream index of the sound track an output of one sound track takes: the first one
// marked as default, else the first; -1 without sound.
int ChosenAudioTrack(const std::vector<TTrackInfo>& tracks);

// The bibliographic ISO 639-2 code of a language given by its terminology code ("deu" gives
// "ger", "fra" gives "fre"; the 20 languages where the two differ), else the code unchanged.
// QuickTime files name languages by the former: the muxer drops a "deu" it cannot place.
std::string BibliographicLanguage(const std::string& code);

// Gives a track of a QuickTime-family output (MP4, MOV, M4A, 3GP) its title as the track's
// handler name too: the muxer stores a "title" only in the track's user data, which neither
// FFmpeg's reader nor GStreamer show, while the handler name is the one name every reader
// shows. Other containers keep the title as it is.
void KeepTrackTitle(AVStream* st, const AVOutputFormat* format);

// Of the input's timecode tracks (QuickTime "tmcd" data streams), those an MP4 or MOV output
// keeps without copying them: those muxers write a timecode track again for a video stream
// that carries a "timecode" tag, which a stream copy and a container of several tracks pass
// on. kept: the input's stream indexes the output carries (with their tags).
std::vector<int> RewrittenTimecodes(const AVFormatContext* input, const std::vector<int>& kept,
                                    const AVOutputFormat* format);

// What an output kept of one input, for the line above.
struct TTrackOutcome {
    std::vector<TTrackInfo> Tracks; // every track of the input
    std::vector<int> Kept;          // stream indexes the output carries
    int Chapters = 0;               // chapters of the input
    bool ChaptersKept = false;
};

// The line for one input file (fileName as shown, e.g. its name without folder); empty when
// the output kept everything that plays (video, sound, subtitles, cover, chapters).
QString TrackReport(const QString& fileName, const TTrackOutcome& outcome);
