// The four skin layouts and everything drawn into their folders.
#include "artgen.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <cmath>

namespace artgen {

namespace {

// Shared by the default and wide skins in allSkins.
Palette brandPalette() {
    Palette p;
    p.headerTop = QColor(0x11, 0x2E, 0x54);
    p.headerBottom = QColor(0x0C, 0x22, 0x42);
    p.headerGlow = QColor(0x1F, 0xA5, 0xA0, 110);
    p.accentA = QColor(0x2F, 0x7B, 0xEA);
    p.accentB = QColor(0x17, 0xB3, 0xA3);
    p.bodyTop = QColor(0xF0, 0xF4, 0xF8);
    p.bodyBottom = QColor(0xE3, 0xE9, 0xF0);
    p.panelTop = QColor(0x16, 0x3D, 0x70);
    p.panelBottom = QColor(0x0E, 0x68, 0x76);
    p.footerTop = QColor(0x10, 0x29, 0x4B);
    p.footerBottom = QColor(0x0A, 0x1D, 0x37);
    p.hairline = QColor(0xCB, 0xD5, 0xE1);
    p.cardBorder = QColor(0xC2, 0xCE, 0xDB);
    p.logoText = QColor(0xFF, 0xFF, 0xFF);
    p.illustration = QColor(0xFF, 0xFF, 0xFF);
    p.buttonTop = QColor(0xFF, 0xFF, 0xFF);
    p.buttonBottom = QColor(0xE6, 0xEC, 0xF3);
    p.buttonBorder = QColor(0x06, 0x14, 0x28);
    p.hoverBorder = QColor(0x3C, 0xC8, 0xD0);
    p.hoverTop = QColor(0xFF, 0xFF, 0xFF);
    p.hoverBottom = QColor(0xD8, 0xF2, 0xF3);
    p.pressTop = QColor(0xB9, 0xDD, 0xE6);
    p.pressBottom = QColor(0xDB, 0xEE, 0xF2);
    p.art1 = QColor(0x2F, 0x7B, 0xEA);
    p.art2 = QColor(0x17, 0xB3, 0xA3);
    p.art3 = QColor(0x14, 0x32, 0x5A);
    return p;
}

Palette classicPalette() {
    Palette p;
    p.headerTop = QColor(0x3E, 0x3A, 0x36);
    p.headerBottom = QColor(0x2B, 0x28, 0x25);
    p.headerGlow = QColor(0xF2, 0x8C, 0x28, 70);
    p.accentA = QColor(0xF7, 0xA7, 0x3E);
    p.accentB = QColor(0xE0, 0x5E, 0x1C);
    p.bodyTop = QColor(0xF4, 0xF0, 0xEB);
    p.bodyBottom = QColor(0xE7, 0xE1, 0xD9);
    p.panelTop = QColor(0x4A, 0x44, 0x3E);
    p.panelBottom = QColor(0x2E, 0x2A, 0x26);
    p.footerTop = QColor(0x3A, 0x36, 0x32);
    p.footerBottom = QColor(0x27, 0x24, 0x21);
    p.hairline = QColor(0xD6, 0xCD, 0xC2);
    p.cardBorder = QColor(0xC6, 0xBB, 0xAE);
    p.logoText = QColor(0xFF, 0xF8, 0xF0);
    p.illustration = QColor(0xFF, 0xE0, 0xC0);
    p.buttonTop = QColor(0xFF, 0xFD, 0xF9);
    p.buttonBottom = QColor(0xEC, 0xE4, 0xD9);
    p.buttonBorder = QColor(0x17, 0x15, 0x13);
    p.hoverBorder = QColor(0xF3, 0x8E, 0x2E);
    p.hoverTop = QColor(0xFF, 0xFF, 0xFF);
    p.hoverBottom = QColor(0xFB, 0xE4, 0xCB);
    p.pressTop = QColor(0xF2, 0xC9, 0x9E);
    p.pressBottom = QColor(0xF9, 0xE2, 0xC9);
    p.art1 = QColor(0xE8, 0x70, 0x26);
    p.art2 = QColor(0xF2, 0xA6, 0x3F);
    p.art3 = QColor(0x3E, 0x3A, 0x36);
    return p;
}

Palette darkPalette() {
    Palette p;
    p.headerTop = QColor(0x1C, 0x22, 0x2B);
    p.headerBottom = QColor(0x15, 0x1A, 0x21);
    p.headerGlow = QColor(0x1F, 0xB5, 0xA8, 80);
    p.accentA = QColor(0x3A, 0x86, 0xF0);
    p.accentB = QColor(0x1C, 0xC6, 0xB0);
    p.bodyTop = QColor(0x19, 0x1E, 0x26);
    p.bodyBottom = QColor(0x12, 0x16, 0x1C);
    p.panelTop = QColor(0x1F, 0x27, 0x33);
    p.panelBottom = QColor(0x15, 0x1B, 0x23);
    p.footerTop = QColor(0x0F, 0x13, 0x18);
    p.footerBottom = QColor(0x0A, 0x0C, 0x10);
    p.hairline = QColor(0x2C, 0x34, 0x40);
    p.cardBorder = QColor(0xB8, 0xC3, 0xCF);
    p.logoText = QColor(0xFF, 0xFF, 0xFF);
    p.illustration = QColor(0x9A, 0xE2, 0xEE);
    p.buttonTop = QColor(0x2C, 0x35, 0x41);
    p.buttonBottom = QColor(0x20, 0x27, 0x31);
    p.buttonBorder = QColor(0x3A, 0x45, 0x53);
    p.hoverBorder = QColor(0x1C, 0xC6, 0xB0);
    p.hoverTop = QColor(0x33, 0x3E, 0x4C);
    p.hoverBottom = QColor(0x26, 0x30, 0x3B);
    p.pressTop = QColor(0x17, 0x1D, 0x25);
    p.pressBottom = QColor(0x1E, 0x25, 0x2F);
    p.art1 = QColor(0x3A, 0x86, 0xF0);
    p.art2 = QColor(0x1C, 0xC6, 0xB0);
    p.art3 = QColor(0x1C, 0x26, 0x34);
    return p;
}

// Runs from y0 to y1 in whatever coordinates the painter uses. Beyond that range the end colours
// hold, under Qt's default pad spread.
QLinearGradient vertical(double y0, double y1, const QColor& a, const QColor& b) {
    QLinearGradient g(0, y0, 0, y1);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    return g;
}

// Absolute radii, the same on both axes, in the painter's coordinates.
QPainterPath roundedRect(const QRectF& r, double rad) {
    QPainterPath p;
    p.addRoundedRect(r, rad, rad);
    return p;
}

// Geometry of the bands, derived from the layout so the controls sit centred.
struct Bands {
    int headerBottom;
    int footerTop;
};

// Fixed per style. For the default skin the footer begins at 506 while its bottom buttons sit at y
// 510. The final return is reached only for a value outside the four cases.
Bands bandsFor(const SkinSpec& s) {
    switch (s.style) {
    case Style::Cards:
        return {40, 506};
    case Style::Wide:
        return {46, 552};
    case Style::Classic:
        return {40, 505};
    case Style::Dark:
        return {40, 507};
    }
    return {40, 503};
}

void paintHeader(QPainter& p, const SkinSpec& s, int bottom, bool accentLine) {
    const Palette& pal = s.pal;
    const double w = s.size.width();
    p.fillRect(QRectF(0, 0, w, bottom), vertical(0, bottom, pal.headerTop, pal.headerBottom));
    // A soft glow towards the right keeps the band from looking flat.
    QRadialGradient glow(QPointF(w * 0.78, -bottom * 0.6), w * 0.42);
    glow.setColorAt(0, pal.headerGlow);
    glow.setColorAt(1, withAlpha(pal.headerGlow, 0));
    p.save();
    p.setClipRect(QRectF(0, 0, w, bottom));
    // Squashes y to 35% about y=0, keeping x=0.78w fixed, which flattens the glow into an ellipse.
    // With a 40-pixel band, the filled rect from -120 to 120 maps to -42 to 42 and covers the
    // band; the clip trims the rest.
    p.setTransform(QTransform().translate(w * 0.78, 0).scale(1, 0.35).translate(-w * 0.78, 0));
    p.fillRect(QRectF(0, -bottom * 3, w, bottom * 6), glow);
    p.restore();
    p.fillRect(QRectF(0, 0, w, 1), QColor(255, 255, 255, 28));
    if (accentLine) {
        QLinearGradient g(0, 0, w, 0);
        g.setColorAt(0, pal.accentA);
        g.setColorAt(1, pal.accentB);
        // The accent line lies just under the band, over the first two body rows; any style that
        // passes true must leave room for it.
        p.fillRect(QRectF(0, bottom, w, 2), g);
    }
}

void paintFooter(QPainter& p, const SkinSpec& s, int top) {
    const Palette& pal = s.pal;
    const double w = s.size.width();
    const double h = s.size.height();
    // Vertical gradient only: the five bottom buttons share one set of images,
    // so the band must look the same at every horizontal position.
    p.fillRect(QRectF(0, top, w, h - top), vertical(top, h, pal.footerTop, pal.footerBottom));
    // Two one-pixel rows mark the seam: a darkened footer colour, then a faint white line under
    // it.
    p.fillRect(QRectF(0, top, w, 1), mix(pal.footerTop, Qt::black, 0.35));
    p.fillRect(QRectF(0, top + 1, w, 1), QColor(255, 255, 255, 22));
}

void paintCard(QPainter& p, const QRectF& r, double rad, const QColor& fillTop,
               const QColor& fillBottom, const QColor& border, QSize canvas, int shadowAlpha) {
    // The shadow is rendered over the whole canvas, 1.5 pixels lower than the card, and drawn at
    // the origin; zero alpha skips it.
    const QPainterPath card = roundedRect(r, rad);
    if (shadowAlpha > 0) {
        const QImage sh = shadowOf(roundedRect(r.translated(0, 1.5), rad), canvas,
                                   QColor(10, 25, 45, shadowAlpha), 8);
        p.drawImage(0, 0, sh);
    }
    p.fillPath(card, vertical(r.top(), r.bottom(), fillTop, fillBottom));
    p.setPen(QPen(border, 1));
    p.drawPath(card);
    // Resets to no pen, the state paintMain keeps for its fills.
    p.setPen(Qt::NoPen);
}

void paintPanelTexture(QPainter& p, const QRectF& r, const Palette& pal) {
    // Faint diagonal light across the panel.
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(255, 255, 255, 26));
    g.setColorAt(0.45, QColor(255, 255, 255, 0));
    // Fades from a white tint at the top-left through clear at 45% to a faint accentB at the
    // bottom-right.
    g.setColorAt(1, withAlpha(pal.accentB, 30));
    p.fillRect(r, g);
}

void paintTitleAccent(QPainter& p, const SkinSpec& s, double x, double y, double h) {
    QLinearGradient g(0, y, 0, y + h);
    g.setColorAt(0, s.pal.accentA);
    g.setColorAt(1, s.pal.accentB);
    // A 4-pixel bar with radius 2, shaded from accentA at the top to accentB at the bottom.
    p.fillPath(roundedRect(QRectF(x, y, 4, h), 2), g);
}

QImage paintMain(const SkinSpec& s, int scale) {
    const Palette& pal = s.pal;
    const Bands b = bandsFor(s);
    const double w = s.size.width();
    const double h = s.size.height();
    // Drawn in the window's own coordinates at any scale; the soft shadows are made at the
    // normal size and enlarged.
    QImage img = newTransparent(s.size * scale);
    // With the device pixel ratio set, every drawing call below uses window units, so the same
    // numbers fill the 2x image at double density.
    img.setDevicePixelRatio(scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    p.fillRect(QRectF(0, 0, w, h), vertical(0, h, pal.bodyTop, pal.bodyBottom));
    // The card under the page reaches the same margin from the right edge as the
    // left panel keeps from the left edge; the page itself is drawn inside it.
    const double margin = s.style == Style::Wide ? 14.5 : 6.5;
    // Half-pixel edges put the card's one-pixel border on pixel centres so it stays sharp.
    QRectF pageCard = QRectF(s.page).adjusted(-2.5, -2.5, 2.5, 2.5);
    if (s.style != Style::Dark)
        pageCard.setRight(std::max(pageCard.right(), w - margin));

    switch (s.style) {
    case Style::Cards: {
        paintHeader(p, s, b.headerBottom, true);
        // Title band: a calm, light strip with a short accent bar before the title.
        paintTitleAccent(p, s, 12, s.title.y() + 3, 18);
        // Spans x 6.5 to 189.5 and y 71.5 to 501.5, between the header and footer bands of this
        // style.
        const QRectF panel(6.5, 71.5, 183, 430);
        paintCard(p, panel, 8, pal.panelTop, pal.panelBottom, mix(pal.panelTop, Qt::black, 0.3),
                  s.size, 70);
        // The clip keeps the texture inside the panel's rounded corners.
        p.save();
        p.setClipPath(roundedRect(panel, 8));
        paintPanelTexture(p, panel, pal);
        p.restore();
        paintCard(p, pageCard, 5, Qt::white, Qt::white, pal.cardBorder, s.size, 45);
        paintFooter(p, s, b.footerTop);
        break;
    }
    case Style::Wide: {
        paintHeader(p, s, b.headerBottom, false);
        // Fills the full height between the bands and is panelWidth wide, 230 for the wide skin.
        const QRectF panel(0, b.headerBottom, s.panelWidth, b.footerTop - b.headerBottom);
        p.fillRect(panel, vertical(panel.top(), panel.bottom(), pal.panelTop, pal.panelBottom));
        paintPanelTexture(p, panel, pal);
        // A bright edge between panel and content.
        QLinearGradient edge(0, panel.top(), 0, panel.bottom());
        edge.setColorAt(0, pal.accentA);
        edge.setColorAt(1, pal.accentB);
        // A 2-pixel strip along the panel's right edge, inside the panel.
        p.fillRect(QRectF(panel.right() - 2, panel.top(), 2, panel.height()), edge);
        // Header shading continues into the panel top as a thin shadow.
        p.fillRect(
            QRectF(0, b.headerBottom, w, 3),
            vertical(b.headerBottom, b.headerBottom + 3, QColor(0, 0, 0, 50), QColor(0, 0, 0, 0)));
        paintTitleAccent(p, s, s.title.x() - 10, s.title.y() + 3, 18);
        paintCard(p, pageCard, 5, Qt::white, Qt::white, pal.cardBorder, s.size, 45);
        paintFooter(p, s, b.footerTop);
        break;
    }
    case Style::Classic: {
        paintHeader(p, s, b.headerBottom, false);
        // A warm stripe under the header, with a darker rule below it.
        QLinearGradient stripe(0, 0, w, 0);
        stripe.setColorAt(0, pal.accentB);
        stripe.setColorAt(0.5, pal.accentA);
        stripe.setColorAt(1, pal.accentB);
        p.fillRect(QRectF(0, b.headerBottom, w, 3), stripe);
        p.fillRect(QRectF(0, b.headerBottom + 3, w, 1), QColor(0x8A, 0x4A, 0x1C, 120));
        // Left panel: an inset, bevelled well.
        const QRectF panel(6.5, 71.5, 184, 430);
        p.fillPath(roundedRect(panel, 4),
                   vertical(panel.top(), panel.bottom(), pal.panelTop, pal.panelBottom));
        p.save();
        p.setClipPath(roundedRect(panel, 4));
        paintPanelTexture(p, panel, pal);
        p.restore();
        p.setPen(QPen(QColor(0x1A, 0x17, 0x14), 1));
        p.drawPath(roundedRect(panel, 4));
        p.setPen(QPen(QColor(255, 255, 255, 30), 1));
        p.drawPath(roundedRect(panel.adjusted(1, 1, -1, -1), 3));
        // A bright line one row below the panel gives the bevel its lower lip.
        p.setPen(QPen(QColor(255, 255, 255, 200), 1));
        p.drawLine(QPointF(panel.left() + 3, panel.bottom() + 1),
                   QPointF(panel.right() - 3, panel.bottom() + 1));
        p.setPen(Qt::NoPen);
        // Title underline: a short warm rule.
        QLinearGradient rule(12, 0, w - 12, 0);
        rule.setColorAt(0, pal.accentB);
        rule.setColorAt(0.45, withAlpha(pal.accentA, 120));
        rule.setColorAt(1, withAlpha(pal.accentA, 0));
        // The rule sits at y 65.5, between the header stripe and the page, and fades out to the
        // right.
        p.fillRect(QRectF(12, 65.5, w - 24, 1.5), rule);
        paintCard(p, pageCard, 3, Qt::white, Qt::white, pal.cardBorder, s.size, 35);
        paintFooter(p, s, b.footerTop);
        // Classic touch: a thin warm line along the footer top.
        p.fillRect(QRectF(0, b.footerTop + 2, w, 1), withAlpha(pal.accentB, 90));
        break;
    }
    case Style::Dark: {
        p.fillRect(QRectF(0, 0, w, h), vertical(0, h, pal.bodyTop, pal.bodyBottom));
        paintHeader(p, s, b.headerBottom, false);
        p.fillRect(QRectF(0, b.headerBottom, w, 1), QColor(255, 255, 255, 16));
        // Starts one row below the white hairline drawn on the line above.
        const QRectF panel(0, b.headerBottom + 1, 195, b.footerTop - b.headerBottom - 1);
        p.fillRect(panel, vertical(panel.top(), panel.bottom(), pal.panelTop, pal.panelBottom));
        paintPanelTexture(p, panel, pal);
        // The light sheet carries the title (drawn dark by the window) and the page.
        const QRectF sheet(197.5, 46.5, 564, 458);
        const QImage sh =
            shadowOf(roundedRect(sheet.translated(0, 2), 8), s.size, QColor(0, 0, 0, 150), 10);
        p.drawImage(0, 0, sh);
        p.fillPath(roundedRect(sheet, 8),
                   vertical(sheet.top(), sheet.bottom(), QColor(0xEE, 0xF2, 0xF6),
                            QColor(0xE2, 0xE7, 0xED)));
        // Zero shadow alpha: the page card sits flat on the light sheet.
        paintCard(p, pageCard, 4, Qt::white, Qt::white, QColor(0xC4, 0xCD, 0xD8), s.size, 0);
        paintTitleAccent(p, s, s.title.x() - 9, s.title.y() + 2, 16);
        paintFooter(p, s, b.footerTop);
        // Quiet outlines where the transparent buttons sit, so they read as buttons.
        p.setPen(QPen(QColor(255, 255, 255, 38), 1));
        p.setBrush(QColor(255, 255, 255, 10));
        // The outlines are painted into the background itself, since Dark bottom buttons show no
        // image; verifyBlend is skipped for this style.
        for (int x : s.bottomX)
            p.drawRoundedRect(QRectF(x + 0.5, s.bottomY + 0.5, kBottomButton.width() - 1,
                                     kBottomButton.height() - 1),
                              6, 6);
        p.setBrush(Qt::NoBrush);
        p.setPen(Qt::NoPen);
        break;
    }
    }

    // Window edge: a dark rule with a faint inner highlight.
    const QRectF edge = QRectF(0, 0, w, h).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor(0, 0, 0, s.style == Style::Dark ? 200 : 120), 1));
    p.drawPath(roundedRect(edge, s.cornerRadius - 0.5));
    p.setPen(QPen(QColor(255, 255, 255, 24), 1));
    p.drawPath(roundedRect(edge.adjusted(1, 1, -1, -1), s.cornerRadius - 1.5));
    p.end();
    // applyOutline gets the corner radius and scale; verifyMain later checks its result pixel by
    // pixel against insideOutline.
    return applyOutline(img, s.cornerRadius, scale);
}

