#include "FFOptions.h"

#include "FFFunctions.h"
#include "FFLog.h"
#include "FFOptionsTables.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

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

bool InList(const char* const* list, size_t n, const std::string& name) {
    for (size_t i = 0; i < n; ++i) {
        if (name == list[i])
            return true;
    }
    return false;
}

void Log(TOptionTarget& t, TLogLevel level, const QString& text) {
    EngineLogger()->LogText(t.Sender, level, text);
}

// A failure: raised in strict mode, else logged as a warning and skipped.
void Fail(TOptionTarget& t, const QString& text) {
    if (t.Strict)
        throw EOptionError(text.toStdString());
    Log(t, llWarning, text);
}

QString InvalidValue(const QString& name, const QString& value) {
    return QStringLiteral("Invalid value \"%1\" for option \"%2\"").arg(value, name);
}

bool ParseInt(const QString& value, long long* out) {
    const std::string s = value.toStdString();
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    *out = v;
    return true;
}

int IntValue(TOptionTarget& t, const QString& name, const QString& value, bool* ok) {
    long long v = 0;
    *ok = ParseInt(value, &v) && v >= INT32_MIN && v <= INT32_MAX;
    if (!*ok)
        Fail(t, InvalidValue(name, value));
    return static_cast<int>(v);
}

// A flag option: set by its name alone; an explicit "0" or "false" clears it.
bool FlagValue(const QString& value) {
    return !(value == QLatin1String("0") || value.compare("false", Qt::CaseInsensitive) == 0);
}

bool IsConstant(const AVOption* o) {
    return o && o->type == AV_OPT_TYPE_CONST;
}

const AVOption* FindIn(const AVClass* cls, const char* name, int flags, bool children) {
    const AVClass* c = cls;
    const AVOption* o = FF.av_opt_find(
        &c, name, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ | (children ? AV_OPT_SEARCH_CHILDREN : 0));
    return IsConstant(o) ? nullptr : o;
}

// Tries a value on a scratch context of the option's own class: false when FFmpeg rejects it.
bool CodecValueAccepted(const char* name, const char* value) {
    AVCodecContext* ctx = FF.avcodec_alloc_context3(nullptr);
    if (!ctx)
        return true;
    const int ret = FF.av_opt_set(ctx, name, value, 0);
    FF.avcodec_free_context(&ctx);
    return ret >= 0;
}

bool FormatValueAccepted(const char* name, const char* value) {
    AVFormatContext* ctx = FF.avformat_alloc_context();
    if (!ctx)
        return true;
    const int ret = FF.av_opt_set(ctx, name, value, 0);
    FF.avformat_free_context(ctx);
    return ret >= 0;
}

void AddCodecOption(TFileSettings& s, const std::string& name, const std::string& value, int kind) {
    s.CodecOptions.push_back({name, value, kind});
}

// Splits "+a-b+c" into signed terms; a bare first term counts as "+".
std::vector<std::pair<char, std::string>> FlagTerms(const std::string& value) {
    std::vector<std::pair<char, std::string>> terms;
    char sign = '+';
    std::string current;
    bool any = false;
    for (char c : value) {
        if (c == '+' || c == '-') {
            if (any)
                terms.emplace_back(sign, current);
            sign = c;
            current.clear();
            any = true;
        } else {
            current += c;
            any = true;
        }
    }
    if (any)
        terms.emplace_back(sign, current);
    return terms;
}

