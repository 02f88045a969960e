// Class and format buttons of the output page: normal, mouse over, selected.
#include "artgen.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

namespace artgen {

namespace {

const QColor kInk(0x1C, 0x30, 0x4C);
const QColor kLabel(0x24, 0x35, 0x4B);
const QColor kBorder(0xC8, 0xD2, 0xDE);

enum class Klass { Video, Device, Audio };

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

struct Format {
    const char* label;
    Klass klass;
    Device device; // used by device formats only
    bool wave;     // audio formats drawn as a waveform (lossless ones)
};

const Format kFormats[] = {
    {"AVI", Klass::Video, Device::Phone, false},
    {"MP4", Klass::Video, Device::Phone, false},
    {"FLV", Klass::Video, Device::Phone, false},
    {"SWF", Klass::Video, Device::Phone, false},
    {"MPEG", Klass::Video, Device::Phone, false},
    {"RM", Klass::Video, Device::Phone, false},
    {"WMV", Klass::Video, Device::Phone, false},
    {"MOV", Klass::Video, Device::Phone, false},
    {"3GP", Klass::Video, Device::Phone, false},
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
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded(r, rad));
    p.setPen(Qt::NoPen);
    if (state == 2) {
        p.setPen(QPen(QColor(255, 255, 255, 70), 1));
        p.drawLine(QPointF(r.left() + 6, r.top() + 1.5), QPointF(r.right() - 6, r.top() + 1.5));
        p.setPen(Qt::NoPen);
    }
}

void paintGlyph(QPainter& p, const QRectF& box, Klass k, const Format* f, int state) {
    const QColor c = classColor(k);
    const bool sel = state == 2;
    switch (k) {
    case Klass::Video: {
        const QRectF r(box.center().x() - box.width() * 0.62,
                       box.center().y() - box.height() * 0.40, box.width() * 1.24,
                       box.height() * 0.80);
        drawFilmFrame(p, r, sel ? QColor(0x0F, 0x24, 0x44) : kInk,
                      sel ? mix(c, Qt::white, 0.35) : c,
                      sel ? mix(c, Qt::white, 0.10) : mix(c, QColor(0x12, 0xA3, 0x97), 0.6), true);
        break;
    }
    case Klass::Device:
        drawDevice(p, box, f ? f->device : Device::Phone, sel ? Qt::white : kInk,
                   sel ? mix(c, Qt::black, 0.15) : mix(c, Qt::white, 0.25));
        break;
    case Klass::Audio:
        if (f && f->wave)
            drawWaveBars(p, box.adjusted(-2, 2, 2, -2), sel ? Qt::white : c, 7, 1.3);
        else
            drawNote(p, box.adjusted(3, 2, -3, -2), sel ? Qt::white : c);
        break;
    }
}

QImage formatButton(const Format& f, int state) {
    QImage img = newTransparent(QSize(84, 64));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor c = classColor(f.klass);
    paintPlate(p, QRectF(1.5, 1.5, 81, 60), state, c);
    paintGlyph(p, QRectF(28, 7, 28, 28), f.klass, &f, state);
    // Long labels shrink until they fit the plate.
    const QString label = QString::fromLatin1(f.label);
    double px = 12;
    QFont font = sansFont(px, true);
    while (QFontMetricsF(font).horizontalAdvance(label) > 74 && px > 8) {
        px -= 0.5;
        font.setPixelSize(int(px));
    }
    p.setFont(font);
    p.setPen(state == 2 ? QColor(Qt::white) : (state == 1 ? mix(kLabel, c, 0.45) : kLabel));
    p.drawText(QRectF(2, 38, 80, 20), Qt::AlignHCenter | Qt::AlignVCenter, label);
    p.end();
    return img;
}

QImage classButton(Klass k, const QString& label, int state) {
    QImage img = newTransparent(QSize(120, 36));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor c = classColor(k);
    paintPlate(p, QRectF(1.5, 1.5, 117, 32), state, c);
    const Format* sample = nullptr;
    for (const Format& f : kFormats)
        if (f.klass == k) {
            sample = &f;
            break;
        }
    Format classGlyph = *sample;
    classGlyph.device = Device::SlabPhone;
    classGlyph.wave = false;
    paintGlyph(p, QRectF(16, 8, 19, 19), k, &classGlyph, state);
    p.setFont(sansFont(13.5, true));
    p.setPen(state == 2 ? QColor(Qt::white) : (state == 1 ? mix(kLabel, c, 0.45) : kLabel));
    p.drawText(QRectF(42, 1, 74, 33), Qt::AlignLeft | Qt::AlignVCenter, label);
    p.end();
    return img;
}

} // namespace

std::vector<ButtonImage> renderFormatButtons() {
    std::vector<ButtonImage> out;
    const std::pair<Klass, const char*> classes[] = {
        {Klass::Video, "Video"}, {Klass::Device, "Device"}, {Klass::Audio, "Audio"}};
    for (auto [k, name] : classes) {
        ButtonImage b;
        b.name = QStringLiteral("class_") + QString::fromLatin1(name).toLower();
        for (int s = 0; s < 3; ++s)
            b.states[size_t(s)] = classButton(k, QString::fromLatin1(name), s);
        out.push_back(b);
    }
    for (const Format& f : kFormats) {
        ButtonImage b;
        b.name = QStringLiteral("fmt_") + QString::fromLatin1(f.label).toLower();
        for (int s = 0; s < 3; ++s)
            b.states[size_t(s)] = formatButton(f, s);
        out.push_back(b);
    }
    return out;
}

} // namespace artgen
