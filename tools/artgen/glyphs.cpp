// Drawings reused by the logos, the mode pictures and the format buttons. All
// of them scale with the rectangle they are given.
#include "artgen.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <cmath>

namespace artgen {

namespace {
// Maps fractions of the rectangle to a point: (0,0) is the top left and (1,1) the bottom right.
QPointF at(const QRectF& r, double fx, double fy) {
    return {r.left() + fx * r.width(), r.top() + fy * r.height()};
}
} // namespace

QPainterPath featherPath(const QRectF& r) {
    // A slim curved vane from its base (lower left) to the tip (upper right),
    // with one split in the lower edge so it reads as a feather, not a leaf.
    QPainterPath vane;
    // Two cubic curves, out along the upper edge and back along the lower one, close the vane
    // between the same base point and the tip at (1,0).
    vane.moveTo(at(r, 0.04, 0.96));
    vane.cubicTo(at(r, 0.00, 0.56), at(r, 0.40, 0.10), at(r, 1.00, 0.00));
    vane.cubicTo(at(r, 0.90, 0.46), at(r, 0.54, 0.84), at(r, 0.04, 0.96));
    vane.closeSubpath();
    QPainterPath split;
    split.moveTo(at(r, 0.52, 0.66));
    split.lineTo(at(r, 0.86, 0.40));
    split.lineTo(at(r, 0.62, 0.70));
    split.closeSubpath();
    // The triangle opens a notch from the lower edge into the vane.
    return vane.subtracted(split);
}

QPainterPath quillPath(const QRectF& r) {
    // The feather in the upper part of the box and a tapered barrel ending in
    // the nib at the lower left corner.
    const QRectF vaneBox(at(r, 0.22, 0.00), at(r, 1.00, 0.78));
    QPainterPath q = featherPath(vaneBox);
    QPainterPath barrel;
    barrel.moveTo(at(r, 0.00, 1.00));
    barrel.lineTo(at(r, 0.34, 0.72));
    barrel.lineTo(at(r, 0.26, 0.66));
    barrel.closeSubpath();
    q.addPath(barrel);
    q.setFillRule(Qt::WindingFill);
    // Winding fill plus simplified merges the overlapping vane and barrel into one outline, so
    // they fill as a single shape.
    return q.simplified();
}

void drawMark(QPainter& p, const QRectF& r, const QColor& a, const QColor& b, bool small) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The corner radius is 26% of the width, so the badge stays equally rounded at every size.
    const double rad = r.width() * 0.26;
    QPainterPath badge;
    badge.addRoundedRect(r, rad, rad);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillPath(badge, g);
    // A soft sheen on the upper half gives the badge some depth.
    QLinearGradient sheen(r.topLeft(), QPointF(r.left(), r.center().y()));
    sheen.setColorAt(0, QColor(255, 255, 255, 70));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillPath(badge, sheen);