// Options the linked FFmpeg no longer knows, mapped by the table of FFOptionsTables.cpp.
// Returns true when the option was handled here.
bool ApplyObsolete(TOptionTarget& t, const std::string& name, const QString& value) {
    const TObsoleteOption* o = FindObsoleteOption(name.c_str());
    if (!o)
        return false;
    TFileSettings& s = t.Settings;
    const std::string v = value.toStdString();
    switch (o->Kind) {
    case TObsoleteKind::Rename:
        AddCodecOption(s, o->NewName, v, mkVideo);
        return true;
    case TObsoleteKind::DeblockAlpha:
    case TObsoleteKind::DeblockBeta: {
        long long n = 0;
        if (!ParseInt(value, &n)) {
            Fail(t, InvalidValue(QString::fromStdString(name), value));
            return true;
        }
        // Keep the other number of an earlier "deblock" of this file.
        std::string current = EffectiveCodecOption(s, mkVideo, "deblock");
        std::string alpha = "0", beta = "0";
        if (const size_t colon = current.find(':'); colon != std::string::npos) {
            alpha = current.substr(0, colon);
            beta = current.substr(colon + 1);
        }
        (o->Kind == TObsoleteKind::DeblockAlpha ? alpha : beta) = std::to_string(n);
        AddCodecOption(s, "deblock", alpha + ":" + beta, mkVideo);
        return true;
    }
    case TObsoleteKind::FlagTerms: {
        std::string kept;
        std::vector<TCodecOption> mapped;
        for (const auto& [sign, term] : FlagTerms(v)) {
            const AVClass* cc = FF.avcodec_get_class();
            const AVOption* known =
                FF.av_opt_find(&cc, term.c_str(), name.c_str(), 0, AV_OPT_SEARCH_FAKE_OBJ);
            if (known) {
                kept += sign + term;
                continue;
            }
            if (const TObsoleteFlagTerm* ft = FindObsoleteFlagTerm(term.c_str())) {
                mapped.push_back({ft->Option, sign == '-' ? ft->OffValue : ft->OnValue, mkVideo});
                continue;
            }
            Fail(t, InvalidValue(QString::fromStdString(name), value));
            return true;
        }
        if (!kept.empty())
            AddCodecOption(s, name, kept, -1);
        for (const TCodecOption& m : mapped)
            s.CodecOptions.push_back(m);
        return true;
    }
    }
    return false;
}

// A name that is not one of the converter's own: FFmpeg's option system decides.
void ApplyGeneric(TOptionTarget& t, const std::string& name, const QString& value) {
    if (ApplyObsolete(t, name, value))
        return;
    TFileSettings& s = t.Settings;
    const std::string v = value.toStdString();
    const QString qname = QString::fromStdString(name);
    const int mediaFlags =
        AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_SUBTITLE_PARAM;

    // Codec options: the generic ones are checked on a scratch context now; an encoder's own
    // options are checked when that encoder is opened.
    if (const AVOption* o = FindIn(FF.avcodec_get_class(), name.c_str(), 0, false);
        o && (o->flags & mediaFlags)) {
        if (!CodecValueAccepted(name.c_str(), v.c_str())) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        AddCodecOption(s, name, v, -1);
        return;
    }
    if (const AVOption* o = FindIn(FF.avcodec_get_class(), name.c_str(), 0, true);
        o && (o->flags & mediaFlags)) {
        AddCodecOption(s, name, v, -1);
        return;
    }
    if (FindIn(FF.avformat_get_class(), name.c_str(), 0, false)) {
        if (!FormatValueAccepted(name.c_str(), v.c_str())) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        s.FormatOptions.emplace_back(name, v);
        return;
    }
    if (FindIn(FF.avformat_get_class(), name.c_str(), 0, true)) {
        s.FormatOptions.emplace_back(name, v);
        return;
    }
    if (FindIn(FF.sws_get_class(), name.c_str(), 0, false)) {
        s.ScalerOptions.emplace_back(name, v);
        return;
    }
    if (name.size() > 1 && (name[0] == 'a' || name[0] == 'v' || name[0] == 's')) {
        const int kind = name[0] == 'v' ? mkVideo : name[0] == 'a' ? mkAudio : mkSubtitle;
        const int kindFlag = kind == mkVideo   ? AV_OPT_FLAG_VIDEO_PARAM
                             : kind == mkAudio ? AV_OPT_FLAG_AUDIO_PARAM
                                               : AV_OPT_FLAG_SUBTITLE_PARAM;
        const std::string rest = name.substr(1);
        // A generic codec field (such as "bt") serves every kind of encoder, so the prefix
        // selects the encoder it goes to even when FFmpeg flags the field for one kind only.
        if (FindIn(FF.avcodec_get_class(), rest.c_str(), AV_OPT_FLAG_ENCODING_PARAM, false)) {
            if (!CodecValueAccepted(rest.c_str(), v.c_str())) {
                Fail(t, InvalidValue(qname, value));
                return;
            }
            AddCodecOption(s, rest, v, kind);
            return;
        }
        if (FindIn(FF.avcodec_get_class(), rest.c_str(), kindFlag, true)) {
            AddCodecOption(s, rest, v, kind);
            return;
        }
    }
    Fail(t, QStringLiteral("Unrecognized option \"%1\"").arg(qname));
}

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

