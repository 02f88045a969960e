/*
 * Turns option text written for the command-line converter into fields of the TFileSettings held
 * by a TOptionTarget. ApplyOptionText splits the text into name/value pairs with OptionLines and
 * passes each to ApplyOption. ApplyOption tests the name against a fixed chain of known options,
 * checks the value, and then writes a setting, logs, or reports through Fail; names it does not
 * know go to ApplyGeneric. ApplyPreset finds a preset's text, either built in or in a file, and
 * applies its lines with Strict forced on, restoring the caller's Strict flag afterwards. Small
 * parsers for durations, aspect ratios and codec tags serve these paths.
 */
#include "FFOptions.h"

#include "FFFunctions.h"
#include "FFOptionsDetail.h"
#include "FFOptionsTables.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstring>

using namespace ffopt;

namespace {

// Names that ApplyOption accepts and only logs as doing nothing; this list is checked before any
// other name.
const char* const kDoNothing[] = {"l",         "h",       "version", "formats", "codecs",   "bsfs",
                                  "protocols", "filters", "i",       "y",       "benchmark"};

// Converter options that change only what that program printed or how it read devices and
// streams it copied; the engine has nothing for them to change. They are accepted with a log
// line so that an option text written for the converter still applies.
const char* const kWithoutEffect[] = {"map",
                                      "map_meta_data",
                                      "map_chapters",
                                      "dump",
                                      "hex",
                                      "re",
                                      "loop_input",
                                      "loop_output",
                                      "vglobal",
                                      "copytb",
                                      "dts_delta_threshold",
                                      "xerror",
                                      "copyinkf",
                                      "rc_override",
                                      "me_threshold",
                                      "sameq",
                                      "vstats",
                                      "vstats_file",
                                      "vhook",
                                      "intra_matrix",
                                      "inter_matrix",
                                      "top",
                                      "dc",
                                      "qphist",
                                      "force_fps",
                                      "streamid",
                                      "force_key_frames",
                                      "vdt",
                                      "vc",
                                      "tvstd",
                                      "absf",
                                      "vbsf",
                                      "sbsf",
                                      "adrift_threshold",
                                      "itsscale"};

// Exact, case-sensitive comparison against the first n entries; ApplyOption passes n as std::size
// of the list so the count always matches.
bool InList(const char* const* list, size_t n, const std::string& name) {
    for (size_t i = 0; i < n; ++i) {
        if (name == list[i])
            return true;
    }
    return false;
}

// Accepts only integers that fit in 32 bits, so "3000000000" parses but still fails; on failure
// Fail has already been called, and callers use the returned number only when *ok is true.
int IntValue(TOptionTarget& t, const QString& name, const QString& value, bool* ok) {
    long long v = 0;
    *ok = ParseInt(value, &v) && v >= INT32_MIN && v <= INT32_MAX;
    if (!*ok)
        Fail(t, InvalidValue(name, value));
    return static_cast<int>(v);
}

// A flag option: set by its name alone; an explicit "0" or "false" clears it.
bool FlagValue(const QString& value) {
    // An empty value (the name given alone) is neither "0" nor "false", so it sets the flag; any
    // other text, "no" included, sets it too.
    return !(value == QLatin1String("0") || value.compare("false", Qt::CaseInsensitive) == 0);
}

// Each side of "num:den" must be consumed whole by strtod: "16:9" gives about 1.778 and "1.5"
// gives 1.5. A zero denominator leaves the result at 0, so "4:0" fails the positivity check below,
// as do negative, NaN and infinite values.
bool ParseAspect(const QString& value, double* out) {
    const std::string s = value.toStdString();
    const size_t colon = s.find(':');
    char* end = nullptr;
    double result = 0;
    if (colon != std::string::npos) {
        const std::string a = s.substr(0, colon), b = s.substr(colon + 1);
        const double num = std::strtod(a.c_str(), &end);
        if (a.empty() || *end != '\0')
            return false;
        const double den = std::strtod(b.c_str(), &end);
        if (b.empty() || *end != '\0')
            return false;
        if (den != 0)
            result = num / den;
    } else {
        result = std::strtod(s.c_str(), &end);
        if (s.empty() || *end != '\0')
            return false;
    }
    if (!(result > 0) || !std::isfinite(result))
        return false;
    *out = result;
    return true;
}

// Callers pass the first letter of names like vn, an or sn; any letter other than 'v' or 'a' means
// subtitle.
int KindOfPrefix(char c) {
    return c == 'v' ? mkVideo : c == 'a' ? mkAudio : mkSubtitle;
}

// A leading "pal-", "ntsc-" or "film-" becomes the norm without its hyphen, so "pal-dvd" gives
// norm "pal" and target "dvd"; the prefixes are tried in turn on the shortened text, so a later
// match replaces an earlier one. Without a prefix, AutoNorm chooses the norm.
void ApplyTargetOption(TOptionTarget& t, const QString& value) {
    std::string v = value.toStdString();
    std::string norm;
    for (const char* prefix : {"pal-", "ntsc-", "film-"}) {
        if (v.rfind(prefix, 0) == 0) {
            norm = std::string(prefix, std::strlen(prefix) - 1);
            v = v.substr(std::strlen(prefix));
        }
    }
    if (norm.empty())
        norm = AutoNorm(t, 1);
    ApplyTarget(t, v, norm);
}

} // namespace