    // The triangle is 0.87 of its height wide, measured in fractions of r. For a square r this is
    // close to equilateral.
    auto play = [&](double x, double y, double s) {
        QPainterPath t;
        t.moveTo(at(r, x, y));
        t.lineTo(at(r, x + s * 0.87, y + s * 0.5));
        t.lineTo(at(r, x, y + s));
        t.closeSubpath();
        return t;
    };
    if (small) {
        // At the smallest icon size only the play shape stays legible.
        p.fillPath(play(0.34, 0.24, 0.52), Qt::white);
    } else {
        // The quill gets an inner box, inset from the badge edges.
        const QRectF q(at(r, 0.16, 0.14), at(r, 0.80, 0.84));
        p.fillPath(quillPath(q), Qt::white);
        // The shaft, cut into the vane in the badge colour.
        QPainterPath stem;
        stem.moveTo(at(q, 0.32, 0.70));
        stem.cubicTo(at(q, 0.50, 0.50), at(q, 0.70, 0.28), at(q, 0.92, 0.10));
        // The shaft is stroked in a colour between a and b, near the middle of the gradient, so it
        // looks cut through the white vane. Its width scales with the badge.
        p.setPen(QPen(mix(a, b, 0.45), r.width() * 0.035, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(stem);
        p.setPen(Qt::NoPen);
        // The large mark puts a smaller play triangle in the lower right, beside the quill.
        p.fillPath(play(0.60, 0.58, 0.26), Qt::white);
    }
    p.restore();
}

void drawFilmFrame(QPainter& p, const QRectF& r, const QColor& body, const QColor& screenA,
                   const QColor& screenB, bool playMark) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The corner radius is 10% of the shorter side, and the screen uses half of it.
    const double rad = std::min(r.width(), r.height()) * 0.10;
    QPainterPath frame;
    frame.addRoundedRect(r, rad, rad);
    p.fillPath(frame, body);
    // Sprocket holes along the top and bottom edges.
    const double strip = r.height() * 0.17;
    const double hole = strip * 0.46;
    // The number of holes follows the width, with at least 4. For the 34.72 x 22.4 frame: hole =
    // 1.752, 34.72 / 4.2 ≈ 8.26, so 8 holes with a step of 4.34.
    const int holes = std::max(4, int(r.width() / (hole * 2.4)));
    const double step = r.width() / holes;
    QPainterPath holesPath;
    for (int i = 0; i < holes; ++i) {
        // Each hole is centred in its own step-wide slot, once in the top strip and once in the
        // bottom strip.
        const double cx = r.left() + step * (i + 0.5);
        for (double cy : {r.top() + strip * 0.5, r.bottom() - strip * 0.5}) {
            QRectF h(cx - hole * 0.6, cy - hole * 0.5, hole * 1.2, hole);
            holesPath.addRoundedRect(h, hole * 0.25, hole * 0.25);
        }
    }
    p.fillPath(holesPath, QColor(255, 255, 255, 210));
    // The screen sits between the two strips and is inset 6% of the width at the sides. paintGlyph
    // repeats this formula.
    const QRectF screen = r.adjusted(r.width() * 0.06, strip, -r.width() * 0.06, -strip);
    QLinearGradient g(screen.topLeft(), screen.bottomRight());
    g.setColorAt(0, screenA);
    g.setColorAt(1, screenB);
    QPainterPath sp;
    sp.addRoundedRect(screen, rad * 0.5, rad * 0.5);
    p.fillPath(sp, g);
    if (playMark) {
        // The triangle is 42% of the screen height, centred on the screen.
        const double s = screen.height() * 0.42;
        const QPointF c = screen.center();
        QPainterPath play;
        play.moveTo(c.x() - s * 0.38, c.y() - s * 0.5);
        play.lineTo(c.x() + s * 0.5, c.y());
        play.lineTo(c.x() - s * 0.38, c.y() + s * 0.5);
        play.closeSubpath();
        p.fillPath(play, QColor(255, 255, 255, 235));
    }
    p.restore();
}

QPainterPath cloudPath(const QRectF& r) {
    QPainterPath c;
    // Four overlapping ellipses form the puffs, and a rounded rectangle flattens the base.
    c.addEllipse(QRectF(at(r, 0.00, 0.42), at(r, 0.40, 1.00)));
    c.addEllipse(QRectF(at(r, 0.18, 0.12), at(r, 0.62, 0.90)));
    c.addEllipse(QRectF(at(r, 0.44, 0.00), at(r, 0.92, 0.84)));
    c.addEllipse(QRectF(at(r, 0.66, 0.40), at(r, 1.00, 1.00)));
    c.addRoundedRect(QRectF(at(r, 0.16, 0.60), at(r, 0.86, 1.00)), r.height() * 0.1,
                     r.height() * 0.1);
    // Winding fill plus simplified turns the overlaps into one outer outline.
    c.setFillRule(Qt::WindingFill);
    return c.simplified();
}

void drawCloud(QPainter& p, const QRectF& r, const QColor& top, const QColor& bottom) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient runs vertically from top colour to bottom colour over the cloud's box.
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillPath(cloudPath(r), g);
    p.restore();
}

void drawNote(QPainter& p, const QRectF& r, const QColor& color) {
    // Two beamed eighth notes.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double w = r.width();
    // Stems are 9% of the width wide. The right stem starts higher (0.04 against 0.14), so the
    // beam slopes upward.
    const double stem = w * 0.09;
    QPainterPath n;
    auto head = [&](double fx, double fy) {
        QPainterPath e;
        e.addEllipse(at(r, fx, fy), w * 0.19, w * 0.14);
        // Each head is rotated -22° about its own centre: translate there, rotate, translate back.
        QTransform t;
        const QPointF c = at(r, fx, fy);
        t.translate(c.x(), c.y());
        t.rotate(-22);
        t.translate(-c.x(), -c.y());
        return t.map(e);
    };
    n.addPath(head(0.22, 0.82));
    n.addPath(head(0.76, 0.72));
    n.addRect(QRectF(at(r, 0.36, 0.14), QSizeF(stem, r.height() * 0.66)));
    n.addRect(QRectF(at(r, 0.90, 0.04), QSizeF(stem, r.height() * 0.66)));
    QPainterPath beam;
    beam.moveTo(at(r, 0.36, 0.14));
    // The beam runs from the left stem's top to the right stem's outer edge. It is 0.18 of the
    // height thick.
    beam.lineTo(QPointF(at(r, 0.90, 0.04).x() + stem, at(r, 0.90, 0.04).y()));
    beam.lineTo(QPointF(at(r, 0.90, 0.04).x() + stem, at(r, 0.90, 0.22).y()));
    beam.lineTo(at(r, 0.36, 0.32));
    beam.closeSubpath();
    n.addPath(beam);
    n.setFillRule(Qt::WindingFill);
    // Heads, stems and beam are merged into one outline before filling.
    p.fillPath(n.simplified(), color);
    p.restore();
}

