/*
 * Turns the converter's option records into file settings for FFmpeg. Input and output records
 * copy their typed fields into TOptionTarget::Settings and parse their option text through
 * ApplyOption. For outputs, the codec, preset, frame size and filter values are gathered first so
 * that a typed field beats the text. A vcd, svcd or dvd target expands into fixed options before
 * the remaining lines, and the frame size and filters are set last. AutoNorm picks a target's norm
 * from the input frame rate when none is given, and bad values go to Fail or are thrown as
 * EOptionError.
 */
#include "FFOptionsDetail.h"

#include <cmath>
#include <cstring>
#include <ctime>

using namespace ffopt;

namespace {

// Formats a day-count timestamp as UTC text with zero microseconds, where 0 means the current
// time. For 45000.25, days is 45000 and the fraction 0.25 becomes 21600 seconds.
std::string MetadataTime(double timestamp) {
    time_t seconds = 0;
    if (timestamp == 0) {
        seconds = ::time(nullptr);
    } else {
        // Days since 30 December 1899 in local time: make a local calendar time and let the
        // C library apply the time-zone bias.
        const double days = std::floor(timestamp);
        const double fraction = timestamp - days;
        struct tm base {};
        base.tm_year = -1; // 1899
        base.tm_mon = 11;
        // The day and second may be far out of range; mktime carries the surplus into months,
        // years and hours.
        base.tm_mday = 30 + static_cast<int>(days);
        base.tm_sec = static_cast<int>(std::llround(fraction * 86400.0));
        base.tm_isdst = -1;
        seconds = ::mktime(&base);
    }
    struct tm utc {};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
    return text;
}
// Seconds of a float field in microseconds; the float holds about seven digits, so the nearest
// microsecond is the value that was meant.
int64_t Microseconds(float seconds) {
    // AV_TIME_BASE is one million: a MuxPreload of 0.44 is about 0.4399999976 as a float and
    // 439999.9976 after scaling, which rounds to 440000.
    return std::llround(static_cast<double>(seconds) * AV_TIME_BASE);
}

// 'v' gives video, 'a' gives audio, and any other character gives subtitle.
int KindOfPrefix(char c) {
    return c == 'v' ? mkVideo : c == 'a' ? mkAudio : mkSubtitle;
}

} // namespace

// Sends a target's fixed options through ApplyOption, the same way as lines of text. The norm
// picks only size, rate and GOP: pal gives 25 fps and GOP 15, film gives 24000/1001 and GOP 18
// with the non-PAL sizes, and anything else gives 30000/1001 and GOP 18. Any other type goes to
// Fail.
void ffopt::ApplyTarget(TOptionTarget& t, const std::string& type, const std::string& norm) {
    const bool pal = norm == "pal";
    const bool film = norm == "film";
    auto set = [&](const char* name, const QString& value) {
        ApplyOption(t, QString::fromLatin1(name), value);
    };
    const QString rate = pal    ? QStringLiteral("25")
                         : film ? QStringLiteral("24000/1001")
                                : QStringLiteral("30000/1001");
    const QString gop = pal ? QStringLiteral("15") : QStringLiteral("18");
    if (type == "vcd") {
        set("vcodec", "mpeg1video");
        set("acodec", "mp2");
        set("f", "vcd");
        set("s", pal ? "352x288" : "352x240");
        set("r", rate);
        set("g", gop);
        set("vb", "1150000");
        set("maxrate", "1150000");
        set("minrate", "1150000");
        set("bufsize", "327680");
        set("ab", "224000");
        set("ar", "44100");
        set("ac", "2");
        set("packetsize", "2324");
        set("muxrate", "1411200");
        set("muxpreload", "0.44");
    } else if (type == "svcd") {
        set("vcodec", "mpeg2video");
        set("acodec", "mp2");
        set("f", "svcd");
        set("s", pal ? "480x576" : "480x480");
        set("r", rate);
        set("pix_fmt", "yuv420p");
        set("g", gop);
        set("vb", "2040000");
        set("maxrate", "2516000");
        set("minrate", "0");
        set("bufsize", "1835008");
        set("scan_offset", "1");
        set("ab", "224000");
        set("ar", "44100");
        set("packetsize", "2324");
    } else if (type == "dvd") {
        set("vcodec", "mpeg2video");
        set("acodec", "ac3");
        set("f", "dvd");
        set("s", pal ? "720x576" : "720x480");
        set("r", rate);
        set("pix_fmt", "yuv420p");
        set("g", gop);
        set("vb", "6000000");
        set("maxrate", "9000000");
        set("minrate", "0");
        set("bufsize", "1835008");
        set("packetsize", "2048");
        set("muxrate", "10080000");
        set("ab", "448000");
        set("ar", "48000");
    } else {
        Fail(t, InvalidValue(QStringLiteral("target"), QString::fromStdString(type)));
    }
}

