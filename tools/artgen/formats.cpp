// Class and format buttons of the output page: normal, mouse over, selected.
#include "artgen.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

#include <cmath>

namespace artgen {

namespace {

const QColor kInk(0x1C, 0x30, 0x4C);
const QColor kLabel(0x24, 0x35, 0x4B);
const QColor kBorder(0xC8, 0xD2, 0xDE);

enum class Klass { Video, Device, Audio };

// The return after the switch covers values outside the three enumerators and gives them the Video
// colour.
QColor classColor(Klass k) {
    switch (k) {
    case Klass::Video:
        return {0x2F, 0x7B, 0xEA};
    case Klass::Device:
        return {0x12, 0xA3, 0x97};
    case Klass::Audio:
        return {0x7B, 0x5F, 0xE6};
    }
    return {0x2F, 0x7B, 0xEA};
}

// What sets each video format's picture apart from the others: a sign on the film's screen.
enum class VideoSign {
    Play, RingPlay, Bolt, Star, Disc, Waves, Panes, Clapper, Handset, Tracks, Globe };

// In this table, device is read only for the Device class, wave only for Audio, and sign and
// screen only for Video. The other fields are filler.
struct Format {
    const char* label;
    Klass klass;
    Device device; // used by device formats only
    bool wave;     // audio formats drawn as a waveform (lossless ones)
    VideoSign sign = VideoSign::Play; // video formats only
    QColor screen = {};               // video formats only: the screen's own colour
};

// The row order is the output order of the format buttons. The first row of each class also
// becomes that class button's picture in classButton.
const Format kFormats[] = {
    {"AVI", Klass::Video, Device::Phone, false, VideoSign::Play, QColor(0x2F, 0x7B, 0xEA)},
    {"MP4", Klass::Video, Device::Phone, false, VideoSign::RingPlay, QColor(0x1E, 0x9E, 0x6A)},
    {"FLV", Klass::Video, Device::Phone, false, VideoSign::Bolt, QColor(0xE0, 0x5A, 0x2B)},
    {"SWF", Klass::Video, Device::Phone, false, VideoSign::Star, QColor(0xD2, 0x3F, 0x6E)},
    {"MPEG", Klass::Video, Device::Phone, false, VideoSign::Disc, QColor(0x6A, 0x4F, 0xD8)},
    {"RM", Klass::Video, Device::Phone, false, VideoSign::Waves, QColor(0x1F, 0x8F, 0xB5)},
    {"WMV", Klass::Video, Device::Phone, false, VideoSign::Panes, QColor(0x2B, 0x5C, 0xC8)},
    {"MOV", Klass::Video, Device::Phone, false, VideoSign::Clapper, QColor(0x5E, 0x6B, 0x7D)},
    {"3GP", Klass::Video, Device::Phone, false, VideoSign::Handset, QColor(0xC9, 0x8A, 0x12)},
    {"MKV", Klass::Video, Device::Phone, false, VideoSign::Tracks, QColor(0x2E, 0x8B, 0x57)},
    {"WebM", Klass::Video, Device::Phone, false, VideoSign::Globe, QColor(0x3B, 0x6E, 0xA8)},
    {"iPod", Klass::Device, Device::Player, false},
    {"iPhone", Klass::Device, Device::Phone, false},
    {"AppleTV", Klass::Device, Device::SetTopBox, false},
    {"PSP", Klass::Device, Device::Handheld, false},
    {"BlackBerry", Klass::Device, Device::KeyboardPhone, false},
    {"MobilePhone", Klass::Device, Device::FeaturePhone, false},
    {"iPad", Klass::Device, Device::Tablet, false},
    {"Android", Klass::Device, Device::SlabPhone, false},
    {"WAV", Klass::Audio, Device::Phone, true},
    {"MP3", Klass::Audio, Device::Phone, false},
    {"WMA", Klass::Audio, Device::Phone, false},
    {"OGG", Klass::Audio, Device::Phone, false},
    {"AAC", Klass::Audio, Device::Phone, false},
    {"M4A", Klass::Audio, Device::Phone, false},
    {"FLAC", Klass::Audio, Device::Phone, true},
    {"MP2", Klass::Audio, Device::Phone, false},
    {"Opus", Klass::Audio, Device::Phone, false},
};

QPainterPath rounded(const QRectF& r, double rad) {
    QPainterPath p;
    p.addRoundedRect(r, rad, rad);
    return p;
}

// The plate behind a button's content, shared by class and format buttons.
void paintPlate(QPainter& p, const QRectF& r, int state, const QColor& c) {
    const double rad = 7;
    if (state == 0) {
        p.fillPath(rounded(r.translated(0, 1), rad), QColor(20, 40, 70, 22));
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, Qt::white);
        g.setColorAt(1, QColor(0xF3, 0xF6, 0xF9));
        p.fillPath(rounded(r, rad), g);
        p.setPen(QPen(kBorder, 1));
    } else if (state == 1) {
        p.fillPath(rounded(r.translated(0, 1), rad), withAlpha(c, 45));
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, Qt::white);
        g.setColorAt(1, mix(Qt::white, c, 0.12));
        p.fillPath(rounded(r, rad), g);
        p.setPen(QPen(c, 1.2));
    } else {
        p.fillPath(rounded(r.translated(0, 1), rad), withAlpha(mix(c, Qt::black, 0.5), 70));
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, mix(c, Qt::white, 0.18));
        g.setColorAt(1, mix(c, Qt::black, 0.10));
        p.fillPath(rounded(r, rad), g);
        p.setPen(QPen(mix(c, Qt::black, 0.3), 1));
    }
    // Clearing the brush makes drawPath only stroke the border in the pen just chosen for the
    // state.
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded(r, rad));
    // The pen is cleared so that later fills by paintGlyph are not outlined.
    p.setPen(Qt::NoPen);
    // Selected plates get a faint white highlight line just under the top edge, kept 6 px in from
    // the corners.
    if (state == 2) {
        p.setPen(QPen(QColor(255, 255, 255, 70), 1));
        p.drawLine(QPointF(r.left() + 6, r.top() + 1.5), QPointF(r.right() - 6, r.top() + 1.5));
        p.setPen(Qt::NoPen);
    }
}