int KindOfPrefix(char c) {
    return c == 'v' ? mkVideo : c == 'a' ? mkAudio : mkSubtitle;
}

// FFmpeg's standard target settings (VCD, SVCD, DVD) for PAL or NTSC.
void ApplyTarget(TOptionTarget& t, const std::string& type, const std::string& norm) {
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

// The norm "auto" resolves from the first video input's frame rate.
std::string AutoNorm(TOptionTarget& t, int defaultNorm) {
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

} // namespace

std::string CurrentCodecName(const std::string& name) {
    if (const char* mapped = MappedCodecName(name.c_str())) {
        // Only when this FFmpeg really lacks the old encoder.
        if (!FF.avcodec_find_encoder_by_name || !FF.avcodec_find_encoder_by_name(name.c_str()))
            return mapped;
    }
    return name;
}

std::string EffectiveCodecOption(const TFileSettings& settings, int kind, const std::string& name) {
    std::string value;
    for (const TCodecOption& o : settings.CodecOptions) {
        if (o.Name == name && (o.Kind < 0 || o.Kind == kind))
            value = o.Value;
    }
    return value;
}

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

QString BuiltInPreset(const QString& name) {
    const char* text = BuiltInPresetText(name.toStdString().c_str());
    return text ? QString::fromLatin1(text) : QString();
}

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
        Log(t, llWarning, QStringLiteral("Warning: -timelimit not implemented on Windows"));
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
    if (name == "timestamp") {
        s.Metadata.emplace_back("creation_time", v);
        return;
    }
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
    if (name == "async") {
        const int n = IntValue(t, qname, value, &ok);
        if (ok)
            s.AudioSync = n;
        return;
    }
    if (name == "copyts" || name == "shortest" || name == "isync") {
        (name == "copyts"     ? s.CopyTs
         : name == "shortest" ? s.Shortest
                              : s.InputSync) = FlagValue(value);
        return;
    }
    if (name == "programid") {
        const int n = IntValue(t, qname, value, &ok);
        if (ok)
            s.ProgramId = n;
        return;
    }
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
        AVRational rate{0, 0};
        if (FF.av_parse_video_rate(&rate, v.c_str()) < 0 || rate.num <= 0 || rate.den <= 0) {
            Fail(t, QStringLiteral("Incorrect frame rate"));
            return;
        }
        s.FrameRate = rate;
        return;
    }
    if (name == "s") {
        int w = 0, h = 0;
        if (FF.av_parse_video_size(&w, &h, v.c_str()) < 0) {
            Fail(t, QStringLiteral("Incorrect frame size"));
            return;
        }
        s.Width = w;
        s.Height = h;
        return;
    }
    if (name == "aspect") {
        double a = 0;
        if (!ParseAspect(value, &a)) {
            Fail(t, QStringLiteral("Incorrect aspect ratio specification."));
            return;
        }
        s.Aspect = a;
        return;
    }
    if (name == "pix_fmt") {
        if (FF.av_get_pix_fmt(v.c_str()) == AV_PIX_FMT_NONE) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        s.PixFmt = v;
        return;
    }
    if (name == "sample_fmt") {
        if (FF.av_get_sample_fmt(v.c_str()) == AV_SAMPLE_FMT_NONE) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        s.SampleFmt = v;
        return;
    }
    if (name == "intra") {
        AddCodecOption(s, "g", "0", mkVideo);
        return;
    }
    if (name == "vn" || name == "an" || name == "sn") {
        s.Disable[KindOfPrefix(name[0])] = FlagValue(value);
        return;
    }
    if (name == "qscale") {
        const double q = value.toDouble(&ok);
        if (!ok || q < 0) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        s.QScale[mkVideo] = q;
        return;
    }
    if (name == "aq") {
        const double q = value.toDouble(&ok);
        if (!ok || q < 0) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        s.QScale[mkAudio] = q;
        return;
    }
    if (name == "vcodec" || name == "acodec" || name == "scodec") {
        const int kind = KindOfPrefix(name[0]);
        // "copy" passes the input's packets on unchanged (see TTranscoder::CopyPacket).
        s.CodecName[kind] = v == "copy" ? v : CurrentCodecName(v);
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
        try {
            s.Tag[KindOfPrefix(name[0])] = ParseCodecTag(value);
        } catch (const EOptionError& e) {
            Fail(t, QString::fromStdString(e.what()));
        }
        return;
    }
    if (name == "vlang" || name == "alang" || name == "slang") {
        s.Language[KindOfPrefix(name[0])] = v;
        return;
    }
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
    if (name == "packetsize" || name == "muxrate") {
        long long n = 0;
        if (!ParseInt(value, &n) || n < 0) {
            Fail(t, InvalidValue(qname, value));
            return;
        }
        s.FormatOptions.emplace_back(name, v);
        return;
    }
    if (name == "apre" || name == "vpre" || name == "spre") {
        ApplyPreset(t, KindOfPrefix(name[0]), value);
        return;
    }
    if (name == "fpre") {
        ApplyPreset(t, -1, value);
        return;
    }
    if (name == "newvideo" || name == "newaudio" || name == "newsubtitle") {
        s.KeptLines << qname;
        return;
    }
    ApplyGeneric(t, name, value);
}

