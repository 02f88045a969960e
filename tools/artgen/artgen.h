// Shared declarations of the artwork generator.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPoint>
#include <QRect>
#include <QString>
#include <array>
#include <vector>

class QPainter;

namespace artgen {

// Colours of one skin. The mode pictures and the logos take their colours from
// here too, so each skin folder is coherent on its own.
struct Palette {
    QColor headerTop, headerBottom; // top band, vertical gradient
    QColor headerGlow;              // soft light on the right of the top band
    QColor accentA, accentB;        // brand gradient (mark badge, highlights)
    QColor bodyTop, bodyBottom;     // light background around the page card
    QColor panelTop, panelBottom;   // left panel
    QColor footerTop, footerBottom; // bottom band, vertical gradient only
    QColor hairline;                // thin lines on light surfaces
    QColor cardBorder;              // border of the page card
    QColor logoText;                // product name in the top logo
    QColor illustration;            // strokes of the left illustration
    QColor buttonTop, buttonBottom, buttonBorder;
    QColor hoverBorder, hoverTop, hoverBottom;
    QColor pressTop, pressBottom;
    QColor art1, art2, art3; // mode pictures
};

enum class Style { Cards, Wide, Classic, Dark };

// One skin layout: where the window puts its controls (left, top in pixels).
struct SkinSpec {
    QString folder;
    Style style;
    QSize size;
    bool frameButtons;
    QPoint buttonMin, buttonClose;
    int bottomY;
    std::array<int, 5> bottomX; // Help, Log, Back, Next, Exit
    QRect page;
    QPoint title;
    bool titleBold;
    QPoint topLogo, leftLogo;
    int panelWidth;
    int cornerRadius;
    Palette pal;
};

std::vector<SkinSpec> allSkins();

// --- canvas.cpp: image helpers -----------------------------------------
inline constexpr QRgb kMagenta = 0xFFFF00FF;
inline constexpr QSize kFrameButton{24, 24};
inline constexpr QSize kBottomButton{90, 30};

QImage newTransparent(QSize size);
// Whether the pixel lies inside the window outline: a rounded rectangle with a
// hard (aliased) edge, tested at the pixel centre.
bool insideOutline(QSize size, int radius, int x, int y);
// Makes the final skin image: magenta outside the outline, opaque inside, and
// no magenta inside (it would punch a hole into the window). A picture drawn at scale 2
// gets the normal outline enlarged.
QImage applyOutline(const QImage& painted, int radius, int scale = 1);
// 24-bit bottom-up BMP, written by hand so the depth never depends on Qt.
bool writeBmp24(const QImage& image, const QString& path);
// A soft drop shadow of a shape: the shape filled, box-blurred three times.
QImage shadowOf(const QPainterPath& shape, QSize canvas, QColor color, int radius);
void blurAlpha(QImage& image, int radius);
QColor mix(const QColor& a, const QColor& b, double t);
QColor withAlpha(const QColor& c, int alpha);
QFont sansFont(double pixelSize, bool bold);

// --- glyphs.cpp: drawings shared by several pictures ---------------------
// The product mark: a badge with a quill whose vane carries a play window.
void drawMark(QPainter& p, const QRectF& r, const QColor& a, const QColor& b, bool small);
QPainterPath featherPath(const QRectF& r);
QPainterPath quillPath(const QRectF& r);
void drawFilmFrame(QPainter& p, const QRectF& r, const QColor& body, const QColor& screenA,
                   const QColor& screenB, bool playMark);
void drawCloud(QPainter& p, const QRectF& r, const QColor& top, const QColor& bottom);
QPainterPath cloudPath(const QRectF& r);
void drawNote(QPainter& p, const QRectF& r, const QColor& color);
void drawWaveBars(QPainter& p, const QRectF& r, const QColor& color, int bars, double phase);
QPainterPath arrowPath(QPointF from, QPointF to, double width, double headWidth, double headLength);

enum class Device {
    Player,
    Phone,
    SetTopBox,
    Handheld,
    KeyboardPhone,
    FeaturePhone,
    Tablet,
    SlabPhone
};
void drawDevice(QPainter& p, const QRectF& r, Device d, const QColor& ink, const QColor& screen);

// --- skins.cpp ------------------------------------------------------------
// One skin's pictures at one scale; scale 2 draws them with twice the pixels (the "@2x"
// files) for screens scaled to 200 %, with the window's outline of the normal main.bmp.
struct SkinImages {
    QImage main;                      // final, with magenta outside
    QImage topLogo, leftLogo;         // transparent
    QImage download, convert;         // transparent mode pictures
    std::array<QImage, 3> min, close; // normal, over, pressed
    std::array<QImage, 4> bottom;     // normal, over, pressed, disabled
};
SkinImages renderSkin(const SkinSpec& s, int scale);
QImage renderTopLogo(const Palette& pal, bool onDark, int scale = 1);

// --- formats.cpp ----------------------------------------------------------
struct ButtonImage {
    QString name; // file name without the state suffix
    std::array<QImage, 3> states;
};
// scale 2 draws the same buttons at twice the pixels (device pixel ratio 2), for screens
// at 200 %; they are written beside the others with "@2x" before the extension.
std::vector<ButtonImage> renderFormatButtons(int scale = 1);

// --- icon.cpp -------------------------------------------------------------
QImage renderIcon(int size);
bool writeIco(const std::vector<QImage>& images, const QString& path);

// --- sounds.cpp -----------------------------------------------------------
std::vector<double> renderDoneChime();
std::vector<double> renderFailTone();
bool writeWav16Mono(const std::vector<double>& samples, const QString& path);
constexpr int kSampleRate = 44100;

// --- preview.cpp ----------------------------------------------------------
QImage renderSkinPreview(const SkinSpec& s, const SkinImages& img);
QImage renderButtonsPreview(const std::vector<ButtonImage>& buttons);

} // namespace artgen
