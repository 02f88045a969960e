// Image helpers: the window outline, the hand-written BMP writer, blur and
// colour arithmetic.
#include "artgen.h"

#include <QFile>
#include <QFont>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace artgen {

// The premultiplied format matters to boxBlurPass, which averages every channel, colour and alpha,
// in the same way.
QImage newTransparent(QSize size) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// Tests the pixel's centre, not its corner, against a rectangle of the given size whose corners
// are rounded with the given radius. Anything outside the rectangle is outside.
bool insideOutline(QSize size, int radius, int x, int y) {
    if (x < 0 || y < 0 || x >= size.width() || y >= size.height())
        return false;
    const double px = x + 0.5;
    const double py = y + 0.5;
    const double r = radius;
    // Distance to the nearest corner centre, only inside the corner squares.
    double cx = px;
    double cy = py;
    // Each coordinate is clamped to the band between the corner centres. Example, size 100x100 and
    // radius 10: pixel (0,0) has centre (0.5,0.5) and clamps to (10,10).
    if (px < r)
        cx = r;
    else if (px > size.width() - r)
        cx = size.width() - r;
    if (py < r)
        cy = r;
    else if (py > size.height() - r)
        cy = size.height() - r;
    // If either coordinate was left unchanged, the point lies in a straight edge band or in the
    // middle, not in a corner square, so it is inside.
    if (cx == px || cy == py)
        return true;
    const double dx = px - cx;
    const double dy = py - cy;
    // Continuing the example: dx = dy = -9.5, so 180.5 > 100 and (0,0) is outside. Pixel (3,3)
    // gives 6.5² · 2 = 84.5, so it is inside.
    return dx * dx + dy * dy <= r * r;
}

// Returns an opaque RGB32 picture in which every pixel outside the rounded outline is kMagenta,
// and no pixel inside is.
QImage applyOutline(const QImage& painted, int radius, int scale) {
    QImage out = painted.convertToFormat(QImage::Format_RGB32);
    const QImage src = painted.convertToFormat(QImage::Format_ARGB32);
    // At scale 2 each pixel of the normal outline becomes a 2x2 block, so the enlarged
    // picture has exactly the outline of the normal one (the window's mask).
    const QSize logical = out.size() / scale;
    for (int y = 0; y < out.height(); ++y) {
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        const auto* s = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            // Integer division maps each scale-by-scale block to one logical pixel. At scale 2, x
            // = 5 and x = 4 both test logical column 2.
            if (!insideOutline(logical, radius, x / scale, y / scale)) {
                dst[x] = kMagenta;
                continue;
            }
            // Alpha is dropped by forcing full opacity. A painted pixel that happens to equal
            // kMagenta is moved to a neighbouring colour, so only outside pixels carry the mask
            // colour.
            QRgb c = s[x] | 0xFF000000u;
            if (c == kMagenta)
                c = qRgb(254, 0, 255);
            dst[x] = c;
        }
    }
    // Lets later painters treat the picture in logical pixels at the same scale it was drawn at.
    out.setDevicePixelRatio(scale);
    return out;
}

bool writeBmp24(const QImage& image, const QString& path) {
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    const int w = img.width();
    const int h = img.height();
    // BMP rows must be a multiple of 4 bytes. With w = 5: 15 bytes round up to 18, so 3 pad bytes
    // follow each row.
    const int stride = (w * 3 + 3) & ~3;
    const quint32 dataSize = quint32(stride) * quint32(h);
    QByteArray out;
    out.reserve(int(54 + dataSize));
    auto u16 = [&out](quint16 v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    auto u32 = [&out](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xFF));
    };
    // The 14-byte file header comes first (signature, file size, reserved, pixel data offset 54),
    // then the 40-byte info header.
    out.append("BM", 2);
    u32(54 + dataSize);
    u32(0);
    u32(54);
    u32(40); // BITMAPINFOHEADER
    u32(quint32(w));
    u32(quint32(h)); // positive: rows stored bottom-up
    u16(1);
    u16(24);
    u32(0); // BI_RGB
    u32(dataSize);
    u32(2835); // 72 dpi
    u32(2835);
    u32(0);
    u32(0);
    // The picture's bottom row is written first to match the positive height. Each pixel is stored
    // as blue, green, red.
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            out.append(char(qBlue(line[x])));
            out.append(char(qGreen(line[x])));
            out.append(char(qRed(line[x])));
        }
        for (int pad = w * 3; pad < stride; ++pad)
            out.append('\0');
    }
    QFile f(path);
    // Returns false if the file cannot be opened or fewer bytes than built were written.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(out) == out.size();
}

