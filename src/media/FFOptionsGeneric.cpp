/*
 * Sends an option that is not one of the converter's own names to where it belongs. A name in the
 * obsolete table is rewritten first. Otherwise FFmpeg's codec, format and scaler classes are
 * searched in that order. A name starting with "a", "v" or "s" is then tried as a codec field
 * bound to that media kind. Generic field values are tried on a scratch context before they are
 * stored, while options found only in child classes (such as an encoder's or muxer's own) are
 * stored unchecked; anything left over goes to Fail.
 */
#include "FFFunctions.h"
#include "FFOptionsDetail.h"
#include "FFOptionsTables.h"

#include <cerrno>
#include <cstdlib>

using namespace ffopt;

namespace {

// A named constant is a value of some option, not an option, so a match on one counts as not
// found.
bool IsConstant(const AVOption* o) {
    return o && o->type == AV_OPT_TYPE_CONST;
}

// Searches the class with no object (the fake-object search takes a pointer to a class pointer),
// optionally its child classes too; flags limits the match to options carrying all those flags.
const AVOption* FindIn(const AVClass* cls, const char* name, int flags, bool children) {
    const AVClass* c = cls;
    const AVOption* o = FF.av_opt_find(
        &c, name, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ | (children ? AV_OPT_SEARCH_CHILDREN : 0));
    return IsConstant(o) ? nullptr : o;
}

bool FormatValueAccepted(const char* name, const char* value) {
    AVFormatContext* ctx = FF.avformat_alloc_context();
    // With no scratch context the value is accepted and stored as given.
    if (!ctx)
        return true;
    const int ret = FF.av_opt_set(ctx, name, value, 0);
    FF.avformat_free_context(ctx);
    return ret >= 0;
}

// Splits "+a-b+c" into signed terms; a bare first term counts as "+".
std::vector<std::pair<char, std::string>> FlagTerms(const std::string& value) {
    std::vector<std::pair<char, std::string>> terms;
    char sign = '+';
    std::string current;
    bool any = false;
    // Example: "+a-b+c" gives (+,a) (-,b) (+,c), and "x" gives (+,x); an empty value gives no
    // terms, and a leading sign opens the first term without emitting an empty one.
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
        // The renamed option is bound to the video encoder only.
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
        // Example: an earlier "deblock" of "1:2" followed by a beta of 3 gives "1:3"; with no
        // earlier one, the untouched number is 0.
        std::string alpha = "0", beta = "0";
        if (const size_t colon = current.find(':'); colon != std::string::npos) {
            alpha = current.substr(0, colon);
            beta = current.substr(colon + 1);
        }
        (o->Kind == TObsoleteKind::DeblockAlpha ? alpha : beta) = std::to_string(n);
        // Appended, not replaced: the latest "deblock" wins because EffectiveCodecOption takes the
        // last matching entry.
        AddCodecOption(s, "deblock", alpha + ":" + beta, mkVideo);
        return true;
    }
    case TObsoleteKind::FlagTerms: {
        std::string kept;
        std::vector<TCodecOption> mapped;
        for (const auto& [sign, term] : FlagTerms(v)) {
            const AVClass* cc = FF.avcodec_get_class();
            // The term is looked up as a named constant of the option's own unit, so only flags
            // this FFmpeg still knows stay in the flag text.
            const AVOption* known =
                FF.av_opt_find(&cc, term.c_str(), name.c_str(), 0, AV_OPT_SEARCH_FAKE_OBJ);
            if (known) {
                kept += sign + term;
                continue;
            }
            if (const TObsoleteFlagTerm* ft = FindObsoleteFlagTerm(term.c_str())) {
                // An obsolete flag becomes its own video option, set to the table's off value for
                // "-" and the on value for "+".
                mapped.push_back({ft->Option, sign == '-' ? ft->OffValue : ft->OnValue, mkVideo});
                continue;
            }
            // One unknown term rejects the whole value, and nothing of it has been stored yet.
            Fail(t, InvalidValue(QString::fromStdString(name), value));
            return true;
        }
        // Known flags stay a single option for every encoder kind; the mapped options follow it in
        // the list, so they override any later same-named entries only by order.
        if (!kept.empty())
            AddCodecOption(s, name, kept, -1);
        for (const TCodecOption& m : mapped)
            s.CodecOptions.push_back(m);
        return true;
    }
    }
    // Reached only for a kind the switch does not list.
    return false;
}

} // namespace

void ffopt::Log(TOptionTarget& t, TLogLevel level, const QString& text) {
    EngineLogger()->LogText(t.Sender, level, text);
}

void ffopt::Fail(TOptionTarget& t, const QString& text) {
    if (t.Strict)
        throw EOptionError(text.toStdString());
    Log(t, llWarning, text);
}

QString ffopt::InvalidValue(const QString& name, const QString& value) {
    return QStringLiteral("Invalid value \"%1\" for option \"%2\"").arg(value, name);
}

bool ffopt::ParseInt(const QString& value, long long* out) {
    const std::string s = value.toStdString();
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // Overflow sets errno and any trailing text leaves end short of the terminator; both reject
    // the value.
    if (errno != 0 || *end != '\0')
        return false;
    *out = v;
    return true;
}

bool ffopt::CodecValueAccepted(const char* name, const char* value) {
    AVCodecContext* ctx = FF.avcodec_alloc_context3(nullptr);
    if (!ctx)
        return true;
    const int ret = FF.av_opt_set(ctx, name, value, 0);
    FF.avcodec_free_context(&ctx);
    return ret >= 0;
}

void ffopt::AddCodecOption(TFileSettings& s, const std::string& name, const std::string& value,
                           int kind) {
    s.CodecOptions.push_back({name, value, kind});
}

void ffopt::ApplyGeneric(TOptionTarget& t, const std::string& name, const QString& value) {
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
    // Found only among the child classes, such as one encoder's private options, so there is no
    // generic context to test it on.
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
    // Scaler options are stored unchecked.
    if (FindIn(FF.sws_get_class(), name.c_str(), 0, false)) {
        s.ScalerOptions.emplace_back(name, v);
        return;
    }
    // Example: "vbt" becomes "bt" for the video encoder, and "abt" becomes "bt" for the audio
    // encoder.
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
        // A child-class field must carry the flag of the prefix's kind, or the name falls through
        // as unrecognized.
        if (FindIn(FF.avcodec_get_class(), rest.c_str(), kindFlag, true)) {
            AddCodecOption(s, rest, v, kind);
            return;
        }
    }
    Fail(t, QStringLiteral("Unrecognized option \"%1\"").arg(qname));
}
