/*
 * Parses a DASH manifest with QXmlStreamReader and turns a representation's segment addressing
 * into an HLS-style segment list. TReader reads the single period in one pass and keeps each
 * representation's attributes raw. It then resolves BaseURLs from the manifest address through the
 * MPD, Period, set and representation levels, and lets addressing flow down from period to set to
 * representation. Problems found in one representation are stored as its Fault and do not fail the
 * manifest, so the others stay usable. Callers parse first, then ask DashIndexRange which bytes to
 * fetch, then pass those bytes to DashSegments.
 */
#include "DashManifest.h"

#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>
#include <cmath>
#include <cstring>
#include <limits>

namespace quillet {

namespace {

constexpr qint64 kMaxInt = std::numeric_limits<qint64>::max();

// Keeps quoted manifest text in messages to at most 200 characters.
QString Cut(const QString& text) {
    return text.left(200);
}

// A whole number of at least `least`, as the manifest writes it.
bool Number(const QStringView text, qint64 least, qint64* out) {
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok || v < least)
        return false;
    *out = v;
    return true;
}

// "first-last" of mediaRange, indexRange and range: the bytes from first to last, both in.
bool ByteRange(const QStringView text, THlsRange* out) {
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    qint64 first = 0, last = 0;
    // E.g. "500-1499" gives {500, 1000}. dash <= 0 rejects both a missing and a leading '-', and
    // last equal to the largest value is refused because last - first + 1 would overflow.
    if (dash <= 0 || !Number(text.left(dash), 0, &first) || !Number(text.mid(dash + 1), 0, &last) ||
        last < first || last == kMaxInt)
        return false;
    *out = THlsRange{first, last - first + 1};
    return true;
}

// An xs:duration as manifests write it ("PT1H2M3.5S", "P1DT2H"), in seconds; -1 when it is
// none.
double Seconds(const QString& text) {
    static const QRegularExpression kDuration(QStringLiteral(
        "^P(?:(\\d+(?:\\.\\d*)?)D)?(?:T(?:(\\d+(?:\\.\\d*)?)H)?(?:(\\d+(?:\\.\\d*)?)M)?"
        "(?:(\\d+(?:\\.\\d*)?)S)?)?$"));
    const QRegularExpressionMatch m = kDuration.match(text.trimmed());
    // Every part of the pattern is optional, so "P" and "PT" match; the size check turns them into
    // -1.
    if (text.trimmed().size() < 3 || !m.hasMatch())
        return -1;
    const double s = m.captured(1).toDouble() * 86400 + m.captured(2).toDouble() * 3600 +
                     m.captured(3).toDouble() * 60 + m.captured(4).toDouble();
    return std::isfinite(s) ? s : -1;
}

// Matches by prefix, ignoring case and spaces: "mp4a.40.2" counts as audio, "avc1.64001f" does
// not.
bool IsAudioCodec(const QString& codec) {
    static const char* kAudio[] = {"mp4a", "ac-3", "ec-3", "ac-4", "opus", "vorbis",
                                   "flac", "mp3",  "alac", "dtsc", "dtse", "dtsh"};
    const QString c = codec.trimmed().toLower();
    for (const char* a : kAudio)
        if (c.startsWith(QLatin1String(a)))
            return true;
    return false;
}

// One Representation as written, merged once its set is read.
struct TRawRepresentation {
    // All attributes are kept so that each one can fall back to the set's value in Read.
    QXmlStreamAttributes Attributes;
    // Only the first BaseURL of the element is kept; empty means absent.
    std::optional<QString> Base;
    TDashAddressing Addressing;
};

struct TRawSet {
    QXmlStreamAttributes Attributes;
    std::optional<QString> Base;
    TDashAddressing Addressing;
    TDashSet Set;
    // Set from the set's ContentComponent elements; when both are true, its video representations
    // count as muxed.
    bool AudioComponent = false, VideoComponent = false;
    std::vector<TRawRepresentation> Representations;
};

// Used once, by ParseDashManifest, because Read consumes xml_ as it goes.
class TReader {
public:
    TReader(const QByteArray& text, const QString& url) : xml_(text), url_(url) {}

