// The two completion sounds, synthesised: a rising three-note chime for a run
// that converted every file, a falling two-tone for a run with failures.
#include "artgen.h"

#include <QFile>
#include <algorithm>
#include <cmath>

namespace artgen {

namespace {

constexpr double kPeak = 0.501; // -6 dBFS

// A bell-like note: a few partials with their own decay, and raised-cosine
// attack and release so the note neither starts nor ends with a click.
void addNote(std::vector<double>& out, double start, double freq, double length, double gain,
             double decay, bool bright) {
    const int first = int(start * kSampleRate);
    const int count = int(length * kSampleRate);
    const double attack = 0.012;
    const double release = 0.04; // notes end in a fade, never a cut
    struct Partial {
        double ratio, amp, decayScale;
    };
    const Partial bell[] = {{1.0, 1.0, 1.0}, {2.0, 0.32, 1.8}, {3.01, 0.12, 2.6}, {4.2, 0.05, 3.5}};
    const Partial soft[] = {{1.0, 1.0, 1.0}, {2.0, 0.18, 1.6}, {3.0, 0.06, 2.4}};
    const Partial* parts = bright ? bell : soft;
    const int nparts = bright ? 4 : 3;
    for (int i = 0; i < count && first + i < int(out.size()); ++i) {
        const double t = double(i) / kSampleRate;
        const double left = length - t;
        const double env = (t < attack ? 0.5 - 0.5 * std::cos(M_PI * t / attack) : 1.0) *
                           (left < release ? 0.5 - 0.5 * std::cos(M_PI * left / release) : 1.0) *
                           std::exp(-t * decay);
        double v = 0;
        for (int k = 0; k < nparts; ++k)
            v += parts[k].amp * std::exp(-t * decay * (parts[k].decayScale - 1.0)) *
                 std::sin(2 * M_PI * freq * parts[k].ratio * t);
        out[size_t(first + i)] += gain * env * v;
    }
}

// Fades the last milliseconds to silence and scales the peak to -6 dBFS.
void finish(std::vector<double>& s, double fadeSeconds) {
    const int fade = int(fadeSeconds * kSampleRate);
    const int n = int(s.size());
    for (int i = 0; i < fade && i < n; ++i) {
        const double g = 0.5 - 0.5 * std::cos(M_PI * double(i) / fade);
        s[size_t(n - 1 - i)] *= g;
    }
    double peak = 0;
    for (double v : s)
        peak = std::max(peak, std::fabs(v));
    if (peak > 0)
        for (double& v : s)
            v *= kPeak / peak;
}

} // namespace

std::vector<double> renderDoneChime() {
    std::vector<double> s(size_t(std::lround(0.8 * kSampleRate)), 0.0);
    // E5, G#5, B5: a major triad rising, each note ringing under the next.
    addNote(s, 0.00, 659.26, 0.80, 0.8, 5.5, true);
    addNote(s, 0.11, 830.61, 0.69, 0.8, 5.5, true);
    addNote(s, 0.22, 987.77, 0.58, 0.9, 4.8, true);
    finish(s, 0.08);
    return s;
}

std::vector<double> renderFailTone() {
    std::vector<double> s(size_t(std::lround(0.7 * kSampleRate)), 0.0);
    // A4 then E4: a falling fourth in a rounder, darker timbre.
    addNote(s, 0.00, 440.00, 0.45, 1.0, 5.0, false);
    addNote(s, 0.22, 329.63, 0.48, 1.0, 4.6, false);
    finish(s, 0.08);
    return s;
}

bool writeWav16Mono(const std::vector<double>& samples, const QString& path) {
    QByteArray out;
    auto u16 = [&out](quint16 v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    auto u32 = [&out](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xFF));
    };
    const quint32 dataBytes = quint32(samples.size() * 2);
    out.append("RIFF", 4);
    u32(36 + dataBytes);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(kSampleRate);
    u32(kSampleRate * 2);
    u16(2);
    u16(16);
    out.append("data", 4);
    u32(dataBytes);
    for (double v : samples) {
        const long q = std::lround(std::clamp(v, -1.0, 1.0) * 32767.0);
        u16(quint16(qint16(q)));
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(out) == out.size();
}

} // namespace artgen