// The sign of a video format, white, centred in the film's screen.
void paintVideoSign(QPainter& p, const QRectF& screen, VideoSign sign) {
    // The painter state is saved because the signs change the pen and brush.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(255, 255, 255, 240);
    const QPointF c = screen.center();
    // s scales every sign, so they all grow with the screen they are drawn in.
    const double s = screen.height() * 0.46; // the sign's size
    auto play = [&](double size) {
        QPainterPath t;
        t.moveTo(c.x() - size * 0.36, c.y() - size * 0.5);
        t.lineTo(c.x() + size * 0.5, c.y());
        t.lineTo(c.x() - size * 0.36, c.y() + size * 0.5);
        t.closeSubpath();
        p.fillPath(t, ink);
    };
    switch (sign) {
    case VideoSign::Play: // the film frame draws its own
        play(s * 0.9);
        break;
    case VideoSign::RingPlay:
        p.setPen(QPen(ink, 1.4));
        p.drawEllipse(c, s * 0.62, s * 0.62);
        p.setPen(Qt::NoPen);
        play(s * 0.55);
        break;
    case VideoSign::Bolt: {
        QPainterPath b;
        b.moveTo(c.x() + s * 0.15, c.y() - s * 0.62);
        b.lineTo(c.x() - s * 0.35, c.y() + s * 0.08);
        b.lineTo(c.x() - s * 0.02, c.y() + s * 0.08);
        b.lineTo(c.x() - s * 0.15, c.y() + s * 0.62);
        b.lineTo(c.x() + s * 0.35, c.y() - s * 0.10);
        b.lineTo(c.x() + s * 0.02, c.y() - s * 0.10);
        b.closeSubpath();
        p.fillPath(b, ink);
        break;
    }
    case VideoSign::Star: {
        QPainterPath star;
        // Ten points alternate between an outer radius of 0.62s and an inner one of 0.26s. They
        // start straight up at -π/2 and step 36°, which gives a five-pointed star.
        for (int i = 0; i < 10; ++i) {
            const double r = (i % 2 == 0 ? 0.62 : 0.26) * s;
            const double a = -M_PI / 2 + i * M_PI / 5;
            const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
            if (i == 0)
                star.moveTo(pt);
            else
                star.lineTo(pt);
        }
        star.closeSubpath();
        p.fillPath(star, ink);
        break;
    }
    case VideoSign::Disc: {
        QPainterPath d;
        d.addEllipse(c, s * 0.62, s * 0.62);
        d.addEllipse(c, s * 0.16, s * 0.16);
        // With odd-even filling, the small inner circle becomes a hole in the disc.
        d.setFillRule(Qt::OddEvenFill);
        p.fillPath(d, ink);
        break;
    }
    case VideoSign::Waves:
        p.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(c.x() - s * 0.45, c.y()), s * 0.10, s * 0.10);
        // Two arcs centred on the dot, each spanning -50° to +50°. Qt takes these angles in
        // sixteenths of a degree.
        for (double r : {0.35, 0.65})
            p.drawArc(QRectF(c.x() - s * 0.45 - r * s, c.y() - r * s, 2 * r * s, 2 * r * s),
                      -50 * 16, 100 * 16);
        break;
    case VideoSign::Panes: {
        const double h = s * 0.30;
        for (int i = 0; i < 4; ++i) {
            // i % 2 picks the column and i / 2 the row. The squares start at -0.64s or +0.04s and
            // are 0.60s wide, which leaves a 0.08s gap around the centre lines.
            const QPointF at(c.x() + (i % 2 ? 0.04 : -0.64) * s, c.y() + (i / 2 ? 0.04 : -0.64) * s);
            // Each square is shrunk again by h · 0.1 = 0.03s on its right and bottom.
            p.fillRect(QRectF(at, QSizeF(s * 0.60, s * 0.60)).adjusted(0, 0, -h * 0.1, -h * 0.1), ink);
        }
        break;
    }
    case VideoSign::Clapper: {
        const QRectF board(c.x() - s * 0.6, c.y() - s * 0.2, s * 1.2, s * 0.75);
        p.fillRect(board, ink);
        QPainterPath top;
        // The slanted clapstick sits above the board, raised toward the right.
        top.moveTo(board.left(), board.top() - s * 0.08);
        top.lineTo(board.right(), board.top() - s * 0.42);
        top.lineTo(board.right(), board.top() - s * 0.22);
        top.lineTo(board.left(), board.top() + s * 0.12);
        top.closeSubpath();
        p.fillPath(top, ink);
        break;
    }
    case VideoSign::Tracks: // one container, several tracks: three bars of different length
        for (int i = 0; i < 3; ++i) {
            // The widths are 1.2s, 0.95s and 0.7s; the rows are 0.42s apart.
            const double w = s * (1.2 - 0.25 * i);
            p.fillRect(QRectF(c.x() - s * 0.6, c.y() - s * 0.55 + i * s * 0.42, w, s * 0.26), ink);
        }
        break;
    case VideoSign::Globe:
        p.setPen(QPen(ink, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, s * 0.62, s * 0.62);
        // A narrow ellipse acts as a meridian inside the outer circle.
        p.drawEllipse(c, s * 0.26, s * 0.62);
        p.drawLine(QPointF(c.x() - s * 0.62, c.y()), QPointF(c.x() + s * 0.62, c.y()));
        break;
    case VideoSign::Handset: {
        QPainterPath phone;
        const QRectF body(c.x() - s * 0.32, c.y() - s * 0.62, s * 0.64, s * 1.24);
        phone.addRoundedRect(body, s * 0.12, s * 0.12);
        phone.addRect(body.adjusted(s * 0.1, s * 0.14, -s * 0.1, -s * 0.30));
        // Odd-even filling cuts the inner rectangle out of the body, leaving a screen opening.
        phone.setFillRule(Qt::OddEvenFill);
        p.fillPath(phone, ink);
        break;
    }
    }
    p.restore();
}