    TDashManifest Read() {
        TDashManifest m;
        // The first element must be MPD; on an empty or broken document the XML error is reported
        // instead.
        if (!xml_.readNextStartElement() || xml_.name() != QLatin1String("MPD")) {
            m.Error = xml_.hasError() ? Malformed() : QStringLiteral("it is not a DASH manifest");
            return m;
        }
        if (xml_.attributes().value(QLatin1String("type")) == QLatin1String("dynamic")) {
            m.Error = QStringLiteral("it is a live stream, which is not downloaded");
            return m;
        }
        // -1 when the attribute is absent or unreadable.
        const double total =
            Seconds(xml_.attributes().value(QLatin1String("mediaPresentationDuration")).toString());
        std::optional<QString> base;
        int periods = 0;
        double start = 0, duration = -1;
        std::optional<QString> periodBase;
        TDashAddressing periodAddressing;
        std::vector<TRawSet> sets;
        while (xml_.readNextStartElement()) {
            if (xml_.name() == QLatin1String("BaseURL") && !base) {
                base = Text();
            } else if (xml_.name() == QLatin1String("Period")) {
                // Later periods are skipped but counted, so the error can give how many there are.
                if (++periods > 1) {
                    xml_.skipCurrentElement();
                    continue;
                }
                const QXmlStreamAttributes a = xml_.attributes();
                // A missing or unreadable start (Seconds gives -1) counts as 0.
                start = std::max(0.0, Seconds(a.value(QLatin1String("start")).toString()));
                duration = Seconds(a.value(QLatin1String("duration")).toString());
                ReadPeriod(&periodBase, &periodAddressing, &sets);
            } else {
                xml_.skipCurrentElement();
            }
        }
        if (xml_.hasError()) {
            m.Error = Malformed();
            return m;
        }
        if (periods == 0) {
            m.Error = QStringLiteral("it lists no period");
            return m;
        }
        if (periods > 1) {
            m.Error = QStringLiteral("it lists %1 periods; only a manifest of one period is "
                                     "downloaded")
                          .arg(periods);
            return m;
        }
        // The period's own duration wins; else e.g. a total of 600 s with start 10 gives 590; with
        // neither it is -1, an unknown length.
        m.Duration = duration >= 0 ? duration : total >= 0 ? std::max(0.0, total - start) : -1;

        // Addresses and addressing, level by level.
        QString fault;
        QString where = url_;
        // The manifest address is resolved by the MPD BaseURL, then by the Period's; after the
        // first refused BaseURL no further level is resolved, and its fault passes to every
        // representation.
        for (const std::optional<QString>& level : {base, periodBase}) {
            if (level && fault.isEmpty() && !Resolve(&where, *level))
                fault = BadBase(*level);
        }
        for (TRawSet& raw : sets) {
            const int setIndex = int(m.Sets.size());
            QString setWhere = where, setFault = fault;
            if (raw.Base && setFault.isEmpty() && !Resolve(&setWhere, *raw.Base))
                setFault = BadBase(*raw.Base);
            // The set inherits from the period before its representations inherit from the set, so
            // period values reach them through the set.
            Inherit(raw.Addressing, periodAddressing);
            const QXmlStreamAttributes& sa = raw.Attributes;
            for (TRawRepresentation& rawRep : raw.Representations) {
                TDashRepresentation r;
                r.Set = setIndex;
                const QXmlStreamAttributes& ra = rawRep.Attributes;
                // A representation attribute that is absent or empty falls back to the set's.
                auto value = [&](const char* name) {
                    const QStringView own = ra.value(QLatin1String(name));
                    return (own.isEmpty() ? sa.value(QLatin1String(name)) : own).toString();
                };
                r.Id = ra.value(QLatin1String("id")).toString();
                r.MimeType = value("mimeType");
                r.Codecs = value("codecs");
                r.Language = value("lang");
                // Only the representation's own bandwidth is read; when it is missing or invalid,
                // r.Bandwidth keeps its default.
                Number(ra.value(QLatin1String("bandwidth")), 0, &r.Bandwidth);
                qint64 w = 0, h = 0;
                // Both must be valid; the 1 << 20 cap keeps them within an int.
                if (Number(value("width"), 0, &w) && Number(value("height"), 0, &h) &&
                    w <= 1 << 20 && h <= 1 << 20) {
                    r.Width = int(w);
                    r.Height = int(h);
                }
                r.Kind = value("contentType");
                if (r.Kind.isEmpty())
                    r.Kind = raw.Set.ContentType;
                if (r.Kind.isEmpty())
                    r.Kind = r.MimeType.section(QLatin1Char('/'), 0, 0);
                const QStringList codecs = r.Codecs.split(QLatin1Char(','), Qt::SkipEmptyParts);
                bool audioCodec = false, otherCodec = false;
                for (const QString& c : codecs)
                    (IsAudioCodec(c) ? audioCodec : otherCodec) = true;
                if (r.Kind == QLatin1String("application") &&
                    (r.Codecs.contains(QLatin1String("stpp")) ||
                     r.Codecs.contains(QLatin1String("wvtt"))))
                    r.Kind = QStringLiteral("text");
                // E.g. codecs "avc1.4d401f,mp4a.40.2" has an audio and a non-audio codec, so the
                // video carries its own sound.
                if (r.Kind == QLatin1String("video"))
                    r.Muxed =
                        (audioCodec && otherCodec) || (raw.AudioComponent && raw.VideoComponent);
                r.WebM = r.MimeType.contains(QLatin1String("webm"), Qt::CaseInsensitive);
                r.BaseUrl = setWhere;
                r.Fault = setFault;
                if (rawRep.Base && r.Fault.isEmpty() && !Resolve(&r.BaseUrl, *rawRep.Base))
                    r.Fault = BadBase(*rawRep.Base);
                // The representation's own addressing comes first; anything it lacks is taken from
                // the set's, which already holds the period's.
                r.Addressing = rawRep.Addressing;
                Inherit(r.Addressing, raw.Addressing);
                m.Representations.push_back(r);
            }
            // The set is pushed after its representations, so setIndex, taken before, equals its
            // position.
            m.Sets.push_back(raw.Set);
        }
        // Only an empty result fails the manifest; per-representation problems stay in each Fault.
        if (m.Representations.empty())
            m.Error = QStringLiteral("it lists no representation");
        return m;
    }

private:
    QString Malformed() const {
        return QStringLiteral("it is not a well-formed manifest: %1 (line %2)")
            .arg(Cut(xml_.errorString()))
            .arg(xml_.lineNumber());
    }
    static QString BadBase(const QString& base) {
        return QStringLiteral("its BaseURL %1 is not an http or https address").arg(Cut(base));
    }
    // where: the address so far, resolved further by a BaseURL.
    static bool Resolve(QString* where, const QString& base) {
        // An empty result means ResolvePlaylistUrl refused the address; *where is then left
        // unchanged.
        const QString resolved = ResolvePlaylistUrl(QUrl(*where), base.toUtf8());
        if (resolved.isEmpty())
            return false;
        *where = resolved;
        return true;
    }
    QString Text() { return xml_.readElementText(QXmlStreamReader::SkipChildElements).trimmed(); }

