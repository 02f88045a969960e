// Contact sheets: each skin composed the way the window will show it, and the
// format buttons of the output page, for looking at the artwork as a whole.
#include "artgen.h"

#include <QLinearGradient>
#include <QPainter>

namespace artgen {

namespace {

// The skin with its magenta turned transparent, as the window's mask does.
QImage masked(const QImage& main) {
    // Only pixels exactly equal to kMagenta become fully transparent (0); everything else keeps
    // its colour. The ARGB32 conversion makes each scanline an array of QRgb.
    QImage out = main.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if (line[x] == kMagenta)
                line[x] = 0;
    }
    return out;
}

// The sheet image is never filled otherwise, so this diagonal gradient must cover all of it before
// anything else is drawn.
void desktop(QPainter& p, QSize size) {
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(0x6B, 0x78, 0x88));
    g.setColorAt(1, QColor(0x3A, 0x44, 0x50));
    p.fillRect(QRect(QPoint(0, 0), size), g);
}

} // namespace

QImage renderSkinPreview(const SkinSpec& s, const SkinImages& img) {
    const int margin = 24;
    // The window plus a 24-pixel margin on every side, with 80 more rows below it for the strip of
    // button states.
    const QSize size(s.size.width() + 2 * margin, s.size.height() + 2 * margin + 80);
    QImage sheet(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    desktop(p, size);
    // From here on, coordinates are the window's own, so the skin's rectangles and points draw
    // where the window puts them.
    p.translate(margin, margin);
    p.drawImage(0, 0, masked(img.main));

    // The page area is a light surface of the window's own.
    p.fillRect(s.page, Qt::white);
    p.drawImage(s.topLogo, img.topLogo);
    p.drawImage(s.leftLogo, img.leftLogo);

    p.setPen(QColor(0x1D, 0x2A, 0x3A));
    p.setFont(sansFont(15, s.titleBold)); // the window uses 11 pt
    p.drawText(QRect(s.title, QSize(520, 26)), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("Welcome to Quillet"));

    // The mode page: two pictures with their choices below.
    const QPoint d = s.page.topLeft() + QPoint(40, 110);
    const QPoint c = s.page.topLeft() + QPoint(290, 110);
    p.drawImage(d, img.download);
    p.drawImage(c, img.convert);
    p.setFont(sansFont(13, false));
    p.setPen(QColor(0x2A, 0x36, 0x46));
    p.drawText(QRect(d + QPoint(0, 160), QSize(220, 20)), Qt::AlignHCenter,
               QStringLiteral("\u25C9  Download videos"));
    p.drawText(QRect(c + QPoint(0, 160), QSize(220, 20)), Qt::AlignHCenter,
               QStringLiteral("\u25CB  Convert files"));
    p.setPen(QColor(0x55, 0x62, 0x72));
    p.setFont(sansFont(12, false));
    p.drawText(QRect(s.page.topLeft() + QPoint(40, 30), QSize(470, 40)),
               Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("Choose what you would like Quillet to do."));

    if (s.frameButtons) {
        p.drawImage(s.buttonMin, img.min[0]);
        p.drawImage(s.buttonClose, img.close[1]);
    }
    const char* captions[] = {"Help", "Log", "< Back", "Next >", "Exit"};
    // Paired with the captions: Help and Log use image 0, Back image 3 with a paler caption, Next
    // image 1, and Exit image 2 with its text moved one pixel down.
    const int states[] = {0, 0, 3, 1, 2};
    p.setFont(sansFont(12, false));
    for (int i = 0; i < 5; ++i) {
        const QRect r(QPoint(s.bottomX[size_t(i)], s.bottomY), kBottomButton);
        // The Dark skin draws no button image; only the caption shows over the outlines painted
        // into its background.
        if (s.style == Style::Dark) {
            p.setPen(states[i] == 3 ? QColor(255, 255, 255, 110) : QColor(Qt::white));
        } else {
            p.drawImage(r.topLeft(), img.bottom[size_t(states[i])]);
            p.setPen(states[i] == 3 ? QColor(0x8A, 0x94, 0xA0) : QColor(0x14, 0x1C, 0x26));
        }
        p.drawText(r.translated(0, states[i] == 2 ? 1 : 0), Qt::AlignCenter,
                   QString::fromLatin1(captions[i]));
    }

    // Every button state in a row under the window.
    int x = 0;
    // Below the window inside the 80 spare rows. Four bottom images 100 apart come first, then the
    // frame buttons at 40-pixel steps with an extra 10-pixel gap between the two sets.
    const int y = s.size.height() + 30;
    p.setFont(sansFont(11, false));
    for (int i = 0; i < 4; ++i, x += 100) {
        p.drawImage(x, y, img.bottom[size_t(i)]);
        p.setPen(Qt::white);
        p.drawText(QRect(x, y + 34, 90, 16), Qt::AlignHCenter,
                   QStringLiteral("bottom_%1").arg(i + 1));
    }
    for (int i = 0; i < 3; ++i, x += 40)
        p.drawImage(x, y + 3, img.min[size_t(i)]);
    x += 10;
    for (int i = 0; i < 3; ++i, x += 40)
        p.drawImage(x, y + 3, img.close[size_t(i)]);
    p.end();
    return sheet;
}

QImage renderButtonsPreview(const std::vector<ButtonImage>& buttons) {
    // Class buttons in one row per state, then the formats in rows of nine.
    const QSize size(3 * 130 + 40 + 9 * 92 + 20, 3 * 3 * 74 + 40);
    QImage sheet(size, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0xFB, 0xFC, 0xFD));
    QPainter p(&sheet);
    int cx = 20;
    for (const ButtonImage& b : buttons) {
        // Buttons named class_ go in their own columns, one image per state stacked 46 pixels
        // apart, each column 130 wide.
        if (!b.name.startsWith(QLatin1String("class_")))
            continue;
        for (int s = 0; s < 3; ++s)
            p.drawImage(cx, 20 + s * 46, b.states[size_t(s)]);
        cx += 130;
    }
    int i = 0;
    for (const ButtonImage& b : buttons) {
        if (b.name.startsWith(QLatin1String("class_")))
            continue;
        for (int s = 0; s < 3; ++s) {
            // Each group of nine formats takes three rows, one per state. Example: format i=10,
            // state 1 gives row (10/9)*3+1 = 4, drawn at x 430+92 = 522, y 20+4*74 = 316.
            const int row = (i / 9) * 3 + s;
            p.drawImage(430 + (i % 9) * 92, 20 + row * 74, b.states[size_t(s)]);
        }
        ++i;
    }
    p.end();
    return sheet;
}

} // namespace artgen