// One horizontal and one vertical running-sum pass over every channel of a
// premultiplied image; three of them approximate a Gaussian.
static void boxBlurPass(QImage& img, int r) {
    const int w = img.width();
    const int h = img.height();

    // Each line is copied to buf before it is written back. Without the copy, already blurred
    // values would feed the sums of later pixels on the same line.
    auto pass = [&](bool horizontal) {
        const int lines = horizontal ? h : w;
        const int len = horizontal ? w : h;
        std::vector<QRgb> buf(static_cast<size_t>(len));
        for (int l = 0; l < lines; ++l) {
            auto at = [&](int i) -> QRgb& {
                return horizontal ? reinterpret_cast<QRgb*>(img.scanLine(l))[i]
                                  : reinterpret_cast<QRgb*>(img.scanLine(i))[l];
            };
            for (int i = 0; i < len; ++i)
                buf[size_t(i)] = at(i);
            int sa = 0, sr = 0, sg = 0, sb = 0;
            auto add = [&](int i, int sign) {
                // Positions beyond the line count as zero while the divisor stays n, so the
                // picture fades toward transparent near its edges.
                if (i < 0 || i >= len)
                    return;
                const QRgb c = buf[size_t(i)];
                sa += sign * qAlpha(c);
                sr += sign * qRed(c);
                sg += sign * qGreen(c);
                sb += sign * qBlue(c);
            };
            // Primes the window for i = 0, which covers -r..r. With r = 1, index -1 is skipped and
            // only buf[0] and buf[1] are summed.
            for (int i = -r; i <= r; ++i)
                add(i, 1);
            const int n = 2 * r + 1;
            for (int i = 0; i < len; ++i) {
                // Integer division truncates, so each pass can only lower or keep the channel
                // sums.
                at(i) = qRgba(sr / n, sg / n, sb / n, sa / n);
                // Slides the window one step: drop the sample leaving on the left, add the one
                // entering on the right.
                add(i - r, -1);
                add(i + r + 1, 1);
            }
        }
    };
    pass(true);
    pass(false);
}

// Blurs every channel, not just alpha. Three box passes of half the radius each are used; a radius
// of 1 still gives a box of 1 because of the max, and radius 5 gives three passes of 2.
void blurAlpha(QImage& image, int radius) {
    if (radius <= 0)
        return;
    for (int i = 0; i < 3; ++i)
        boxBlurPass(image, std::max(1, radius / 2));
}

QImage shadowOf(const QPainterPath& shape, QSize canvas, QColor color, int radius) {
    QImage img = newTransparent(canvas);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(shape, color);
    }
    blurAlpha(img, radius);
    return img;
}

// Interpolates each channel, alpha included, linearly: t = 0 gives a and t = 1 gives b. For
// example, mix(white, c, 0.12) keeps 88% white.
QColor mix(const QColor& a, const QColor& b, double t) {
    auto lerp = [t](double x, double y) { return x + (y - x) * t; };
    return QColor::fromRgbF(float(lerp(a.redF(), b.redF())), float(lerp(a.greenF(), b.greenF())),
                            float(lerp(a.blueF(), b.blueF())), float(lerp(a.alphaF(), b.alphaF())));
}

QColor withAlpha(const QColor& c, int alpha) {
    QColor out = c;
    out.setAlpha(alpha);
    return out;
}

QFont sansFont(double pixelSize, bool bold) {
    QFont f(QStringLiteral("DejaVu Sans"));
    // The pixel size is rounded to a whole number, half away from zero, so 13.5 becomes 14.
    f.setPixelSize(int(std::lround(pixelSize)));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

} // namespace artgen