    // The level's value of an inner level that has none.
    static void Inherit(TDashAddressing& inner, const TDashAddressing& outer) {
        // Whole means the inner level named no addressing element. Suppose a set has a timeline
        // and its representation a SegmentTemplate with a duration: the representation keeps only
        // its duration.
        if (inner.Kind == TDashAddressing::Whole)
            inner.Kind = outer.Kind;
        auto take = [](auto& mine, const auto& theirs) {
            if (!mine)
                mine = theirs;
        };
        // A duration and a timeline exclude each other: an inner level's one replaces both.
        if (!inner.Duration && !inner.Timeline) {
            take(inner.Duration, outer.Duration);
            take(inner.Timeline, outer.Timeline);
        }
        take(inner.Timescale, outer.Timescale);
        take(inner.StartNumber, outer.StartNumber);
        take(inner.Media, outer.Media);
        take(inner.Initialization, outer.Initialization);
        take(inner.List, outer.List);
        take(inner.InitUrl, outer.InitUrl);
        take(inner.InitRange, outer.InitRange);
        take(inner.IndexRange, outer.IndexRange);
        // A level's own fault wins over one it would inherit.
        if (inner.Fault.isEmpty())
            inner.Fault = outer.Fault;
    }

    // Reads the current element when it is a segment addressing one into *a; false otherwise
    // (the element is still to be read).
    bool ReadAddressing(TDashAddressing* a) {
        TDashAddressing::TKind kind;
        if (xml_.name() == QLatin1String("SegmentTemplate"))
            kind = TDashAddressing::ByTemplate;
        else if (xml_.name() == QLatin1String("SegmentList"))
            kind = TDashAddressing::ByList;
        else if (xml_.name() == QLatin1String("SegmentBase"))
            kind = TDashAddressing::ByBase;
        else
            return false;
        // A second addressing element on the same level overwrites the kind. Attributes it lacks
        // leave earlier values, and Inherit fills them in later.
        a->Kind = kind;
        auto fault = [&](const QString& why) {
            if (a->Fault.isEmpty())
                a->Fault = why;
        };
        // An absent attribute leaves *out as it was; an invalid one records a fault, and only the
        // first fault of the level is kept.
        auto number = [&](const QXmlStreamAttributes& attrs, const char* name, qint64 least,
                          std::optional<qint64>* out) {
            if (!attrs.hasAttribute(QLatin1String(name)))
                return;
            qint64 v = 0;
            if (Number(attrs.value(QLatin1String(name)), least, &v))
                *out = v;
            else
                fault(QStringLiteral("its %1 \"%2\" is not valid")
                          .arg(QLatin1String(name),
                               Cut(attrs.value(QLatin1String(name)).toString())));
        };
        auto range = [&](const QXmlStreamAttributes& attrs, const char* name,
                         std::optional<THlsRange>* out) {
            if (!attrs.hasAttribute(QLatin1String(name)))
                return;
            THlsRange r;
            if (ByteRange(attrs.value(QLatin1String(name)), &r))
                *out = r;
            else
                fault(QStringLiteral("its %1 \"%2\" is not a byte range")
                          .arg(QLatin1String(name),
                               Cut(attrs.value(QLatin1String(name)).toString())));
        };
        const QXmlStreamAttributes attrs = xml_.attributes();
        // timescale and duration must be at least 1; startNumber may be 0.
        number(attrs, "timescale", 1, &a->Timescale);
        number(attrs, "duration", 1, &a->Duration);
        number(attrs, "startNumber", 0, &a->StartNumber);
        range(attrs, "indexRange", &a->IndexRange);
        if (kind == TDashAddressing::ByTemplate) {
            if (attrs.hasAttribute(QLatin1String("media")))
                a->Media = attrs.value(QLatin1String("media")).toString();
            if (attrs.hasAttribute(QLatin1String("initialization")))
                a->Initialization = attrs.value(QLatin1String("initialization")).toString();
        }
        // Counts S and SegmentURL elements together. Those beyond kMaxDashSegments are dropped,
        // but reading goes on so the whole element is consumed, and the fault is set after the
        // loop.
        qint64 count = 0; // S and SegmentURL elements read
        while (xml_.readNextStartElement()) {
            const QStringView name = xml_.name();
            if (name == QLatin1String("Initialization")) {
                const QXmlStreamAttributes ia = xml_.attributes();
                a->InitUrl = ia.value(QLatin1String("sourceURL")).toString();
                range(ia, "range", &a->InitRange);
                xml_.skipCurrentElement();
            } else if (name == QLatin1String("SegmentURL") && kind == TDashAddressing::ByList) {
                const QXmlStreamAttributes ua = xml_.attributes();
                if (!a->List)
                    a->List.emplace();
                TDashListUrl u;
                u.Media = ua.value(QLatin1String("media")).toString();
                range(ua, "mediaRange", &u.Range);
                if (++count <= kMaxDashSegments)
                    a->List->push_back(u);
                xml_.skipCurrentElement();
            } else if (name == QLatin1String("SegmentTimeline") &&
                       kind != TDashAddressing::ByBase) {
                // Replaces any timeline read earlier in the same element.
                a->Timeline.emplace();
                while (xml_.readNextStartElement()) {
                    if (xml_.name() == QLatin1String("S")) {
                        const QXmlStreamAttributes sa = xml_.attributes();
                        TDashTimePoint p;
                        std::optional<qint64> t, d, r;
                        number(sa, "t", 0, &t);
                        number(sa, "d", 1, &d);
                        number(sa, "r", -1, &r);
                        // A missing d records a fault; D becomes 1 only so the point holds a valid
                        // value, and the fault makes DashSegments refuse the representation.
                        if (!sa.hasAttribute(QLatin1String("d")))
                            fault(
                                QStringLiteral("an S of its SegmentTimeline has no duration (d)"));
                        p.T = t;
                        p.D = d.value_or(1);
                        p.R = r.value_or(0);
                        if (++count <= kMaxDashSegments)
                            a->Timeline->push_back(p);
                    }
                    xml_.skipCurrentElement();
                }
            } else {
                xml_.skipCurrentElement();
            }
        }
        if (count > kMaxDashSegments)
            fault(QStringLiteral("it lists more than %1 segments").arg(kMaxDashSegments));
        // True once the element has been read to its end.
        return true;
    }