// The skin's pixels under a button, taken from the skin picture drawn at the same scale, so
// that the button blends into the window's background pixel for pixel.
QImage backgroundAt(const QImage& main, const QRect& r, int scale) {
    // Copies the pixels under rectangle r, scaled. Example: r at (696,4), scale 2, copies from
    // (1392,8), twice the width and height.
    QImage bg = main.copy(QRect(r.topLeft() * scale, r.size() * scale))
                    .convertToFormat(QImage::Format_RGB32);
    // The ratio lets the button drawing use window units, as paintMain does.
    bg.setDevicePixelRatio(scale);
    return bg;
}

std::array<QImage, 3> frameButton(const QImage& main, QPoint pos, bool close, const Palette& pal,
                                  int scale) {
    std::array<QImage, 3> out;
    const QImage bg = backgroundAt(main, QRect(pos, kFrameButton), scale);
    for (int state = 0; state < 3; ++state) {
        // Each state starts from a fresh copy of the background, so nothing from an earlier state
        // shows through.
        QImage img = bg;
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF plate(2, 2, 20, 20);
        // State 0 has no plate; states 1 and 2 fill one, red for close and a white or accentB tint
        // for min.
        if (state > 0) {
            QColor fill;
            if (close)
                fill = state == 1 ? QColor(0xE0, 0x4A, 0x4F) : QColor(0xB5, 0x33, 0x39);
            else
                fill = state == 1 ? withAlpha(Qt::white, 46) : withAlpha(pal.accentB, 120);
            p.fillPath(roundedRect(plate, 5), fill);
        }
        QColor ink = state == 0 ? QColor(255, 255, 255, 205) : QColor(255, 255, 255);
        p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap));
        const double d = state == 2 ? 0.5 : 0.0; // pressed glyph sinks a little
        if (close) {
            p.drawLine(QPointF(8 + d, 8 + d), QPointF(16 + d, 16 + d));
            p.drawLine(QPointF(16 + d, 8 + d), QPointF(8 + d, 16 + d));
        } else {
            // The min glyph is a single horizontal stroke.
            p.drawLine(QPointF(7.5 + d, 15.5 + d), QPointF(16.5 + d, 15.5 + d));
        }
        p.end();
        out[size_t(state)] = img;
    }
    return out;
}