void paintGlyph(QPainter& p, const QRectF& box, Klass k, const Format* f, int state) {
    const QColor c = classColor(k);
    const bool sel = state == 2;
    switch (k) {
    case Klass::Video: {
        // The film frame is 1.24 times the box width, so it spreads past both sides of the box by
        // 0.12 of its width. A 28-px box gives a 34.72 x 22.4 frame.
        const QRectF r(box.center().x() - box.width() * 0.62,
                       box.center().y() - box.height() * 0.40, box.width() * 1.24,
                       box.height() * 0.80);
        // Each format its own screen colour and sign; the class button shows the first's.
        const QColor sc = f && f->screen.isValid() ? f->screen : c;
        // Without a format, the Play sign is used.
        const VideoSign sign = f ? f->sign : VideoSign::Play;
        // The normal screen gradient runs from the format colour toward a mix with the Device
        // teal. When selected, the body darkens and the screen lightens. Only the Play sign asks
        // the frame to draw its own triangle.
        drawFilmFrame(p, r, sel ? QColor(0x0F, 0x24, 0x44) : kInk,
                      sel ? mix(sc, Qt::white, 0.35) : sc,
                      sel ? mix(sc, Qt::white, 0.10) : mix(sc, QColor(0x12, 0xA3, 0x97), 0.6),
                      sign == VideoSign::Play);
        const double strip = r.height() * 0.17;
        if (sign != VideoSign::Play)
            paintVideoSign(p, r.adjusted(r.width() * 0.06, strip, -r.width() * 0.06, -strip),
                           sign);
        break;
    }
    case Klass::Device:
        // Selected buttons draw the device in white on a darker class colour. Normal buttons draw
        // it in dark ink on a lightened class colour.
        drawDevice(p, box, f ? f->device : Device::Phone, sel ? Qt::white : kInk,
                   sel ? mix(c, Qt::black, 0.15) : mix(c, Qt::white, 0.25));
        break;
    case Klass::Audio:
        // Formats marked wave get seven bars. The others, and the class button, get a note.
        if (f && f->wave)
            drawWaveBars(p, box.adjusted(-2, 2, 2, -2), sel ? Qt::white : c, 7, 1.3);
        else
            drawNote(p, box.adjusted(3, 2, -3, -2), sel ? Qt::white : c);
        break;
    }
}

