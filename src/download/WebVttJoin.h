#pragma once

// The segments of an HLS subtitle playlist (WebVTT documents, each with its own header) joined
// into one WebVTT document whose cue times are on the video's clock, so that a demuxer can
// read it beside the video and the copy keeps them in step.
//
// A segment's header may carry X-TIMESTAMP-MAP=MPEGTS:n,LOCAL:t (in either order): the cue
// time t is the MPEG-TS time n (90 kHz) of the video, so every cue of that segment moves by
// n / 90000 - t. A segment without it is timed from the start of the presentation: its cues
// move by `start`, the video's first timestamp in seconds. Cues that end before 0 are left
// out, and a cue that a later segment repeats (one that crosses a segment's end) is kept once.
// Notes, styles and regions are left out; each cue keeps its identifier, settings and text.
//
// The segments come from a server: a text that is no WebVTT document, or a cue time that
// cannot be read, fails with *error rather than giving a document with cues in wrong places.

#include <QByteArray>
#include <QString>
#include <vector>

namespace quillet {

bool JoinWebVtt(const std::vector<QByteArray>& segments, double start, QByteArray* out,
                QString* error);

} // namespace quillet
