/*
 * Sorts each stream of an input into a track kind with its tags and a number within its kind,
 * picks the sound track that a one-track output takes, adapts language codes, titles and timecode
 * tracks to QuickTime-family muxers, and builds the line that names what an output left out.
 * ClassifyStreams calls ClassifyStream for each stream that is not discarded and numbers the
 * tracks within their kind. ChosenAudioTrack and TrackReport (through TTrackOutcome, together with
 * the kept stream indexes) both work on that vector. Every FFmpeg call goes through FF, so the
 * media libraries must be loaded before any of these run.
 */
#include "TrackChoice.h"

#include "FFFunctions.h"

#include <QStringList>
#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Gives an empty string both when the key is absent and when its value is null, so callers need
// only test empty().
std::string Tag(const AVDictionary* metadata, const char* key) {
    const AVDictionaryEntry* e = FF.av_dict_get(metadata, key, nullptr, 0);
    return e && e->value ? std::string(e->value) : std::string();
}

// "(deu, default)", "(eng)", "(default)" or nothing.
QString Describe(const TTrackInfo& t) {
    QStringList parts;
    // "und" is ISO 639-2 for undetermined, so it is left out like a missing tag.
    if (!t.Language.empty() && t.Language != "und")
        parts << QString::fromStdString(t.Language);
    if (t.Default())
        parts << QStringLiteral("default");
    return parts.isEmpty() ? QString()
                           : QStringLiteral(" (%1)").arg(parts.join(QStringLiteral(", ")));
}

QString Count(int n, const char* what) {
    // Count(2, "subtitle") gives "2 subtitle tracks"; a count of exactly 1 gets no plural "s".
    return QStringLiteral("%1 %2 track%3").arg(n).arg(QLatin1String(what)).arg(n == 1 ? "" : "s");
}

} // namespace

bool TTrackInfo::Default() const {
    return (Disposition & AV_DISPOSITION_DEFAULT) != 0;
}

TTrackInfo ClassifyStream(const AVStream* st, int index) {
    TTrackInfo t;
    t.Index = index;
    const AVCodecParameters* par = st->codecpar;
    t.CodecId = par->codec_id;
    t.Disposition = st->disposition;
    t.Language = Tag(st->metadata, "language");
    t.Title = Tag(st->metadata, "title");
    // A stream that lacks the basic parameters of its kind (size, rate, channels, or the picture's
    // packet) falls back to Data, which TrackReport lists as data tracks.
    switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC)
            t.Kind = st->attached_pic.size > 0 ? TTrackKind::Picture : TTrackKind::Data;
        else
            t.Kind = par->width > 0 && par->height > 0 ? TTrackKind::Video : TTrackKind::Data;
        break;
    case AVMEDIA_TYPE_AUDIO:
        // Both a positive sample rate and at least one channel are required; otherwise the stream
        // is treated as Data.
        t.Kind = par->sample_rate > 0 && par->ch_layout.nb_channels > 0 ? TTrackKind::Audio
                                                                        : TTrackKind::Data;
        break;
    case AVMEDIA_TYPE_SUBTITLE: {
        // Text subtitles can be rewritten in another text format; anything else (pictures,
        // or a codec this library does not describe) can only be copied.
        const AVCodecDescriptor* d = FF.avcodec_descriptor_get(par->codec_id);
        t.Kind = d && (d->props & AV_CODEC_PROP_TEXT_SUB) ? TTrackKind::TextSubtitle
                                                          : TTrackKind::BitmapSubtitle;
        break;
    }
    case AVMEDIA_TYPE_ATTACHMENT: {
        t.Kind = TTrackKind::Attachment;
        const std::string mime = Tag(st->metadata, "mimetype");
        // The codec id or the mime type alone is enough; for example, an attachment tagged
        // "application/x-font-ttf" under another codec id still counts as a font.
        t.Font = par->codec_id == AV_CODEC_ID_TTF || par->codec_id == AV_CODEC_ID_OTF ||
                 mime.find("font") != std::string::npos;
        break;
    }
    default:
        t.Kind = TTrackKind::Data;
        break;
    }
    return t;
}