namespace {

// Lines of an option text: line breaks normalised, "<CRLF>" as a line break, the whole text
// trimmed; a line is split at its first "=", nothing else is trimmed.
std::vector<std::pair<QString, QString>> OptionLines(const QString& text) {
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

bool IsOneOf(const QString& name, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (name == QLatin1String(n))
            return true;
    }
    return false;
}

} // namespace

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
        if (name.isEmpty() || !QFileInfo(name).isFile() || !file.open(QIODevice::ReadOnly)) {
            Fail(t, QStringLiteral("Preset \"%1\" not found").arg(name));
            return;
        }
        text = QString::fromUtf8(file.readAll());
    }
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.replace('\r', '\n');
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
            Fail(t, QStringLiteral("%1\r\n%2: Invalid option or argument: \"%3\", parsed as "
                                   "\"%4\" = \"%5\"")
                        .arg(QString::fromStdString(e.what()), name, line, lower, value));
            return;
        }
    }
}

void ApplyInputOptions(TOptionTarget& t, TInputOptions& options, const QString& fileName) {
    if (options.FileName.isEmpty())
        options.FileName = fileName;
    t.Output = false;
    t.Settings.FileName = options.FileName.toStdString();
    ApplyOptionText(t, options.ExtOptions, true);
    if (!options.FileFormat.isEmpty())
        ApplyOption(t, QStringLiteral("f"), options.FileFormat);
    if (options.StartTime != kNoTime)
        t.Settings.StartTime = options.StartTime;
    if (options.ProgramID >= 0)
        t.Settings.ProgramId = options.ProgramID;
}