// The rate is truncated to thousandths: 25/1 gives 25000 and PAL, while 30000/1001 gives 29970 and
// 24000/1001 gives 23976, both NTSC. An empty InputFrameRate, a 0/0 rate or any other rate falls
// back to defaultNorm, where 1 means PAL and anything else NTSC.
std::string ffopt::AutoNorm(TOptionTarget& t, int defaultNorm) {
    const std::string fallback = defaultNorm == 1 ? "pal" : "ntsc";
    if (!t.InputFrameRate)
        return fallback;
    const AVRational fr = t.InputFrameRate();
    if (fr.num == 0 && fr.den == 0)
        return fallback; // no video input: nothing to tell from
    if (fr.num <= 0 || fr.den <= 0)
        throw EOptionError("frame_rate is invalid.");
    const int64_t rate1000 = (1000LL * fr.num) / fr.den;
    if (rate1000 == 25000)
        return "pal";
    if (rate1000 == 29970 || rate1000 == 23976)
        return "ntsc";
    return fallback;
}

// The file name falls back to fileName, which is written back into the record. The typed format,
// start time and program id are set after the option text.
void ApplyInputOptions(TOptionTarget& t, TInputOptions& options, const QString& fileName) {
    if (options.FileName.isEmpty())
        options.FileName = fileName;
    t.Output = false;
    t.Settings.FileName = options.FileName.toStdString();
    ApplyOptionText(t, options.ExtOptions, true);
    if (!options.FileFormat.isEmpty())
        t.Settings.Format = options.FileFormat.toStdString();
    if (options.StartTime != kNoTime)
        t.Settings.StartTime = options.StartTime;
    if (options.ProgramID >= 0)
        t.Settings.ProgramId = options.ProgramID;
}