std::vector<TTrackInfo> ClassifyStreams(const AVFormatContext* input) {
    std::vector<TTrackInfo> tracks;
    int video = 0, audio = 0, subtitle = 0, picture = 0, attachment = 0, data = 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        // Discarded streams are skipped, but i still advances, so Index stays the input's own
        // stream index even where the list has gaps.
        if (input->streams[i]->discard == AVDISCARD_ALL)
            continue;
        TTrackInfo t = ClassifyStream(input->streams[i], static_cast<int>(i));
        // Text and bitmap subtitles share one counter: text, bitmap, text gives Numbers 1, 2 and
        // 3.
        switch (t.Kind) {
        case TTrackKind::Video:
            t.Number = ++video;
            break;
        case TTrackKind::Audio:
            t.Number = ++audio;
            break;
        case TTrackKind::TextSubtitle:
        case TTrackKind::BitmapSubtitle:
            t.Number = ++subtitle;
            break;
        case TTrackKind::Picture:
            t.Number = ++picture;
            break;
        case TTrackKind::Attachment:
            t.Number = ++attachment;
            break;
        case TTrackKind::Data:
            t.Number = ++data;
            break;
        }
        tracks.push_back(std::move(t));
    }
    return tracks;
}

// The first default audio track returns at once; otherwise the first audio track seen wins. For
// audio tracks at indexes 1 (not default) and 2 (default), the result is 2.
int ChosenAudioTrack(const std::vector<TTrackInfo>& tracks) {
    int first = -1;
    for (const TTrackInfo& t : tracks) {
        if (t.Kind != TTrackKind::Audio)
            continue;
        if (t.Default())
            return t.Index;
        if (first < 0)
            first = t.Index;
    }
    return first;
}

std::string BibliographicLanguage(const std::string& code) {
    static constexpr std::pair<const char*, const char*> kPairs[] = {
        {"sqi", "alb"}, {"hye", "arm"}, {"eus", "baq"}, {"mya", "bur"}, {"zho", "chi"},
        {"ces", "cze"}, {"nld", "dut"}, {"fra", "fre"}, {"kat", "geo"}, {"deu", "ger"},
        {"ell", "gre"}, {"isl", "ice"}, {"mkd", "mac"}, {"mri", "mao"}, {"msa", "may"},
        {"fas", "per"}, {"ron", "rum"}, {"slk", "slo"}, {"bod", "tib"}, {"cym", "wel"}};
    // The match is exact and case-sensitive, so "DEU" or an unlisted code comes back unchanged.
    for (const auto& [terminology, bibliographic] : kPairs) {
        if (code == terminology)
            return bibliographic;
    }
    return code;
}

void KeepTrackTitle(AVStream* st, const AVOutputFormat* format) {
    static constexpr const char* kQuickTime[] = {"mp4", "mov", "ipod", "3gp",
                                                 "3g2", "psp", "ismv", "f4v"};
    const AVDictionaryEntry* title = FF.av_dict_get(st->metadata, "title", nullptr, 0);
    // Nothing happens without a format, without a title tag, or when the title is empty.
    if (!format || !title || !*title->value)
        return;
    for (const char* muxer : kQuickTime) {
        if (std::strcmp(format->name, muxer) == 0) {
            const std::string name = title->value; // the entry may move as the tags grow
            FF.av_dict_set(&st->metadata, "handler_name", name.c_str(), 0);
            return;
        }
    }
}

std::vector<int> RewrittenTimecodes(const AVFormatContext* input, const std::vector<int>& kept,
                                    const AVOutputFormat* format) {
    // Only the muxers named exactly "mp4" or "mov" qualify; other QuickTime-family names such as
    // "ipod" or "3gp" get an empty list.
    if (!format || (std::strcmp(format->name, "mp4") != 0 && std::strcmp(format->name, "mov") != 0))
        return {};
    bool tagged = false;
    // tagged becomes true once any kept, in-range, non-cover video stream carries a "timecode"
    // tag; indexes outside the input are ignored.
    for (int i : kept) {
        if (i < 0 || static_cast<unsigned>(i) >= input->nb_streams)
            continue;
        const AVStream* st = input->streams[i];
        tagged = tagged || (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                            !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
                            FF.av_dict_get(st->metadata, "timecode", nullptr, 0));
    }
    std::vector<int> out;
    // When tagged, every "tmcd" data stream of the input is listed, kept or not; when not tagged,
    // the loop never runs and the list stays empty.
    for (unsigned i = 0; tagged && i < input->nb_streams; ++i) {
        const AVCodecParameters* par = input->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_DATA && par->codec_tag == MKTAG('t', 'm', 'c', 'd'))
            out.push_back(static_cast<int>(i));
    }
    return out;
}