    void ReadPeriod(std::optional<QString>* base, TDashAddressing* addressing,
                    std::vector<TRawSet>* sets) {
        while (xml_.readNextStartElement()) {
            // Only the first BaseURL of the period counts; Period-level addressing goes into
            // *addressing for every set to inherit.
            if (xml_.name() == QLatin1String("BaseURL") && !*base) {
                *base = Text();
            } else if (xml_.name() == QLatin1String("AdaptationSet")) {
                sets->push_back(ReadSet());
            } else if (!ReadAddressing(addressing)) {
                xml_.skipCurrentElement();
            }
        }
    }

    // Reads one AdaptationSet: its attributes, first BaseURL, Role, label, content components,
    // addressing and Representation children, each with its own BaseURL and addressing.
    TRawSet ReadSet() {
        TRawSet raw;
        raw.Attributes = xml_.attributes();
        raw.Set.ContentType = raw.Attributes.value(QLatin1String("contentType")).toString();
        raw.Set.Language = raw.Attributes.value(QLatin1String("lang")).toString();
        raw.Set.Label = raw.Attributes.value(QLatin1String("label")).toString();
        while (xml_.readNextStartElement()) {
            const QStringView name = xml_.name();
            if (name == QLatin1String("BaseURL") && !raw.Base) {
                raw.Base = Text();
            } else if (name == QLatin1String("Representation")) {
                TRawRepresentation rep;
                rep.Attributes = xml_.attributes();
                while (xml_.readNextStartElement()) {
                    if (xml_.name() == QLatin1String("BaseURL") && !rep.Base)
                        rep.Base = Text();
                    else if (!ReadAddressing(&rep.Addressing))
                        xml_.skipCurrentElement();
                }
                raw.Representations.push_back(rep);
            } else if (name == QLatin1String("Role")) {
                // The last Role element decides whether the set is the main one.
                raw.Set.Main =
                    xml_.attributes().value(QLatin1String("value")) == QLatin1String("main");
                xml_.skipCurrentElement();
            } else if (name == QLatin1String("Label") && raw.Set.Label.isEmpty()) {
                raw.Set.Label = Text();
            } else if (name == QLatin1String("ContentComponent")) {
                const QStringView type = xml_.attributes().value(QLatin1String("contentType"));
                raw.AudioComponent = raw.AudioComponent || type == QLatin1String("audio");
                raw.VideoComponent = raw.VideoComponent || type == QLatin1String("video");
                xml_.skipCurrentElement();
            } else if (!ReadAddressing(&raw.Addressing)) {
                xml_.skipCurrentElement();
            }
        }
        return raw;
    }