std::array<QImage, 4> bottomButtons(const QImage& main, const SkinSpec& s, int scale) {
    const Palette& pal = s.pal;
    std::array<QImage, 4> out;
    // Background is taken only under the first bottom position. paintFooter keeps the band's
    // gradient vertical so the pixels match at every x in bottomX, which writeSkin checks.
    const QImage bg =
        backgroundAt(main, QRect(QPoint(s.bottomX[0], s.bottomY), kBottomButton), scale);
    // Body 89x28 at a half-pixel offset. With the drop below, it ends at y 29.5, inside the
    // 30-pixel image.
    const QRectF body(0.5, 0.5, 89, 28);
    for (int state = 0; state < 4; ++state) {
        QImage img = bg;
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QColor top = pal.buttonTop, bottom = pal.buttonBottom, border = pal.buttonBorder;
        bool highlight = true;
        switch (state) {
        case 1:
            top = pal.hoverTop;
            bottom = pal.hoverBottom;
            border = pal.hoverBorder;
            break;
        case 2:
            top = pal.pressTop;
            bottom = pal.pressBottom;
            border = mix(pal.hoverBorder, Qt::black, 0.35);
            highlight = false;
            break;
        case 3:
            // State 3 mixes each colour toward the footer's top colour, so the button sinks toward
            // the band around it.
            top = mix(pal.buttonTop, pal.footerTop, 0.22);
            bottom = mix(pal.buttonBottom, pal.footerTop, 0.28);
            border = mix(pal.buttonBorder, pal.footerTop, 0.5);
            highlight = false;
            break;
        default:
            break;
        }
        // A one-pixel drop under the button, inside the 30-pixel image.
        if (state != 2)
            p.fillPath(roundedRect(body.translated(0, 1), 6), QColor(0, 0, 0, 60));
        // When pressed there is no drop, and the face moves down half a pixel in its place.
        const QRectF face = state == 2 ? body.translated(0, 0.5) : body;
        p.fillPath(roundedRect(face, 6), vertical(face.top(), face.bottom(), top, bottom));
        if (highlight) {
            p.setPen(QPen(QColor(255, 255, 255, 150), 1));
            p.drawLine(QPointF(face.left() + 5, face.top() + 1),
                       QPointF(face.right() - 5, face.top() + 1));
        }
        if (state == 1) {
            // A thin accent glow inside the edge on mouse over.
            p.setPen(QPen(withAlpha(pal.hoverBorder, 90), 2));
            p.drawPath(roundedRect(face.adjusted(1.5, 1.5, -1.5, -1.5), 5));
        }
        p.setPen(QPen(border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(roundedRect(face, 6));
        p.end();
        out[size_t(state)] = img;
    }
    return out;
}

QImage renderLeftLogo(const SkinSpec& s, int scale) {
    // The width follows the skin's panel: 195-24 = 171 for default, 230-24 = 206 for wide. The
    // height is fixed at 400.
    const int w = s.panelWidth - 24;
    const int h = 400;
    const Palette& pal = s.pal;
    QImage img = newTransparent(QSize(w, h) * scale);
    img.setDevicePixelRatio(scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = pal.illustration;
    const double cx = w / 2.0;

    // A film strip leaning across the upper part.
    p.save();
    p.translate(cx + 4, 140);
    // All strip coordinates below are around this rotated origin, not the image.
    p.rotate(-9);
    const QRectF strip(-42, -130, 84, 230);
    p.fillPath(roundedRect(strip, 6), withAlpha(ink, 26));
    p.setPen(QPen(withAlpha(ink, 70), 1.2));
    p.drawPath(roundedRect(strip, 6));
    p.setPen(Qt::NoPen);
    // Twelve holes each side, 19 apart: the last starts at top+8+11*19 = 217 and ends at 226,
    // inside the 230-high strip.
    for (int i = 0; i < 12; ++i) {
        const double y = strip.top() + 8 + i * 19;
        for (double x : {strip.left() + 5.0, strip.right() - 12.0})
            p.fillPath(roundedRect(QRectF(x, y, 7, 9), 2), withAlpha(ink, 60));
    }
    for (int i = 0; i < 3; ++i) {
        const QRectF frame(strip.left() + 19, strip.top() + 12 + i * 72, 46, 62);
        QLinearGradient g(frame.topLeft(), frame.bottomRight());
        g.setColorAt(0, withAlpha(pal.accentA, 90));
        g.setColorAt(1, withAlpha(pal.accentB, 70));
        p.fillPath(roundedRect(frame, 3), g);
        p.setPen(QPen(withAlpha(ink, 80), 1));
        p.drawPath(roundedRect(frame, 3));
        p.setPen(Qt::NoPen);
    }
    // Play mark on the middle frame.
    QPainterPath play;
    // In strip coordinates: the middle frame spans y -46 to 16 and x -23 to 23, so the triangle
    // (-26..-4, -7..11) lies inside it.
    play.moveTo(-7, -26);
    play.lineTo(11, -15);
    play.lineTo(-7, -4);
    play.closeSubpath();
    p.fillPath(play, withAlpha(ink, 150));
    p.restore();

    // A slim quill sweeping up from the lower left, its barbs drawn inside
    // the vane on both sides of the shaft.
    p.save();
    const QRectF qr(cx - 62, 160, 132, 176);
    const QPainterPath feather = featherPath(qr);
    p.fillPath(feather, withAlpha(ink, 30));
    QPainterPath shaft;
    shaft.moveTo(qr.left() - 3, qr.bottom() + 8);
    shaft.cubicTo(QPointF(qr.left() + qr.width() * 0.28, qr.top() + qr.height() * 0.64),
                  QPointF(qr.left() + qr.width() * 0.55, qr.top() + qr.height() * 0.30),
                  QPointF(qr.left() + qr.width() * 0.90, qr.top() + qr.height() * 0.08));
    // The barbs are drawn 60 long and left to this clip, which trims each one at the vane's edge.
    p.setClipPath(feather);
    p.setPen(QPen(withAlpha(ink, 48), 1));
    for (int i = 0; i < 34; ++i) {
        // Runs t from 0.16 to 0.16+33*0.024 = 0.952 along the shaft.
        const double t = 0.16 + i * 0.024;
        const QPointF pt = shaft.pointAtPercent(t);
        // Qt gives the angle in degrees, counter-clockwise, while y grows downward, hence the
        // negated sine below. Side ±0.75 rad puts barbs about 43 degrees off the shaft.
        const double ang = shaft.angleAtPercent(t) * M_PI / 180.0;
        for (double side : {0.75, -0.75}) {
            const QPointF dir(std::cos(ang + side), -std::sin(ang + side));
            p.drawLine(pt, pt + dir * 60);
        }
    }
    p.setClipping(false);
    p.setPen(QPen(withAlpha(ink, 110), 1.2));
    p.drawPath(feather);
    p.setPen(QPen(withAlpha(ink, 160), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(shaft);
    p.restore();

    // Waveform along the bottom.
    drawWaveBars(p, QRectF(10, 338, w - 20, 44), withAlpha(ink, 70), 21, 0.4);
    // A few sparkles.
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(ink, 110));
    // Positions are fractions of the image's width and height, so they follow the panel width of
    // each skin.
    for (auto [fx, fy, r] : {std::tuple{0.14, 0.08, 1.8},
                             {0.86, 0.22, 1.4},
                             {0.10, 0.52, 1.2},
                             {0.90, 0.66, 2.0},
                             {0.78, 0.04, 1.1}})
        p.drawEllipse(QPointF(fx * w, fy * h), r, r);
    p.end();
    return img;
}

QImage renderDownloadPicture(const Palette& pal, int scale) {
    // Fixed 220x150 in window units at either scale.
    QImage img = newTransparent(QSize(220, 150) * scale);
    img.setDevicePixelRatio(scale);
    {
        // Shadows first, then the shapes.
        QPainterPath shapes;
        shapes.addRoundedRect(QRectF(24, 58, 150, 84), 9, 9);
        shapes.addPath(cloudPath(QRectF(112, 8, 96, 58)));
        // This painter lives in its own block so it ends before the main painter opens on the same
        // image; a QImage takes one active painter at a time.
        QPainter p(&img);
        p.drawImage(0, 0,
                    shadowOf(shapes.translated(0, 3), QSize(220, 150), QColor(15, 30, 50, 70), 8));
    }
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    drawFilmFrame(p, QRectF(24, 58, 150, 84), pal.art3, pal.art1, pal.art2, true);
    drawCloud(p, QRectF(112, 8, 96, 58), mix(pal.art2, Qt::white, 0.35), pal.art2);
    // Arrow from the cloud down into the frame.
    QPainterPath arrow = arrowPath(QPointF(160, 34), QPointF(160, 96), 10, 26, 16);
    // A darker copy one pixel lower serves as the arrow's drop shadow.
    p.fillPath(arrow.translated(0, 1), QColor(0, 0, 0, 40));
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(pal.art1);
    p.drawPath(arrow);
    p.end();
    return img;
}

QImage renderConvertPicture(const Palette& pal, int scale) {
    QImage img = newTransparent(QSize(220, 150) * scale);
    img.setDevicePixelRatio(scale);
    const QRectF film(6, 36, 104, 76);
    const QRectF disc(140, 30, 74, 74);
    const QRectF phone(118, 78, 42, 68);
    {
        QPainterPath shapes;
        shapes.addRoundedRect(film, 8, 8);
        shapes.addEllipse(disc);
        // The phone's shadow is narrowed by 8 on each side.
        shapes.addRoundedRect(phone.adjusted(8, 0, -8, 0), 6, 6);
        QPainter p(&img);
        p.drawImage(0, 0,
                    shadowOf(shapes.translated(0, 3), QSize(220, 150), QColor(15, 30, 50, 70), 8));
    }
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    drawFilmFrame(p, film, pal.art3, pal.art1, pal.art2, true);
    // Curved arrow from the film towards the music disc.
    QPainterPath curve;
    curve.moveTo(84, 30);
    curve.cubicTo(QPointF(100, 6), QPointF(130, 4), QPointF(144, 22));
    p.setPen(QPen(pal.art2, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(curve);
    p.setPen(Qt::NoPen);
    p.fillPath(arrowPath(QPointF(140, 16), QPointF(152, 34), 0, 20, 16), pal.art2);
    // Music disc with a note.
    QRadialGradient rg(disc.center() - QPointF(12, 14), disc.width() * 0.75);
    rg.setColorAt(0, mix(pal.art1, Qt::white, 0.25));
    rg.setColorAt(1, pal.art1);
    p.setBrush(rg);
    p.drawEllipse(disc);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 60), 1));
    p.drawEllipse(disc.adjusted(7, 7, -7, -7));
    p.setPen(Qt::NoPen);
    drawNote(p, QRectF(disc.center().x() - 18, disc.center().y() - 17, 36, 34), Qt::white);
    // A small device in front of the disc.
    drawDevice(p, phone, Device::SlabPhone, pal.art3, mix(pal.art2, Qt::white, 0.2));
    p.end();
    return img;
}

} // namespace

// Four skins in a fixed order: default, wide, classic, dark. Each brace list fills SkinSpec's
// members by position, so the values must follow its declared order.
std::vector<SkinSpec> allSkins() {
    std::vector<SkinSpec> s;
    s.push_back({"default",
                 Style::Cards,
                 {772, 547},
                 true,
                 {696, 4},
                 {728, 4},
                 510,
                 {40, 138, 426, 522, 672},
                 QRect(203, 74, 550, 425),
                 {24, 43},
                 true,
                 {12, 6},
                 {12, 80},
                 195,
                 10,
                 brandPalette()});
    s.push_back({"wide",
                 Style::Wide,
                 {830, 610},
                 true,
                 {766, 3},
                 {794, 3},
                 566,
                 {25, 120, 400, 495, 730},
                 QRect(240, 110, 550, 425),
                 {252, 70},
                 true,
                 {12, 6},
                 {12, 116},
                 230,
                 10,
                 brandPalette()});
    s.push_back({"classic",
                 Style::Classic,
                 {772, 547},
                 true,
                 {696, 6},
                 {728, 4},
                 513,
                 {40, 138, 426, 522, 672},
                 QRect(198, 74, 550, 425),
                 {24, 43},
                 true,
                 {12, 6},
                 {12, 80},
                 195,
                 7,
                 classicPalette()});
    s.push_back({"dark",
                 Style::Dark,
                 {772, 547},
                 false,
                 {696, 4},
                 {728, 4},
                 515,
                 {10, 120, 350, 460, 665},
                 QRect(203, 74, 550, 425),
                 {215, 55},
                 false,
                 {12, 6},
                 {12, 80},
                 195,
                 10,
                 darkPalette()});
    return s;
}

QImage renderTopLogo(const Palette& pal, bool onDark, int scale) {
    QImage img = newTransparent(QSize(300, 32) * scale);
    img.setDevicePixelRatio(scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    drawMark(p, QRectF(2, 2, 28, 28), pal.accentA, pal.accentB, false);
    const QFont f = sansFont(21, true);
    p.setFont(f);
    const QRectF textBox(38, 0, 260, 31);
    // On a dark band, a faint copy one pixel lower is drawn first as a text shadow.
    if (onDark) {
        p.setPen(QColor(0, 0, 0, 70));
        p.drawText(textBox.translated(0, 1), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Quillet"));
    }
    p.setPen(pal.logoText);
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Quillet"));
    p.end();
    return img;
}

SkinImages renderSkin(const SkinSpec& s, int scale) {
    // At twice the pixels the logos and the mode pictures keep the soft shadows drawn at the
    // normal size, enlarged.
    SkinImages out;
    // The background is painted first: frameButton and bottomButtons copy their pixels from it.
    out.main = paintMain(s, scale);
    out.topLogo = renderTopLogo(s.pal, true, scale);
    out.leftLogo = renderLeftLogo(s, scale);
    out.download = renderDownloadPicture(s.pal, scale);
    out.convert = renderConvertPicture(s.pal, scale);
    out.min = frameButton(out.main, s.buttonMin, false, s.pal, scale);
    out.close = frameButton(out.main, s.buttonClose, true, s.pal, scale);
    out.bottom = bottomButtons(out.main, s, scale);
    return out;
}

} // namespace artgen