void drawWaveBars(QPainter& p, const QRectF& r, const QColor& color, int bars, double phase) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Each bar gets an equal slot and fills 55% of it, centred.
    const double step = r.width() / bars;
    const double bw = step * 0.55;
    for (int i = 0; i < bars; ++i) {
        // t is the slot centre in 0..1. With 7 bars, i = 3 gives t = 0.5, so env = 1 and that bar
        // is the tallest.
        const double t = (i + 0.5) / bars;
        // An envelope that swells in the middle, with a little ripple.
        const double env = std::sin(t * M_PI);
        // The ripple stays between 0.55 and 1. phase shifts which bars are short.
        const double ripple = 0.55 + 0.45 * std::fabs(std::sin(t * 11.0 + phase));
        // A bar is never shorter than its width, so the shortest bars become dots.
        const double h = std::max(bw, r.height() * env * ripple);
        const QRectF bar(r.left() + step * i + (step - bw) / 2, r.center().y() - h / 2, bw, h);
        QPainterPath b;
        b.addRoundedRect(bar, bw / 2, bw / 2);
        p.fillPath(b, color);
    }
    p.restore();
}

// The arrow is built lying along the x axis from the origin, with the tip at the full length. It
// is then rotated by the direction's angle and moved to from, so the tip lands on to.
QPainterPath arrowPath(QPointF from, QPointF to, double width, double headWidth,
                       double headLength) {
    const double dx = to.x() - from.x();
    const double dy = to.y() - from.y();
    const double len = std::hypot(dx, dy);
    QPainterPath a;
    a.moveTo(0, -width / 2);
    // The shaft runs until headLength before the tip, where the wider head begins.
    a.lineTo(len - headLength, -width / 2);
    a.lineTo(len - headLength, -headWidth / 2);
    a.lineTo(len, 0);
    a.lineTo(len - headLength, headWidth / 2);
    a.lineTo(len - headLength, width / 2);
    a.lineTo(0, width / 2);
    a.closeSubpath();
    QTransform t;
    t.translate(from.x(), from.y());
    t.rotateRadians(std::atan2(dy, dx));
    return t.map(a);
}