    QXmlStreamReader xml_;
    const QString url_;
};

// A SegmentTemplate pattern with its identifiers ($RepresentationID$, $Number$, $Bandwidth$,
// $Time$, the last three with a width such as %05d) replaced. False for an identifier or a
// width that is none of these.
bool Expand(const QString& pattern, const TDashRepresentation& r, qint64 number, qint64 time,
            QString* out) {
    // E.g. "seg-$Number%05d$.m4s" with number 42 gives "seg-00042.m4s". A '$' without a closing
    // one returns false.
    static const QRegularExpression kWidth(QStringLiteral("^%0?(\\d{0,2})d$"));
    out->clear();
    qsizetype at = 0;
    while (at < pattern.size()) {
        const qsizetype open = pattern.indexOf(QLatin1Char('$'), at);
        if (open < 0) {
            *out += pattern.mid(at);
            break;
        }
        const qsizetype close = pattern.indexOf(QLatin1Char('$'), open + 1);
        if (close < 0)
            return false;
        *out += pattern.mid(at, open - at);
        at = close + 1;
        const QString token = pattern.mid(open + 1, close - open - 1);
        // "$$" stands for a literal '$'.
        if (token.isEmpty()) {
            *out += QLatin1Char('$');
            continue;
        }
        const QString name = token.section(QLatin1Char('%'), 0, 0);
        const QString format = token.mid(name.size());
        // RepresentationID takes no width; with one it reaches the final else and the pattern is
        // refused.
        if (name == QLatin1String("RepresentationID") && format.isEmpty()) {
            *out += r.Id;
            continue;
        }
        qint64 value;
        if (name == QLatin1String("Number"))
            value = number;
        else if (name == QLatin1String("Time"))
            value = time;
        else if (name == QLatin1String("Bandwidth"))
            value = r.Bandwidth;
        else
            return false;
        int width = 1;
        if (!format.isEmpty()) {
            const QRegularExpressionMatch m = kWidth.match(format);
            if (!m.hasMatch())
                return false;
            // "%05d" gives width 5 and "%d" width 1; "%5d" also pads with zeros, because every
            // value is padded with '0'.
            width = std::max(1, m.captured(1).toInt());
        }
        *out += QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
    }
    return true;
}

// t + d * n, false when it passes what a number holds.
bool Advance(qint64 t, qint64 d, qint64 n, qint64* out) {
    qint64 span = 0;
    // Uses the GCC/Clang overflow builtins; *out is meaningful only when true is returned.
    return !__builtin_mul_overflow(d, n, &span) && !__builtin_add_overflow(t, span, out);
}

// The start and length (in timescale units) of each segment a timeline or a fixed duration
// lists; listed: the number of segments a SegmentList gives, or -1.
bool SegmentTimes(const TDashAddressing& a, qint64 timescale, double period, qint64 listed,
                  std::vector<std::pair<qint64, qint64>>* out, QString* fault) {
    // The end is known only when the period length is and its count of timescale units stays below
    // 9e18, inside qint64; otherwise end is the largest value.
    const bool knownEnd = period >= 0 && period * double(timescale) < 9e18;
    const qint64 end = knownEnd ? qint64(std::ceil(period * double(timescale))) : kMaxInt;
    if (a.Timeline) {
        qint64 t = 0;
        const std::vector<TDashTimePoint>& points = *a.Timeline;
        for (size_t i = 0; i < points.size(); ++i) {
            const TDashTimePoint& p = points[i];
            if (p.T)
                t = *p.T;
            // r counts repeats, so a point stands for R + 1 segments of length D starting at t, or
            // at the end of the one before when it has no t.
            qint64 n = p.R + 1;
            if (p.R < 0) {
                const bool nextT = i + 1 < points.size() && points[i + 1].T;
                if (!nextT && !knownEnd) {
                    *fault = QStringLiteral("its timeline repeats up to the end of a period of "
                                            "unknown length");
                    return false;
                }
                const qint64 until = nextT ? *points[i + 1].T : end;
                // A negative r repeats until the next point's t or the period end, rounding up: t
                // 0, D 2000 and until 9000 give 4 full segments plus one partial, so 5.
                n = until > t ? (until - t) / p.D + ((until - t) % p.D != 0) : 0;
            }
            // Written as a subtraction so that the check itself cannot overflow.
            if (n > kMaxDashSegments - qint64(out->size())) {
                *fault = QStringLiteral("it lists more than %1 segments").arg(kMaxDashSegments);
                return false;
            }
            for (qint64 k = 0; k < n; ++k) {
                out->emplace_back(t, p.D);
                if (!Advance(t, p.D, 1, &t)) {
                    *fault = QStringLiteral("its timeline runs past the largest time");
                    return false;
                }
            }
        }
        return true;
    }
    if (a.Duration) {
        const qint64 d = *a.Duration;
        qint64 n = listed;
        if (n < 0) {
            if (!knownEnd) {
                *fault = QStringLiteral("its segments have a duration but the period has none");
                return false;
            }
            // E.g. a 10 s period at timescale 1000 with d 4000 gives 10000 / 4000 = 2.5, so 3
            // segments. The 1e-9 keeps float error just above a whole number from adding one, and
            // at least one segment is always made.
            const double count = std::ceil(double(end) / double(d) - 1e-9);
            if (count > double(kMaxDashSegments)) {
                *fault = QStringLiteral("it lists more than %1 segments").arg(kMaxDashSegments);
                return false;
            }
            n = qint64(std::max(count, 1.0));
        }
        for (qint64 k = 0; k < n; ++k) {
            qint64 t = 0;
            if (!Advance(0, d, k, &t)) {
                *fault = QStringLiteral("its segments run past the largest time");
                return false;
            }
            // The last one ends with the period.
            out->emplace_back(t, knownEnd && listed < 0 ? std::min(d, std::max<qint64>(end - t, 0))
                                                        : d);
        }
        return true;
    }
    if (listed >= 0) {
        // A list without durations shares the period.
        const qint64 each = listed > 0 && knownEnd ? end / listed : 0;
        for (qint64 k = 0; k < listed; ++k)
            out->emplace_back(each * k, each);
        return true;
    }
    *fault = QStringLiteral("its SegmentTemplate gives neither a duration nor a timeline");
    return false;
}

// The references of the sidx box in index (read from offset indexOffset of the file): the byte
// range and duration (seconds) of each subsegment.
bool ReadIndex(const QByteArray& index, qint64 indexOffset,
               std::vector<std::pair<THlsRange, double>>* out, QString* fault) {
    // Walks the ISO base media boxes in index, reading big-endian fields. Only the first sidx box
    // is used, and every reference must point at media.
    const auto* b = reinterpret_cast<const uchar*>(index.constData());
    const qint64 size = index.size();
    auto u32 = [&](qint64 at) {
        return quint64(b[at]) << 24 | quint64(b[at + 1]) << 16 | quint64(b[at + 2]) << 8 |
               quint64(b[at + 3]);
    };
    auto u64 = [&](qint64 at) { return u32(at) << 32 | u32(at + 4); };
    qint64 at = 0;
    // A box starts with a 32-bit size and a type; size 1 means a 64-bit size follows the type, and
    // size 0 means the box runs to the end of the data.
    while (at + 8 <= size) {
        qint64 boxSize = qint64(u32(at));
        qint64 header = 8;
        if (boxSize == 1) {
            if (at + 16 > size)
                break;
            const quint64 large = u64(at + 8);
            boxSize = large > quint64(kMaxInt) ? -1 : qint64(large);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = size - at;
        }
        // A box that is too short or runs past the data ends the walk, which then reports that no
        // sidx was found.
        if (boxSize < header || boxSize > size - at)
            break;
        if (memcmp(b + at + 4, "sidx", 4) != 0) {
            at += boxSize;
            continue;
        }
        const qint64 end = at + boxSize;
        qint64 p = at + header;
        if (p + 12 > end)
            break;
        // After the 8- or 16-byte header come the version byte, 3 flag bytes, a 4-byte
        // reference_ID and the 4-byte timescale; version 0 then has 32-bit earliest time and first
        // offset, version 1 64-bit ones.
        const int version = b[p];
        const quint64 timescale = u32(p + 8);
        p += 12;
        quint64 firstOffset = 0;
        if (version == 0) {
            if (p + 8 > end)
                break;
            firstOffset = u32(p + 4);
            p += 8;
        } else {
            if (p + 16 > end)
                break;
            firstOffset = u64(p + 8);
            p += 16;
        }
        if (p + 4 > end)
            break;
        // Two reserved bytes precede the 16-bit reference count; each reference takes 12 bytes.
        const qint64 count = (qint64(b[p + 2]) << 8) | b[p + 3];
        p += 4;
        if (timescale == 0 || count == 0 || p + count * 12 > end) {
            *fault = QStringLiteral("its segment index is not valid");
            return false;
        }
        qint64 offset = 0;
        // first_offset counts from the first byte after the sidx box. E.g. index read from file
        // offset 800 with a 100-byte sidx at its start and first_offset 0 puts the first
        // subsegment at byte 900.
        if (firstOffset > quint64(kMaxInt) || __builtin_add_overflow(indexOffset, end, &offset) ||
            __builtin_add_overflow(offset, qint64(firstOffset), &offset)) {
            *fault = QStringLiteral("its segment index points beyond the largest offset");
            return false;
        }
        for (qint64 i = 0; i < count; ++i, p += 12) {
            // The top bit is the reference type, the lower 31 bits the subsegment's size in bytes.
            const quint64 word = u32(p);
            if (word & 0x80000000u) {
                *fault = QStringLiteral("its segment index refers to further indexes, which are "
                                        "not read");
                return false;
            }
            const qint64 length = qint64(word & 0x7fffffffu);
            if (length == 0 || offset > kMaxInt - length) {
                *fault = QStringLiteral("its segment index is not valid");
                return false;
            }
            // Subsegments lie back to back; the second word is the duration in the sidx's own
            // timescale.
            out->emplace_back(THlsRange{offset, length}, double(u32(p + 4)) / double(timescale));
            offset += length;
        }
        return true;
    }
    *fault = QStringLiteral("its index range holds no segment index (sidx)");
    return false;
}

} // namespace