// A transparent canvas of the given size in logical pixels, drawn at scale.
QImage canvasAt(QSize logical, int scale) {
    // The pixel size is logical times scale. With the device pixel ratio set, the painting code
    // below can keep using logical coordinates.
    QImage img = newTransparent(logical * scale);
    img.setDevicePixelRatio(scale);
    return img;
}

QImage formatButton(const Format& f, int state, int scale) {
    QImage img = canvasAt(QSize(84, 64), scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor c = classColor(f.klass);
    // The plate ends at 62.5 of the 64 logical pixels, which leaves room for its 1-px shadow.
    paintPlate(p, QRectF(1.5, 1.5, 81, 60), state, c);
    paintGlyph(p, QRectF(28, 7, 28, 28), f.klass, &f, state);
    // Long labels shrink until they fit the plate.
    const QString label = QString::fromLatin1(f.label);
    // The label starts at 12 px and drops in 0.5 steps while it is wider than 74 px, stopping at
    // 8. Because int(px) truncates, 11.5 still sets 11, so the font only changes every second
    // step.
    double px = 12;
    QFont font = sansFont(px, true);
    while (QFontMetricsF(font).horizontalAdvance(label) > 74 && px > 8) {
        px -= 0.5;
        font.setPixelSize(int(px));
    }
    p.setFont(font);
    // Label colour follows the plate state: white on selected, a mix toward the class colour on
    // hover, plain otherwise.
    p.setPen(state == 2 ? QColor(Qt::white) : (state == 1 ? mix(kLabel, c, 0.45) : kLabel));
    p.drawText(QRectF(2, 38, 80, 20), Qt::AlignHCenter | Qt::AlignVCenter, label);
    p.end();
    return img;
}

QImage classButton(Klass k, const QString& label, int state, int scale) {
    QImage img = canvasAt(QSize(120, 36), scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor c = classColor(k);
    paintPlate(p, QRectF(1.5, 1.5, 117, 32), state, c);
    // kFormats has at least one row for each of the three classes, so this search always finds a
    // sample.
    const Format* sample = nullptr;
    for (const Format& f : kFormats)
        if (f.klass == k) {
            sample = &f;
            break;
        }
    // The sample is copied and made generic: a slab phone for Device and a note rather than a
    // waveform for Audio. The Video sample keeps its screen colour and sign.
    Format classGlyph = *sample;
    classGlyph.device = Device::SlabPhone;
    classGlyph.wave = false;
    paintGlyph(p, QRectF(16, 8, 19, 19), k, &classGlyph, state);
    // sansFont rounds 13.5 to a 14-px font.
    p.setFont(sansFont(13.5, true));
    p.setPen(state == 2 ? QColor(Qt::white) : (state == 1 ? mix(kLabel, c, 0.45) : kLabel));
    p.drawText(QRectF(42, 1, 74, 33), Qt::AlignLeft | Qt::AlignVCenter, label);
    p.end();
    return img;
}

} // namespace

// Returns the three class buttons first, then one button per kFormats row: 31 entries. Each holds
// three images indexed by the paintPlate states.
std::vector<ButtonImage> renderFormatButtons(int scale) {
    std::vector<ButtonImage> out;
    const std::pair<Klass, const char*> classes[] = {
        {Klass::Video, "Video"}, {Klass::Device, "Device"}, {Klass::Audio, "Audio"}};
    for (auto [k, name] : classes) {
        ButtonImage b;
        // Names are lowercased with a prefix, for example class_video here and fmt_mp4 below.
        b.name = QStringLiteral("class_") + QString::fromLatin1(name).toLower();
        for (int s = 0; s < 3; ++s)
            b.states[size_t(s)] = classButton(k, QString::fromLatin1(name), s, scale);
        out.push_back(b);
    }
    for (const Format& f : kFormats) {
        ButtonImage b;
        b.name = QStringLiteral("fmt_") + QString::fromLatin1(f.label).toLower();
        for (int s = 0; s < 3; ++s)
            b.states[size_t(s)] = formatButton(f, s, scale);
        out.push_back(b);
    }
    return out;
}

} // namespace artgen