QString TrackReport(const QString& fileName, const TTrackOutcome& outcome) {
    // Linear search of the kept indexes; an index is either kept or not, so duplicates in Kept do
    // not matter.
    auto kept = [&](const TTrackInfo& t) {
        return std::find(outcome.Kept.begin(), outcome.Kept.end(), t.Index) != outcome.Kept.end();
    };
    std::vector<const TTrackInfo*> audioKept, audioLeft;
    int subtitlesKept = 0, subtitlesLeft = 0, bitmapsLeft = 0, picturesLeft = 0, dataLeft = 0,
        fontsLeft = 0, filesLeft = 0;
    for (const TTrackInfo& t : outcome.Tracks) {
        const bool k = kept(t);
        switch (t.Kind) {
        case TTrackKind::Audio:
            (k ? audioKept : audioLeft).push_back(&t);
            break;
        case TTrackKind::TextSubtitle:
            ++(k ? subtitlesKept : subtitlesLeft);
            break;
        case TTrackKind::BitmapSubtitle:
            // Named apart: only a few containers (MKV) hold subtitles made of pictures.
            ++(k ? subtitlesKept : bitmapsLeft);
            break;
        case TTrackKind::Picture:
            picturesLeft += k ? 0 : 1;
            break;
        case TTrackKind::Attachment:
            if (!k)
                ++(t.Font ? fontsLeft : filesLeft);
            break;
        case TTrackKind::Data:
            dataLeft += k ? 0 : 1;
            break;
        case TTrackKind::Video:
            break; // a video left out is the choice of an audio format, not a loss to report
        }
    }
    QStringList left;
    for (const TTrackInfo* t : audioLeft)
        left << QStringLiteral("audio %1%2").arg(t->Number).arg(Describe(*t));
    if (subtitlesLeft > 0)
        left << Count(subtitlesLeft, "subtitle");
    if (bitmapsLeft > 0)
        left << Count(bitmapsLeft, "picture subtitle");
    if (picturesLeft > 0)
        left << (picturesLeft == 1 ? QStringLiteral("the cover picture")
                                   : QStringLiteral("%1 cover pictures").arg(picturesLeft));
    // Chapters are reported only when the input has some and the output did not keep them.
    if (outcome.Chapters > 0 && !outcome.ChaptersKept)
        left << QStringLiteral("%1 chapter%2")
                    .arg(outcome.Chapters)
                    .arg(outcome.Chapters == 1 ? "" : "s");
    if (dataLeft > 0)
        left << Count(dataLeft, "data");
    auto attachments = [](int n, const char* what) {
        return QStringLiteral("%1 %2attachment%3")
            .arg(n)
            .arg(QLatin1String(what))
            .arg(n == 1 ? "" : "s");
    };
    if (fontsLeft > 0)
        left << attachments(fontsLeft, "font ");
    if (filesLeft > 0)
        left << attachments(filesLeft, "");
    // The kept part only goes along with a loss: when nothing was left out, the result is empty
    // even if tracks were kept.
    if (left.isEmpty())
        return QString();
    QStringList keptParts;
    // A single kept audio track is named with its number and description; several are only
    // counted, for example "kept audio 2 (deu, default); left out: audio 1 (eng), 2 subtitle
    // tracks".
    if (audioKept.size() == 1)
        keptParts << QStringLiteral("audio %1%2")
                         .arg(audioKept.front()->Number)
                         .arg(Describe(*audioKept.front()));
    else if (audioKept.size() > 1)
        keptParts << Count(static_cast<int>(audioKept.size()), "audio");
    if (subtitlesKept > 0)
        keptParts << Count(subtitlesKept, "subtitle");
    QString line = fileName + QStringLiteral(": ");
    if (!keptParts.isEmpty())
        line += QStringLiteral("kept %1; ").arg(keptParts.join(QStringLiteral(", ")));
    return line + QStringLiteral("left out: ") + left.join(QStringLiteral(", "));
}