TDashManifest ParseDashManifest(const QByteArray& text, const QString& url) {
    return TReader(text, url).Read();
}

// Only a SegmentBase with an indexRange needs its index bytes fetched before DashSegments; range
// is the span to fetch.
bool DashIndexRange(const TDashRepresentation& r, THlsRange* range) {
    if (r.Addressing.Kind != TDashAddressing::ByBase || !r.Addressing.IndexRange)
        return false;
    *range = *r.Addressing.IndexRange;
    return true;
}

// index is used only for SegmentBase addressing and must hold the bytes at the range
// DashIndexRange gave.
THlsMedia DashSegments(const TDashManifest& manifest, const TDashRepresentation& r,
                       const QByteArray& index) {
    THlsMedia media;
    // The list is complete, since only on-demand manifests are parsed.
    media.Ended = true;
    const TDashAddressing& a = r.Addressing;
    // A BaseURL fault of the representation is reported before one of its addressing.
    media.Fault = !r.Fault.isEmpty() ? r.Fault : a.Fault;
    if (!media.Fault.isEmpty())
        return media;
    const QUrl base(r.BaseUrl);
    auto resolve = [&](const QString& ref, QString* out) {
        *out = ref.isEmpty() ? r.BaseUrl : ResolvePlaylistUrl(base, ref.toUtf8());
        if (out->isEmpty())
            media.Fault =
                QStringLiteral("a segment is not at an http or https address: %1").arg(Cut(ref));
        return !out->isEmpty();
    };
    auto add = [&](const QString& url, const THlsRange& range, double seconds) {
        THlsSegment s;
        s.Url = url;
        s.Range = range;
        s.Duration = seconds;
        // TargetDuration ends up as the longest segment.
        media.TargetDuration = std::max(media.TargetDuration, seconds);
        media.Segments.push_back(s);
    };
    QString mapUrl;
    THlsRange mapRange;
    const qint64 timescale = a.Timescale.value_or(1);
    switch (a.Kind) {
    case TDashAddressing::Whole:
        media.Fault = QStringLiteral("it gives no SegmentTemplate, SegmentList or SegmentBase");
        return media;
    case TDashAddressing::ByBase: {
        if (!a.IndexRange) {
            media.Fault = QStringLiteral("its SegmentBase has no index range");
            return media;
        }
        std::vector<std::pair<THlsRange, double>> refs;
        if (!ReadIndex(index, a.IndexRange->Offset, &refs, &media.Fault))
            return media;
        if (!resolve(a.InitUrl.value_or(QString()), &mapUrl))
            return media;
        // Without an Initialization range, the init data is taken to be every byte before the
        // index, and a zero length means there is none.
        mapRange = a.InitRange ? *a.InitRange : THlsRange{0, a.IndexRange->Offset};
        if (mapRange.Length == 0)
            mapUrl.clear();
        for (const auto& [range, seconds] : refs)
            add(r.BaseUrl, range, seconds);
        break;
    }
    case TDashAddressing::ByList: {
        const std::vector<TDashListUrl> none;
        const std::vector<TDashListUrl>& list = a.List ? *a.List : none;
        if (list.empty()) {
            media.Fault = QStringLiteral("its SegmentList lists no segment");
            return media;
        }
        std::vector<std::pair<qint64, qint64>> times;
        // The list's length fixes the count; the times supply only durations, and a list without
        // any shares the period evenly.
        if (!SegmentTimes(a, timescale, manifest.Duration, qint64(list.size()), &times,
                          &media.Fault))
            return media;
        if (a.InitUrl || a.InitRange) {
            if (!resolve(a.InitUrl.value_or(QString()), &mapUrl))
                return media;
            // The init map exists only when an Initialization element was read; a missing range
            // means the whole address.
            mapRange = a.InitRange.value_or(THlsRange{});
        }
        for (size_t i = 0; i < list.size(); ++i) {
            QString url;
            if (!resolve(list[i].Media, &url))
                return media;
            // Segments without a mediaRange get an empty range.
            add(url, list[i].Range.value_or(THlsRange{}),
                i < times.size() ? double(times[i].second) / double(timescale) : 0);
        }
        break;
    }
    case TDashAddressing::ByTemplate: {
        if (!a.Media) {
            media.Fault = QStringLiteral("its SegmentTemplate has no media pattern");
            return media;
        }
        std::vector<std::pair<qint64, qint64>> times;
        if (!SegmentTimes(a, timescale, manifest.Duration, -1, &times, &media.Fault))
            return media;
        // Without either every segment would be the same address.
        if (times.size() > 1 && !a.Media->contains(QLatin1String("$Number")) &&
            !a.Media->contains(QLatin1String("$Time"))) {
            media.Fault = QStringLiteral("its media pattern \"%1\" names neither $Number$ nor "
                                         "$Time$")
                              .arg(Cut(*a.Media));
            return media;
        }
        // Numbering starts at startNumber, 1 by default; the check keeps first + i from
        // overflowing for every segment.
        const qint64 first = a.StartNumber.value_or(1);
        if (first > kMaxInt - qint64(times.size())) {
            media.Fault = QStringLiteral("its startNumber is too large");
            return media;
        }
        QString text;
        if (a.Initialization) {
            // The init pattern is expanded with the first number and time 0.
            if (!Expand(*a.Initialization, r, first, 0, &text)) {
                media.Fault = QStringLiteral("its initialization pattern \"%1\" is not valid")
                                  .arg(Cut(*a.Initialization));
                return media;
            }
            if (!resolve(text, &mapUrl))
                return media;
        }
        for (size_t i = 0; i < times.size(); ++i) {
            // E.g. startNumber 1 and three segments of "seg-$Number%03d$.m4s" give seg-001,
            // seg-002 and seg-003, each with its start time for $Time$.
            if (!Expand(*a.Media, r, first + qint64(i), times[i].first, &text)) {
                media.Fault =
                    QStringLiteral("its media pattern \"%1\" is not valid").arg(Cut(*a.Media));
                return media;
            }
            QString url;
            if (!resolve(text, &url))
                return media;
            add(url, THlsRange{}, double(times[i].second) / double(timescale));
        }
        break;
    }
    }
    // Any path that reaches here with no segment fails too.
    if (media.Segments.empty())
        media.Fault = QStringLiteral("it lists no segment");
    // Every segment gets the same init map, so the joiner sees it on each one.
    for (THlsSegment& s : media.Segments) {
        s.MapUrl = mapUrl;
        s.MapRange = mapRange;
    }
    return media;
}

} // namespace quillet