// The mapped name is used only when the encoder lookup is unavailable or finds no encoder under
// the old name; otherwise the name is returned unchanged.
std::string CurrentCodecName(const std::string& name) {
    if (const char* mapped = MappedCodecName(name.c_str())) {
        // Only when this FFmpeg really lacks the old encoder.
        if (!FF.avcodec_find_encoder_by_name || !FF.avcodec_find_encoder_by_name(name.c_str()))
            return mapped;
    }
    return name;
}

// The last matching entry wins; an entry with a negative Kind applies to every kind. The result is
// empty when nothing matches.
std::string EffectiveCodecOption(const TFileSettings& settings, int kind, const std::string& name) {
    std::string value;
    for (const TCodecOption& o : settings.CodecOptions) {
        if (o.Name == name && (o.Kind < 0 || o.Kind == kind))
            value = o.Value;
    }
    return value;
}

// Numeric text is tried first, so "1234" becomes the integer 1234 and not four characters. Other
// text must be exactly four bytes, packed with the first byte in the lowest position.
uint32_t ParseCodecTag(const QString& value) {
    long long n = 0;
    if (ParseInt(value, &n)) {
        if (n < 0 || n > 0xFFFFFFFFLL)
            throw EOptionError(QStringLiteral("Invalid tag parmeter %1").arg(value).toStdString());
        return static_cast<uint32_t>(n);
    }
    const std::string s = value.toStdString();
    if (s.size() != 4)
        throw EOptionError("tag parameter must be 4 chars or int value");
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

bool ParseDuration(const QString& text, int64_t* microseconds) {
    QString s = text;
    bool negative = false;
    if (s.startsWith('-')) {
        negative = true;
        s = s.mid(1);
    }
    if (s.isEmpty())
        return false;
    const QStringList parts = s.split(':');
    if (parts.size() > 3)
        return false;
    double total = 0;
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = false;
        const bool last = i == parts.size() - 1;
        const double v = last ? parts[i].toDouble(&ok) : static_cast<double>(parts[i].toInt(&ok));
        if (!ok || v < 0 || (parts[i].contains('e', Qt::CaseInsensitive)))
            return false;
        total = total * 60 + v;
    }
    const double us = total * 1e6;
    if (!std::isfinite(us) || us > 9.2e18)
        return false;
    *microseconds = (negative ? -1 : 1) * static_cast<int64_t>(std::llround(us));
    return true;
}

// Returns an empty string when no built-in preset has this name; the text is read as Latin-1.
QString BuiltInPreset(const QString& name) {
    const char* text = BuiltInPresetText(name.toStdString().c_str());
    return text ? QString::fromLatin1(text) : QString();
}