QStringList ApplyOutputOptions(TOptionTarget& t, TOutputOptions& o, const QString& fileName) {
    if (o.FileName.isEmpty())
        o.FileName = fileName;
    t.Output = true;
    TFileSettings& s = t.Settings;
    s.FileName = o.FileName.toStdString();

    // Defaults from the codec, preset, size and filter fields; a non-empty line of the text
    // fills a default only while the field left it empty.
    struct TDefault {
        const char* Name;
        QString Value;
    };
    TDefault defaults[] = {{"acodec", o.AudioCodec},    {"vcodec", o.VideoCodec},
                           {"scodec", o.SubtitleCodec}, {"apre", o.AudioPreset},
                           {"vpre", o.VideoPreset},     {"spre", o.SubtitlePreset},
                           {"s", o.FrameSize},          {"vf", o.VideoFilters}};
    auto fillDefault = [&](QString name, const QString& value) {
        if (name == QLatin1String("vfilters"))
            name = QStringLiteral("vf");
        for (TDefault& d : defaults) {
            if (name == QLatin1String(d.Name) && d.Value.isEmpty())
                d.Value = value;
        }
    };
    const auto lines = OptionLines(o.ExtOptions);
    for (const auto& [name, value] : lines) {
        if (!value.isEmpty() && IsOneOf(name, {"acodec", "vcodec", "scodec", "apre", "vpre", "spre",
                                               "s", "vfilters", "vf"}))
            fillDefault(name, value);
        if (IsOneOf(name, {"newvideo", "newaudio", "newsubtitle"}))
            s.KeptLines << name;
    }
    auto def = [&](const char* name) -> QString {
        for (const TDefault& d : defaults) {
            if (std::strcmp(d.Name, name) == 0)
                return d.Value;
        }
        return {};
    };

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
    for (const char* codec : {"acodec", "vcodec", "scodec"}) {
        if (!def(codec).isEmpty())
            ApplyOption(t, QString::fromLatin1(codec), def(codec));
    }
    for (const char* preset : {"apre", "vpre", "spre"}) {
        if (!def(preset).isEmpty())
            ApplyOption(t, QString::fromLatin1(preset), def(preset));
    }
    for (const auto& [name, value] : lines) {
        if (IsOneOf(name, {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre",
                           "vfilters", "vf", "acodec", "vcodec", "scodec", "s"}))
            continue;
        ApplyOption(t, name, value);
    }

    auto opt = [&](const char* name, const QString& value) {
        ApplyOption(t, QString::fromLatin1(name), value);
    };
    const bool noTarget = o.TargetType == 0;
    if (!o.FileFormat.isEmpty())
        opt("f", o.FileFormat);
    if (o.PacketSize > 0)
        opt("packetsize", QString::number(o.PacketSize));
    if (o.MuxRate > 0)
        opt("muxrate", QString::number(o.MuxRate));
    if (o.MuxDelay > 0)
        opt("muxdelay", QString::number(static_cast<double>(o.MuxDelay)));
    if (o.MuxPreload > 0)
        opt("muxpreload", QString::number(static_cast<double>(o.MuxPreload)));
    if (o.DisableAudio)
        opt("an", {});
    if (o.AudioVolume >= 0)
        opt("vol", QString::number(o.AudioVolume));
    if (o.AudioChannels > 0)
        opt("ac", QString::number(o.AudioChannels));
    if (o.AudioSampleRate > 0)
        opt("ar", QString::number(o.AudioSampleRate));
    if (o.AudioBitrate > 0 && noTarget)
        opt("ab", QString::number(o.AudioBitrate));
    if (o.AudioBitrateTolerance > 0)
        opt("abt", QString::number(o.AudioBitrateTolerance));
    s.Language[mkAudio] = o.AudioLanguage.toStdString();
    s.AudioSync = o.AudioSync;
    if (!o.AudioTag.isEmpty())
        opt("atag", o.AudioTag);
    if (o.DisableVideo)
        opt("vn", {});
    if (!o.FrameRate.isEmpty())
        opt("r", o.FrameRate);
    if (!o.AspectRatio.isEmpty())
        opt("aspect", o.AspectRatio);
    if (o.GOPSize > 0)
        opt("g", QString::number(o.GOPSize));
    if (o.VideoBitrate > 0 && noTarget)
        opt("vb", QString::number(o.VideoBitrate));
    if (o.VideoMaxRate > 0)
        opt("maxrate", QString::number(o.VideoMaxRate));
    if (o.VideoMinRate > 0)
        opt("minrate", QString::number(o.VideoMinRate));
    if (o.VideoBitrateTolerance > 0)
        opt("bt", QString::number(o.VideoBitrateTolerance));
    if (o.VideoBufSize > 0)
        opt("bufsize", QString::number(o.VideoBufSize));
    s.VSync = o.VideoSync < -1 || o.VideoSync > 2 ? -1 : o.VideoSync;
    if (!o.VideoTag.isEmpty())
        opt("vtag", o.VideoTag);
    s.Language[mkVideo] = o.VideoLanguage.toStdString();
    if (o.DisableSubtitle)
        opt("sn", {});
    s.Language[mkSubtitle] = o.SubtitleLanguage.toStdString();
    s.InputSync = o.InputSync;
    if (o.CopyTimestamps)
        s.CopyTs = true;
    if (o.StartTime != kNoTime)
        s.StartTime = o.StartTime;
    if (o.RecordingTime != kNoTime)
        s.RecordingTime = o.RecordingTime;

    const TStreamInfo& m = o.Metadata;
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

    if (!def("s").isEmpty())
        opt("s", def("s"));
    if (!def("vf").isEmpty())
        opt("vf", def("vf"));
    s.Hooks[0] = o.AudioHook;
    s.Hooks[1] = o.VideoInputHook;
    s.Hooks[2] = o.VideoOutputHook;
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
