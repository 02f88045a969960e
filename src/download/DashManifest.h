#pragma once

// DASH manifests (MPD) as a server sends them, read into plain records: the adaptation sets and
// representations of the manifest's one period, each with how its segments are addressed
// (SegmentTemplate with $Number$ or $Time$ and a SegmentTimeline, SegmentList, or SegmentBase
// with an index), merged over the Period, AdaptationSet and Representation levels.
// DashSegments turns a representation into the records of a media playlist (HlsPlaylist.h), which
// the segment fetcher and the join take.
//
// What a server sends is untrusted: addresses (BaseURL at every level, templates, lists) are
// resolved against the manifest's own and kept only when they are http or https addresses with
// a host; numbers are checked for range and overflow, and no representation lists more than
// kMaxDashSegments segments, however its timeline repeats. Live (dynamic) manifests and
// manifests of several periods are refused with their reason. No size limit is applied here:
// the caller fetches the text with its cap.

#include "HlsPlaylist.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace quillet {

inline constexpr qint64 kMaxDashSegments = 200000;

// An S element of a SegmentTimeline: d units from t (unset: right after the previous one),
// repeated r more times (-1: up to the next S's t or the end of the period).
struct TDashTimePoint {
    std::optional<qint64> T;
    qint64 D = 0;
    qint64 R = 0;
};

// A SegmentURL of a SegmentList, as written.
struct TDashListUrl {
    QString Media; // empty: the representation's BaseURL
    std::optional<THlsRange> Range;
};

// The segment addressing of one level, or of a representation once the levels are merged (an
// inner level's value wins, value by value).
struct TDashAddressing {
    enum TKind { Whole, ByTemplate, ByList, ByBase }; // Whole: none given
    TKind Kind = Whole;
    std::optional<qint64> Timescale, Duration, StartNumber;
    std::optional<QString> Media, Initialization; // SegmentTemplate's patterns
    std::optional<std::vector<TDashTimePoint>> Timeline;
    std::optional<std::vector<TDashListUrl>> List;
    std::optional<QString> InitUrl; // <Initialization sourceURL>, empty: the BaseURL
    std::optional<THlsRange> InitRange;
    std::optional<THlsRange> IndexRange; // SegmentBase's indexRange
    QString Fault;                       // a value that is not valid, as read
};

struct TDashSet {
    QString ContentType; // video, audio, text, or empty
    QString Language;
    QString Label;
    bool Main = false; // a Role of "main"
};

struct TDashRepresentation {
    int Set = 0; // index into TDashManifest::Sets
    QString Id;
    QString Kind;       // video, audio, text, or empty when unknown
    bool Muxed = false; // video whose own segments carry the sound too
    bool WebM = false;  // WebM segments
    QString MimeType, Codecs, Language;
    qint64 Bandwidth = 0;
    int Width = 0, Height = 0;
    QString BaseUrl; // resolved through every level
    TDashAddressing Addressing;
    QString Fault; // why its segments cannot be fetched (an address), or empty
};

struct TDashManifest {
    QString Error;        // why the manifest cannot be downloaded at all, or empty
    double Duration = -1; // the period's, in seconds; -1 when unknown
    std::vector<TDashSet> Sets;
    std::vector<TDashRepresentation> Representations; // in the listed order
};

TDashManifest ParseDashManifest(const QByteArray& text, const QString& url);

// The index (the sidx box) a SegmentBase representation needs read before its segments can be
// listed: true with its range at r.BaseUrl.
bool DashIndexRange(const TDashRepresentation& r, THlsRange* range);

// The segments of a representation, Ended, with its initialisation section as the map; for
// SegmentBase, index holds the bytes of its index range. Fault tells why they cannot be listed.
THlsMedia DashSegments(const TDashManifest& manifest, const TDashRepresentation& r,
                       const QByteArray& index = QByteArray());

} // namespace quillet