void ffopt::SetCodec(TFileSettings& s, int kind, const std::string& name) {
    // "copy" passes the input's packets on unchanged (see TTranscoder::CopyPacket).
    s.CodecName[kind] = name == "copy" ? name : CurrentCodecName(name);
}

// A rate with a zero or negative numerator or denominator is refused, and FrameRate keeps its
// earlier value.
void ffopt::SetFrameRate(TOptionTarget& t, const QString& value) {
    AVRational rate{0, 0};
    if (FF.av_parse_video_rate(&rate, value.toStdString().c_str()) < 0 || rate.num <= 0 ||
        rate.den <= 0) {
        Fail(t, QStringLiteral("Incorrect frame rate"));
        return;
    }
    t.Settings.FrameRate = rate;
}

// When parsing fails, Width and Height keep their earlier values.
void ffopt::SetFrameSize(TOptionTarget& t, const QString& value) {
    int w = 0, h = 0;
    if (FF.av_parse_video_size(&w, &h, value.toStdString().c_str()) < 0) {
        Fail(t, QStringLiteral("Incorrect frame size"));
        return;
    }
    t.Settings.Width = w;
    t.Settings.Height = h;
}

void ffopt::SetAspect(TOptionTarget& t, const QString& value) {
    double a = 0;
    if (!ParseAspect(value, &a)) {
        Fail(t, QStringLiteral("Incorrect aspect ratio specification."));
        return;
    }
    t.Settings.Aspect = a;
}

// Turns ParseCodecTag's exception into an ordinary Fail, so a bad tag is reported like any other
// bad value.
void ffopt::SetTag(TOptionTarget& t, int kind, const QString& value) {
    try {
        t.Settings.Tag[kind] = ParseCodecTag(value);
    } catch (const EOptionError& e) {
        Fail(t, QString::fromStdString(e.what()));
    }
}