// Every part is placed in fractions of r, so each device scales with its rectangle. The pen is
// cleared, so drawEllipse fills only with the current brush. Brush changes stay in effect until
// restore.
void drawDevice(QPainter& p, const QRectF& r, Device d, const QColor& ink, const QColor& screen) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // fillPath uses the colour passed in, so rounded does not depend on the current brush.
    auto rounded = [&](const QRectF& rr, double rad, const QColor& c) {
        QPainterPath path;
        path.addRoundedRect(rr, rad, rad);
        p.fillPath(path, c);
    };
    const double w = r.width();
    const double h = r.height();
    switch (d) {
    case Device::Player: {
        const QRectF body(at(r, 0.26, 0.04), QSizeF(w * 0.48, h * 0.92));
        rounded(body, w * 0.09, ink);
        rounded(QRectF(at(r, 0.32, 0.11), QSizeF(w * 0.36, h * 0.34)), w * 0.03, screen);
        p.setBrush(screen);
        p.drawEllipse(at(r, 0.50, 0.72), w * 0.15, w * 0.15);
        p.setBrush(ink);
        // The small dark circle drawn over the wheel makes its centre button.
        p.drawEllipse(at(r, 0.50, 0.72), w * 0.055, w * 0.055);
        break;
    }
    case Device::Phone: {
        rounded(QRectF(at(r, 0.28, 0.02), QSizeF(w * 0.44, h * 0.96)), w * 0.09, ink);
        rounded(QRectF(at(r, 0.32, 0.12), QSizeF(w * 0.36, h * 0.72)), w * 0.03, screen);
        rounded(QRectF(at(r, 0.44, 0.06), QSizeF(w * 0.12, h * 0.025)), h * 0.012, screen);
        p.setBrush(screen);
        p.drawEllipse(at(r, 0.50, 0.915), w * 0.035, w * 0.035);
        break;
    }
    case Device::SetTopBox: {
        rounded(QRectF(at(r, 0.04, 0.08), QSizeF(w * 0.92, h * 0.62)), w * 0.06, ink);
        rounded(QRectF(at(r, 0.10, 0.15), QSizeF(w * 0.80, h * 0.48)), w * 0.02, screen);
        rounded(QRectF(at(r, 0.40, 0.70), QSizeF(w * 0.20, h * 0.10)), 0, ink);
        rounded(QRectF(at(r, 0.26, 0.80), QSizeF(w * 0.48, h * 0.06)), h * 0.03, ink);
        // A small box beside the stand.
        rounded(QRectF(at(r, 0.62, 0.84), QSizeF(w * 0.30, h * 0.12)), h * 0.03, ink);
        break;
    }
    case Device::Handheld: {
        rounded(QRectF(at(r, 0.00, 0.26), QSizeF(w * 1.00, h * 0.48)), h * 0.22, ink);
        rounded(QRectF(at(r, 0.27, 0.32), QSizeF(w * 0.46, h * 0.36)), w * 0.02, screen);
        // Direction pad and buttons.
        rounded(QRectF(at(r, 0.085, 0.46), QSizeF(w * 0.12, h * 0.05)), 1, screen);
        rounded(QRectF(at(r, 0.12, 0.41), QSizeF(w * 0.05, h * 0.15)), 1, screen);
        p.setBrush(screen);
        for (auto [fx, fy] : {std::pair{0.86, 0.42}, {0.86, 0.58}, {0.80, 0.50}, {0.92, 0.50}})
            p.drawEllipse(at(r, fx, fy), w * 0.022, w * 0.022);
        break;
    }
    case Device::KeyboardPhone: {
        rounded(QRectF(at(r, 0.22, 0.02), QSizeF(w * 0.56, h * 0.96)), w * 0.10, ink);
        rounded(QRectF(at(r, 0.28, 0.09), QSizeF(w * 0.44, h * 0.38)), w * 0.03, screen);
        p.setBrush(screen);
        // A 4 x 4 key grid under the screen, with keys 0.12 of the width and 0.095 of the height
        // apart.
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                p.drawEllipse(at(r, 0.32 + col * 0.12, 0.57 + row * 0.095), w * 0.032, h * 0.025);
        break;
    }
    case Device::FeaturePhone: {
        rounded(QRectF(at(r, 0.30, 0.02), QSizeF(w * 0.40, h * 0.96)), w * 0.08, ink);
        rounded(QRectF(at(r, 0.35, 0.09), QSizeF(w * 0.30, h * 0.30)), w * 0.02, screen);
        rounded(QRectF(at(r, 0.44, 0.05), QSizeF(w * 0.12, h * 0.12)), 0, ink);
        p.setBrush(screen);
        // A 4 x 3 keypad under a small screen.
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 3; ++col)
                p.drawEllipse(at(r, 0.40 + col * 0.10, 0.50 + row * 0.11), w * 0.03, h * 0.024);
        break;
    }
    case Device::Tablet: {
        rounded(QRectF(at(r, 0.08, 0.06), QSizeF(w * 0.84, h * 0.88)), w * 0.08, ink);
        rounded(QRectF(at(r, 0.14, 0.12), QSizeF(w * 0.72, h * 0.70)), w * 0.02, screen);
        p.setBrush(screen);
        p.drawEllipse(at(r, 0.50, 0.88), w * 0.03, w * 0.03);
        break;
    }
    case Device::SlabPhone: {
        rounded(QRectF(at(r, 0.27, 0.02), QSizeF(w * 0.46, h * 0.96)), w * 0.06, ink);
        rounded(QRectF(at(r, 0.31, 0.07), QSizeF(w * 0.38, h * 0.78)), w * 0.02, screen);
        // Three navigation keys under the screen.
        p.setBrush(screen);
        // The three keys are spread evenly near the bottom edge.
        for (double fx : {0.38, 0.50, 0.62})
            p.drawEllipse(at(r, fx, 0.915), w * 0.025, w * 0.025);
        break;
    }
    }
    p.restore();
}

} // namespace artgen