// Returns the newvideo, newaudio and newsubtitle names, which are collected into
// Settings.KeptLines rather than applied.
QStringList ApplyOutputOptions(TOptionTarget& t, TOutputOptions& o, const QString& fileName) {
    if (o.FileName.isEmpty())
        o.FileName = fileName;
    t.Output = true;
    TFileSettings& s = t.Settings;
    s.FileName = o.FileName.toStdString();

    // Defaults from the codec, preset, size and filter fields; a non-empty line of the text
    // fills a default only while the field left it empty.
    QString codec[kMediaKindCount] = {o.VideoCodec, o.AudioCodec, o.SubtitleCodec};
    QString preset[kMediaKindCount] = {o.VideoPreset, o.AudioPreset, o.SubtitlePreset};
    QString frameSize = o.FrameSize, videoFilters = o.VideoFilters;
    // Only called for the consumed names below: the first letter picks the kind and a "pre" ending
    // picks the preset, so "apre" is the audio preset and "scodec" the subtitle codec.
    auto fieldOf = [&](const QString& name) -> QString* {
        if (name == QLatin1String("s"))
            return &frameSize;
        if (name == QLatin1String("vf") || name == QLatin1String("vfilters"))
            return &videoFilters;
        const int kind = KindOfPrefix(name[0].toLatin1());
        return name.endsWith(QLatin1String("pre")) ? &preset[kind] : &codec[kind];
    };
    const auto lines = OptionLines(o.ExtOptions);
    for (const auto& [name, value] : lines) {
        if (!value.isEmpty() && IsOneOf(name, {"acodec", "vcodec", "scodec", "apre", "vpre", "spre",
                                               "s", "vfilters", "vf"})) {
            // Only an empty slot is filled, so the typed field beats the text, and among repeated
            // lines the first non-empty one wins.
            if (QString* field = fieldOf(name); field->isEmpty())
                *field = value;
        }
        if (IsOneOf(name, {"newvideo", "newaudio", "newsubtitle"}))
            s.KeptLines << name;
    }

    // 0 means no target, and 1 to 3 index the types; other values go to Fail. TargetNorm 1 forces
    // PAL, 2 forces NTSC, and anything else asks AutoNorm.
    if (o.TargetType != 0) {
        static const char* const types[] = {"", "vcd", "svcd", "dvd"};
        if (o.TargetType < 1 || o.TargetType > 3)
            Fail(t, InvalidValue(QStringLiteral("target"), QString::number(o.TargetType)));
        else {
            std::string norm = o.TargetNorm == 1 ? "pal" : o.TargetNorm == 2 ? "ntsc" : "";
            if (norm.empty())
                norm = AutoNorm(t, o.TargetDefaultNorm);
            ApplyTarget(t, types[o.TargetType], norm);
        }
    }
    // Codecs first, then presets, in the order audio, video, subtitle: a preset may name a
    // codec's own preset file.
    for (int kind : {mkAudio, mkVideo, mkSubtitle}) {
        if (!codec[kind].isEmpty())
            SetCodec(s, kind, codec[kind].toStdString());
    }
    for (int kind : {mkAudio, mkVideo, mkSubtitle}) {
        if (!preset[kind].isEmpty())
            ApplyPreset(t, kind, preset[kind]);
    }
    // Every name consumed or kept above is skipped; the remaining lines are applied after the
    // target, the codecs and the presets.
    for (const auto& [name, value] : lines) {
        if (IsOneOf(name, {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre",
                           "vfilters", "vf", "acodec", "vcodec", "scodec", "s"}))
            continue;
        ApplyOption(t, name, value);
    }

    // The typed fields go straight into the settings; only the text fields are parsed.
    const bool noTarget = o.TargetType == 0;
    auto number = [](auto value) { return std::to_string(value); };
    if (!o.FileFormat.isEmpty())
        s.Format = o.FileFormat.toStdString();
    if (o.PacketSize > 0)
        s.FormatOptions.emplace_back("packetsize", number(o.PacketSize));
    if (o.MuxRate > 0)
        s.FormatOptions.emplace_back("muxrate", number(o.MuxRate));
    // The record holds seconds, but max_delay and preload take microseconds.
    if (o.MuxDelay > 0)
        s.FormatOptions.emplace_back("max_delay", number(Microseconds(o.MuxDelay)));
    if (o.MuxPreload > 0)
        s.FormatOptions.emplace_back("preload", number(Microseconds(o.MuxPreload)));
    if (o.DisableAudio)
        s.Disable[mkAudio] = true;
    // A negative volume stays unset while 0 is passed on; the counts below need a value above 0.
    if (o.AudioVolume >= 0)
        s.Volume = o.AudioVolume;
    if (o.AudioChannels > 0)
        s.Channels = o.AudioChannels;
    if (o.AudioSampleRate > 0)
        s.SampleRate = o.AudioSampleRate;
    // With a target, the typed audio and video bit rates are skipped so the target's ab and vb
    // stand alone; tolerances still apply.
    if (o.AudioBitrate > 0 && noTarget)
        AddCodecOption(s, "b", number(o.AudioBitrate), mkAudio);
    if (o.AudioBitrateTolerance > 0)
        AddCodecOption(s, "bt", number(o.AudioBitrateTolerance), mkAudio);
    // Languages are copied even when empty, replacing any earlier value.
    s.Language[mkAudio] = o.AudioLanguage.toStdString();
    s.AudioSync = o.AudioSync;
    if (!o.AudioTag.isEmpty())
        SetTag(t, mkAudio, o.AudioTag);
    if (o.DisableVideo)
        s.Disable[mkVideo] = true;
    if (!o.FrameRate.isEmpty())
        SetFrameRate(t, o.FrameRate);
    if (!o.AspectRatio.isEmpty())
        SetAspect(t, o.AspectRatio);
    // Codec fields in the order the converter applied them; the bit rate goes to the video
    // encoder only, the others to every encoder that has them.
    const struct {
        const char* Name;
        int32_t Value;
        int Kind;
    } codecFields[] = {{"g", o.GOPSize, -1},
                       {"b", noTarget ? o.VideoBitrate : -1, mkVideo},
                       {"maxrate", o.VideoMaxRate, -1},
                       {"minrate", o.VideoMinRate, -1},
                       {"bt", o.VideoBitrateTolerance, -1},
                       {"bufsize", o.VideoBufSize, -1}};
    // Entries at 0 or below are skipped, including the video bit rate, which is made -1 when a
    // target is set.
    for (const auto& field : codecFields) {
        if (field.Value > 0)
            AddCodecOption(s, field.Name, number(field.Value), field.Kind);
    }
    // 5 or -3 give -1; values from -1 through 2 pass unchanged.
    s.VSync = o.VideoSync < -1 || o.VideoSync > 2 ? -1 : o.VideoSync;
    if (!o.VideoTag.isEmpty())
        SetTag(t, mkVideo, o.VideoTag);
    s.Language[mkVideo] = o.VideoLanguage.toStdString();
    if (o.DisableSubtitle)
        s.Disable[mkSubtitle] = true;
    s.Language[mkSubtitle] = o.SubtitleLanguage.toStdString();
    s.InputSync = o.InputSync;
    if (o.CopyTimestamps)
        s.CopyTs = true;
    if (o.StartTime != kNoTime)
        s.StartTime = o.StartTime;
    if (o.RecordingTime != kNoTime)
        s.RecordingTime = o.RecordingTime;

    const TStreamInfo& m = o.Metadata;
    // A Timestamp of 0 stamps the current time; only a negative one leaves creation_time out.
    if (m.Timestamp >= 0)
        s.Metadata.emplace_back("creation_time", MetadataTime(m.Timestamp));
    if (m.Year > 0)
        s.Metadata.emplace_back("year", std::to_string(m.Year));
    if (m.Track > 0)
        s.Metadata.emplace_back("track", std::to_string(m.Track));
    const std::pair<const char*, const QString*> tags[] = {
        {"title", &m.Title},     {"author", &m.Author}, {"copyright", &m.Copyright},
        {"comment", &m.Comment}, {"album", &m.Album},   {"genre", &m.Genre}};
    for (const auto& [key, value] : tags) {
        if (!value->isEmpty())
            s.Metadata.emplace_back(key, value->toStdString());
    }
    s.Join = o.Join;
    s.AllTracks = o.AllTracks;

    if (!frameSize.isEmpty())
        SetFrameSize(t, frameSize);
    if (!videoFilters.isEmpty())
        s.VideoFilters = videoFilters.toStdString();
    s.Hooks[0] = o.AudioHook;
    s.Hooks[1] = o.VideoInputHook;
    s.Hooks[2] = o.VideoOutputHook;
    // Any depth other than 8, 15, 16, 24 or 32, 0 included, throws after the settings above are
    // already filled.
    switch (o.HookBitsPixel) {
    case 8:
    case 15:
    case 16:
    case 24:
    case 32:
        s.HookBitsPixel = o.HookBitsPixel;
        break;
    default:
        throw EOptionError(
            QStringLiteral("Invalid BitsPixel %1").arg(o.HookBitsPixel).toStdString());
    }
    return s.KeptLines;
}