// Each branch returns once it has handled its name, so the order of the tests decides which
// meaning a name gets; only names that match no branch reach ApplyGeneric.
void ApplyOption(TOptionTarget& t, const QString& qname, const QString& value) {
    TFileSettings& s = t.Settings;
    const std::string name = qname.toStdString();
    const std::string v = value.toStdString();
    bool ok = true;

    if (InList(kDoNothing, std::size(kDoNothing), name)) {
        Log(t, llInfo, QStringLiteral("Do nothing: option - ") + qname);
        return;
    }
    if (name == "timelimit") {
        Log(t, llWarning,
            QStringLiteral("Warning: -timelimit is not supported: the engine sets no CPU time "
                           "limit"));
        return;
    }
    if (InList(kWithoutEffect, std::size(kWithoutEffect), name)) {
        Log(t, llInfo, QStringLiteral("Option - %1 has no effect in this engine").arg(qname));
        return;
    }
    if (name == "croptop" || name == "cropbottom" || name == "cropleft" || name == "cropright") {
        Fail(t, QStringLiteral("Removed, use the crop filter instead"));
        return;
    }
    if (name == "padtop" || name == "padbottom" || name == "padleft" || name == "padright" ||
        name == "padcolor") {
        Fail(t, QStringLiteral("Removed, use the pad filter instead"));
        return;
    }
    // Changes the level of the process-wide engine logger, which EngineLogger creates if none
    // exists; any exception from the name parser becomes an invalid-value failure.
    if (name == "loglevel" || name == "v") {
        try {
            EngineLogger()->SetLogLevelByName(value);
        } catch (const std::exception&) {
            Fail(t, InvalidValue(qname, value));
        }
        return;
    }
    if (name == "f") {
        s.Format = v;
        return;
    }
    // All three are stored in microseconds; a leading minus is accepted, so offsets may be
    // negative.
    if (name == "t" || name == "ss" || name == "itsoffset") {
        int64_t us = 0;
        if (!ParseDuration(value, &us)) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        (name == "t" ? s.RecordingTime : name == "ss" ? s.StartTime : s.TsOffset) = us;
        return;
    }
    if (name == "fs") {
        long long n = 0;
        if (!ParseInt(value, &n) || n < 0) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        s.FileSizeLimit = n;
        return;
    }
    // The value is stored as creation_time metadata without any check.
    if (name == "timestamp") {
        s.Metadata.emplace_back("creation_time", v);
        return;
    }
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c"; an empty key is refused
    // but an empty value is kept.
    if (name == "metadata") {
        const size_t eq = v.find('=');
        if (eq == std::string::npos || eq == 0) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        s.Metadata.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        return;
    }
    if (name == "vframes" || name == "aframes" || name == "dframes") {
        const int n = IntValue(t, qname, value, &ok);
        if (ok)
            s.MaxFrames[name[0] == 'v' ? mkVideo : name[0] == 'a' ? mkAudio : mkSubtitle] = n;
        return;
    }
    if (name == "target") {
        ApplyTargetOption(t, value);
        return;
    }
    // Both "auto" and any negative number store 0.
    if (name == "threads") {
        if (value == QLatin1String("auto")) {
            s.Threads = 0;
            return;
        }
        const int n = IntValue(t, qname, value, &ok);
        if (ok)
            s.Threads = n < 0 ? 0 : n;
        return;
    }
    // The names map to 0, 1 and 2 and "auto" maps to -1; an integer outside -1..2 is stored as -1
    // rather than reported.
    if (name == "vsync") {
        static const char* const names[] = {"passthrough", "cfr", "vfr"};
        for (int i = 0; i < 3; ++i) {
            if (v == names[i]) {
                s.VSync = i;
                return;
            }
        }
        if (v == "auto") {
            s.VSync = -1;
            return;
        }
        const int n = IntValue(t, qname, value, &ok);
        if (ok)
            s.VSync = n < -1 || n > 2 ? -1 : n;
        return;
    }
    if (name == "async" || name == "programid") {
        const int n = IntValue(t, qname, value, &ok);
        if (ok)
            (name == "async" ? s.AudioSync : s.ProgramId) = n;
        return;
    }
    if (name == "copyts" || name == "shortest" || name == "isync") {
        (name == "copyts"     ? s.CopyTs
         : name == "shortest" ? s.Shortest
                              : s.InputSync) = FlagValue(value);
        return;
    }
    // All three store the codec option "b": for the audio kind when the name is "ab", and for
    // video otherwise.
    if (name == "b" || name == "vb" || name == "ab") {
        const int kind = name == "ab" ? mkAudio : mkVideo;
        if (!CodecValueAccepted("b", v.c_str())) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        AddCodecOption(s, "b", v, kind);
        return;
    }
    if (name == "r") {
        SetFrameRate(t, value);
        return;
    }
    if (name == "s") {
        SetFrameSize(t, value);
        return;
    }
    if (name == "aspect") {
        SetAspect(t, value);
        return;
    }
    // Only names that FFmpeg's format lookup knows are accepted; the name itself is stored, not
    // the enum value.
    if (name == "pix_fmt" || name == "sample_fmt") {
        const bool pixels = name == "pix_fmt";
        if (pixels ? FF.av_get_pix_fmt(v.c_str()) == AV_PIX_FMT_NONE
                   : FF.av_get_sample_fmt(v.c_str()) == AV_SAMPLE_FMT_NONE) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        (pixels ? s.PixFmt : s.SampleFmt) = v;
        return;
    }
    // Sets the video codec option g to 0.
    if (name == "intra") {
        AddCodecOption(s, "g", "0", mkVideo);
        return;
    }
    if (name == "vn" || name == "an" || name == "sn") {
        s.Disable[KindOfPrefix(name[0])] = FlagValue(value);
        return;
    }
    if (name == "qscale" || name == "aq") {
        const double q = value.toDouble(&ok);
        if (!ok || q < 0) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        s.QScale[name == "aq" ? mkAudio : mkVideo] = q;
        return;
    }
    if (name == "vcodec" || name == "acodec" || name == "scodec") {
        SetCodec(s, KindOfPrefix(name[0]), v);
        return;
    }
    if (name == "pass") {
        const int pass = value.toInt(&ok);
        if (!ok || pass < 1 || pass > 3) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        s.Pass = pass;
        return;
    }
    if (name == "passlogfile") {
        s.PassLogFile = v;
        return;
    }
    // yadif is put in front of any existing chain, so it runs first; applying this twice adds it
    // twice, and a later vf or vfilters replaces the whole chain, yadif included.
    if (name == "deinterlace") {
        if (FlagValue(value))
            s.VideoFilters = s.VideoFilters.empty() ? "yadif" : "yadif," + s.VideoFilters;
        return;
    }
    if (name == "psnr") {
        AddCodecOption(s, "flags", "+psnr", mkVideo);
        return;
    }
    if (name == "vf" || name == "vfilters") {
        s.VideoFilters = v;
        return;
    }
    if (name == "vtag" || name == "atag" || name == "stag") {
        SetTag(t, KindOfPrefix(name[0]), value);
        return;
    }
    if (name == "vlang" || name == "alang" || name == "slang") {
        s.Language[KindOfPrefix(name[0])] = v;
        return;
    }
    // IntValue has already reported text that is not an integer; here negative values are refused,
    // while 0 is accepted.
    if (name == "ar" || name == "ac" || name == "vol") {
        const int n = IntValue(t, qname, value, &ok);
        if (!ok)
            return;
        if (n < 0) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        (name == "ar" ? s.SampleRate : name == "ac" ? s.Channels : s.Volume) = n;
        return;
    }
    if (name == "loudness") {
        // Off, or a programme loudness a listener can use: from the quietest that EBU R128's
        // gate still measures well (-50 LUFS) to -5 LUFS.
        const double lufs = value.toDouble(&ok);
        // Both "off" and a numeric 0 turn the setting off.
        if (v == "off" || (ok && lufs == 0)) {
            s.Loudness = 0;
            return;
        }
        if (!ok || !(lufs >= -50 && lufs <= -5)) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        s.Loudness = lufs;
        return;
    }
    // Seconds are converted to whole microseconds, truncated, so 0.7 becomes "700000", and stored
    // as the format option max_delay or preload.
    if (name == "muxdelay" || name == "muxpreload") {
        const double seconds = value.toDouble(&ok);
        if (!ok || seconds < 0) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        const std::string us = std::to_string(static_cast<int64_t>(seconds * AV_TIME_BASE));
        s.FormatOptions.emplace_back(name == "muxdelay" ? "max_delay" : "preload", us);
        return;
    }
    // A non-negative integer is passed on unchanged as a format option of the same name.
    if (name == "packetsize" || name == "muxrate") {
        long long n = 0;
        if (!ParseInt(value, &n) || n < 0) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        s.FormatOptions.emplace_back(name, v);
        return;
    }
    // The letter picks the kind whose codec decides the codec-specific preset names; fpre uses
    // kind -1, so only the plain name or a file path is tried.
    if (name == "apre" || name == "vpre" || name == "spre") {
        ApplyPreset(t, KindOfPrefix(name[0]), value);
        return;
    }
    if (name == "fpre") {
        ApplyPreset(t, -1, value);
        return;
    }
    // The names are only recorded in KeptLines.
    if (name == "newvideo" || name == "newaudio" || name == "newsubtitle") {
        s.KeptLines << qname;
        return;
    }
    ApplyGeneric(t, name, value);
}

// Only the text as a whole is trimmed. CRLF, CR and the literal "<CRLF>" all become line feeds,
// empty lines are skipped, and each line splits at its first '='. The name is lowercased and the
// value kept as it is, so "VCodec=libx264" gives ("vcodec", "libx264"); a line without '=' gets an
// empty value, which sets a flag option.
std::vector<std::pair<QString, QString>> ffopt::OptionLines(const QString& text) {
    QString normalised = text.trimmed();
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.replace('\r', '\n');
    normalised.replace(QLatin1String("<CRLF>"), QLatin1String("\n"));
    std::vector<std::pair<QString, QString>> lines;
    if (normalised.isEmpty())
        return lines;
    for (const QString& line : normalised.split('\n')) {
        if (line.isEmpty())
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            lines.emplace_back(line.toLower(), QString());
        else
            lines.emplace_back(line.left(eq).toLower(), line.mid(eq + 1));
    }
    return lines;
}

// The comparison is exact and case-sensitive; callers pass names that are already lowercased.
bool ffopt::IsOneOf(const QString& name, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (name == QLatin1String(n))
            return true;
    }
    return false;
}

// Stream-creation, per-kind preset and filter lines are skipped here; new* names are recorded only
// for output targets. With allowCodecLines false, codec choices and the frame size "s" are skipped
// as well.
void ApplyOptionText(TOptionTarget& t, const QString& text, bool allowCodecLines) {
    for (const auto& [name, value] : OptionLines(text)) {
        if (IsOneOf(name, {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre",
                           "vfilters", "vf"})) {
            if (t.Output && IsOneOf(name, {"newvideo", "newaudio", "newsubtitle"}))
                t.Settings.KeptLines << name;
            continue;
        }
        if (!allowCodecLines && IsOneOf(name, {"acodec", "vcodec", "scodec", "s"}))
            continue;
        ApplyOption(t, name, value);
    }
}

// The lookup order is: a built-in preset by its plain name, then "<codec>-<name>" for the kind's
// current codec, then the same with "libfaac" when the current codec is what libfaac maps to, and
// last a file at the path given.
void ApplyPreset(TOptionTarget& t, int kind, const QString& name) {
    QString text = BuiltInPreset(name);
    if (text.isEmpty() && kind >= 0 && kind < kMediaKindCount) {
        const std::string codec = t.Settings.CodecName[kind];
        if (!codec.empty())
            text = BuiltInPreset(QString::fromStdString(codec) + '-' + name);
        // A codec that stands in for an old one still finds the old one's presets.
        if (text.isEmpty()) {
            for (const char* old : {"libfaac"}) {
                if (codec == CurrentCodecName(old))
                    text = BuiltInPreset(QString::fromLatin1(old) + '-' + name);
            }
        }
    }
    if (text.isEmpty()) {
        QFile file(name);
        // The path must name an existing regular file that can be opened for reading.
        if (name.isEmpty() || !QFileInfo(name).isFile() || !file.open(QIODevice::ReadOnly)) {
            Fail(t, QStringLiteral("Preset \"%1\" not found").arg(name));
            return;
        }
        text = QString::fromUtf8(file.readAll());
    }
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.replace('\r', '\n');
    // Blank lines and lines starting with '#' are skipped. Any other line needs a non-empty key
    // and value around '='; the first bad line stops the preset with Fail, and the lines before it
    // stay applied.
    for (const QString& line : normalised.split('\n')) {
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            continue;
        const qsizetype eq = line.indexOf('=');
        const QString key = eq < 0 ? line : line.left(eq).trimmed();
        const QString value = eq < 0 ? QString() : line.mid(eq + 1).trimmed();
        if (eq < 0 || key.isEmpty() || value.isEmpty()) {
            Fail(t, QStringLiteral("%1: Invalid syntax: \"%2\"").arg(name, line));
            return;
        }
        const QString lower = key.toLower();
        // Codec lines go through ApplyOption so the codec names get mapped; every other key goes
        // to ApplyGeneric with Strict forced on, so that a key it rejects throws EOptionError.
        if (IsOneOf(lower, {"acodec", "vcodec", "scodec"})) {
            ApplyOption(t, lower, value);
            continue;
        }
        const bool strict = t.Strict;
        try {
            t.Strict = true;
            ApplyGeneric(t, lower.toStdString(), value);
            t.Strict = strict;
        } catch (const EOptionError& e) {
            t.Strict = strict;
            // The exception's own text comes first, followed by a CRLF and the preset name, the
            // raw line and how it was parsed.
            Fail(t, QStringLiteral("%1\r\n%2: Invalid option or argument: \"%3\", parsed as "
                                   "\"%4\" = \"%5\"")
                        .arg(QString::fromStdString(e.what()), name, line, lower, value));
            return;
        }
    }
}
