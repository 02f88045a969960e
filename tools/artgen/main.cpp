// artgen: draws Quillet's artwork and writes it into the source tree.
//
//   artgen <source-root> [--preview <folder>]
//
// Writes assets/skins/<skin>/, assets/buttons/, assets/icon.ico and
// assets/sounds/, then reads the skins and the icon back and checks them:
// the window mask and the blending of the button images depend on exact pixels.
#include "artgen.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <cstdio>

using namespace artgen;

namespace {

// Counts every problem passed to fail. main exits with status 1 at the end if it is nonzero, so
// one bad file still lets every other asset be written and checked.
int g_errors = 0;

// Only reports and counts, then returns normally. Each caller decides whether to stop its own
// check or carry on.
void fail(const QString& what) {
    std::fprintf(stderr, "artgen: %s\n", qPrintable(what));
    ++g_errors;
}

// A failed save is counted, never thrown. The run goes on and the exit status reflects it.
void savePng(const QImage& img, const QString& path) {
    if (!img.save(path, "PNG"))
        fail(QStringLiteral("cannot write %1").arg(path));
}

// Skin backgrounds at scale 1 and all button images go through writeBmp24; readBmp later insists
// on a 24-bit depth field in what it wrote.
void saveBmp(const QImage& img, const QString& path) {
    if (!writeBmp24(img, path))
        fail(QStringLiteral("cannot write %1").arg(path));
}

// Reads a BMP back from disk and checks its depth field and size.
QImage readBmp(const QString& path, QSize expected) {
    // If the file cannot be opened, a null image is returned after the report. verifyMain then
    // also fails it on size, since a null image is 0x0.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read back %1").arg(path));
        return {};
    }
    // The first 30 bytes hold the "BM" signature and the bits-per-pixel field. Offset 28 is the
    // 14-byte file header plus 14 bytes into the 40-byte info header.
    const QByteArray head = f.read(30);
    // A bad header is reported, but the image is still decoded and size-checked, so one file can
    // produce two reports.
    if (head.size() < 30 || head[0] != 'B' || head[1] != 'M' || quint8(head[28]) != 24)
        fail(QStringLiteral("%1 is not a 24-bit BMP").arg(path));
    // Decoded by Qt's reader. A file it cannot decode gives a null image, and its 0x0 size fails
    // the check below.
    QImage img(path);
    if (img.size() != expected)
        fail(QStringLiteral("%1 has size %2x%3").arg(path).arg(img.width()).arg(img.height()));
    // Converted to one opaque 32-bit format, so pixel() values compare directly with kMagenta and
    // between skin and button images.
    return img.convertToFormat(QImage::Format_RGB32);
}

// Every pixel must be magenta exactly where insideOutline says the window point is outside. Pixels
// map to window points by integer division, so at scale 2 pixel (5,3) tests point (2,1).
void verifyMain(const SkinSpec& s, const QImage& img, const QString& path, int scale) {
    // A size mismatch, including the 0x0 of an unreadable file, skips the pixel scan entirely.
    if (img.size() != s.size * scale) {
        fail(QStringLiteral("%1 has size %2x%3").arg(path).arg(img.width()).arg(img.height()));
        return;
    }
    long outside = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const bool in = insideOutline(s.size, s.cornerRadius, x / scale, y / scale);
            const bool magenta = img.pixel(x, y) == kMagenta;
            // in == magenta means magenta inside the outline or a non-magenta pixel outside it.
            // Only the first such pixel is reported, then the scan stops.
            if (in == magenta) {
                fail(QStringLiteral("%1: pixel %2,%3 is %4magenta")
                         .arg(path)
                         .arg(x)
                         .arg(y)
                         .arg(in ? "" : "not "));
                return;
            }
            // The bool adds 0 or 1, so outside ends as the count of magenta pixels; it is printed
            // only when no mismatch was found.
            outside += magenta;
        }
    std::printf("  %s: %dx%d, %ld magenta pixels outside the outline, none inside\n",
                qPrintable(path), img.width(), img.height(), outside);
}

// The button images must carry the skin's own pixels where they do not paint,
// at every place the window puts them (at is in the window's coordinates; main and button
// are both drawn at scale).
void verifyBlend(const QImage& main, const QImage& button, QPoint at, const QString& what,
                 int scale = 1) {
    // Only the four corner pixels are compared, since the middle of a button is painted over.
    const int w = button.width();
    const int h = button.height();
    // Example: a button placed at (696,4) at scale 2 has its (0,0) corner compared with main pixel
    // (1392,8). The other corners are offset by the button image's own pixel size.
    const QPoint corners[] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
    for (QPoint c : corners)
        if (button.pixel(c) != main.pixel(at * scale + c)) {
            fail(QStringLiteral("%1 does not blend at %2,%3").arg(what).arg(at.x()).arg(at.y()));
            return;
        }
}

// Writes one scale of a skin (scale 2: the "@2x" files), reads it back and checks that its
// buttons blend into that scale's background.
void writeSkin(const QDir& assets, const SkinSpec& s, const SkinImages& img, int scale) {
    const QString dir = assets.filePath(QStringLiteral("skins/") + s.folder);
    QDir().mkpath(dir);
    const QString suffix = scale == 1 ? QString() : QStringLiteral("@2x");
    // Builds dir/stem+suffix+ext, so the suffix always comes before the extension.
    auto path = [&](const QString& stem, const char* ext) {
        return dir + QLatin1Char('/') + stem + suffix + QLatin1String(ext);
    };
    // PNG for the enlarged background: as a BMP it would be 5 MB per skin.
    const QString mainName = scale == 1 ? path("main", ".bmp") : path("main", ".png");
    if (scale == 1)
        saveBmp(img.main, mainName);
    else
        savePng(img.main, mainName);
    savePng(img.topLogo, path("toplogo", ".png"));
    savePng(img.leftLogo, path("leftlogo", ".png"));
    savePng(img.download, path("downloadyoutube", ".png"));
    savePng(img.convert, path("youtubeconvert", ".png"));
    for (int i = 0; i < 3; ++i) {
        saveBmp(img.min[size_t(i)], path(QStringLiteral("min_%1").arg(i + 1), ".bmp"));
        saveBmp(img.close[size_t(i)], path(QStringLiteral("close_%1").arg(i + 1), ".bmp"));
    }
    for (int i = 0; i < 4; ++i)
        saveBmp(img.bottom[size_t(i)], path(QStringLiteral("bottom_%1").arg(i + 1), ".bmp"));

    // At scale 1 the BMP is read back through readBmp, which checks depth and size. At scale 2 the
    // PNG is decoded directly and its size is left to verifyMain.
    const QImage main = scale == 1 ? readBmp(mainName, s.size)
                                   : QImage(mainName).convertToFormat(QImage::Format_RGB32);
    verifyMain(s, main, mainName, scale);
    for (int i = 0; i < 3; ++i) {
        const QString minName = path(QStringLiteral("min_%1").arg(i + 1), ".bmp");
        const QString closeName = path(QStringLiteral("close_%1").arg(i + 1), ".bmp");
        // Both button images are read back and size-checked at every scale, even for skins without
        // frame buttons.
        const QImage mn = readBmp(minName, kFrameButton * scale);
        const QImage cl = readBmp(closeName, kFrameButton * scale);
        // The blend is only checked where the window actually places frame buttons.
        if (s.frameButtons) {
            verifyBlend(main, mn, s.buttonMin, minName, scale);
            verifyBlend(main, cl, s.buttonClose, closeName, scale);
        }
    }
    for (int i = 0; i < 4; ++i) {
        const QString name = path(QStringLiteral("bottom_%1").arg(i + 1), ".bmp");
        // Each bottom image is one file checked against every x in bottomX, because all five
        // window positions share it.
        const QImage b = readBmp(name, kBottomButton * scale);
        // Skin 3 draws its bottom buttons transparent; the images only exist.
        if (s.style != Style::Dark)
            for (int x : s.bottomX)
                verifyBlend(main, b, QPoint(x, s.bottomY), name, scale);
    }
}

// Renders four sizes, writes them as one ICO, then reads the file back with Qt's reader to count
// and list the entries it can decode.
void writeIcon(const QDir& assets) {
    std::vector<QImage> sizes;
    for (int px : {16, 32, 48, 256})
        sizes.push_back(renderIcon(px));
    const QString path = assets.filePath(QStringLiteral("icon.ico"));
    // On a write failure there is nothing to read back, so the check stops here.
    if (!writeIco(sizes, path)) {
        fail(QStringLiteral("cannot write %1").arg(path));
        return;
    }
    QImageReader reader(path);
    const int count = reader.imageCount();
    QStringList seen;
    for (int i = 0; i < count; ++i) {
        reader.jumpToImage(i);
        const QImage img = reader.read();
        // An unreadable entry is reported with the reader's message, yet still listed below, as
        // 0x0.
        if (img.isNull())
            fail(QStringLiteral("%1: entry %2 unreadable: %3")
                     .arg(path)
                     .arg(i)
                     .arg(reader.errorString()));
        seen << QStringLiteral("%1x%2").arg(img.width()).arg(img.height());
    }
    // The count must equal the four sizes rendered above; any change to that list must change this
    // number too.
    if (count != 4)
        fail(QStringLiteral("%1 holds %2 images, expected 4").arg(path).arg(count));
    std::printf("  %s: %s\n", qPrintable(path), qPrintable(seen.join(QLatin1Char(' '))));
}

// The desktop's icon theme folders: the same mark at the sizes menus, docks and
// file managers ask for.
void writeThemeIcons(const QDir& assets) {
    for (int px : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // %1x%1 uses the same size twice, e.g. icons/hicolor/48x48/apps.
        const QString dir = assets.filePath(QStringLiteral("icons/hicolor/%1x%1/apps").arg(px));
        QDir().mkpath(dir);
        savePng(renderIcon(px), dir + QStringLiteral("/quillet.png"));
    }
    // Fixed text; it does not follow the size list above.
    std::printf("  icons/hicolor: 16 to 256 pixels\n");
}

void writeSounds(const QDir& assets) {
    QDir().mkpath(assets.filePath(QStringLiteral("sounds")));
    // Both sample buffers are rendered up front, then written one after the other.
    const std::pair<const char*, std::vector<double>> sounds[] = {
        {"sounds/done.wav", renderDoneChime()}, {"sounds/fail.wav", renderFailTone()}};
    for (const auto& [name, samples] : sounds) {
        const QString path = assets.filePath(QString::fromLatin1(name));
        if (!writeWav16Mono(samples, path))
            fail(QStringLiteral("cannot write %1").arg(path));
        // Printed even when the write failed. The duration is sample count divided by kSampleRate.
        std::printf("  %s: %.2f s\n", qPrintable(path), double(samples.size()) / kSampleRate);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Defaults to the offscreen platform so the tool needs no display. A value already set in the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // args[0] is the program, so only "artgen root" or "artgen root --preview folder" pass. Any
    // other form exits with status 2.
    if (args.size() != 2 && !(args.size() == 4 && args[2] == QLatin1String("--preview"))) {
        std::fprintf(stderr, "usage: artgen <source-root> [--preview <folder>]\n");
        return 2;
    }
    // Both fonts load from a fixed system path. A missing one ends the run with status 1 before
    // any file is written.
    for (const char* font : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
        const QString path = QStringLiteral("/usr/share/fonts/truetype/dejavu/") + font;
        if (QFontDatabase::addApplicationFont(path) < 0) {
            std::fprintf(stderr, "artgen: cannot load %s (install fonts-dejavu-core)\n",
                         qPrintable(path));
            return 1;
        }
    }
    const QDir root(args[1]);
    const QDir assets(root.filePath(QStringLiteral("assets")));
    QDir().mkpath(assets.path());
    const QString preview = args.size() == 4 ? args[3] : QString();
    if (!preview.isEmpty())
        QDir().mkpath(preview);

    // Scale 1 images are kept for the preview; the scale 2 set is rendered, written and checked,
    // then dropped.
    for (const SkinSpec& s : allSkins()) {
        std::printf("skin %s\n", qPrintable(s.folder));
        const SkinImages img = renderSkin(s, 1);
        writeSkin(assets, s, img, 1);
        writeSkin(assets, s, renderSkin(s, 2), 2);
        if (!preview.isEmpty())
            savePng(renderSkinPreview(s, img),
                    preview + QStringLiteral("/preview-") + s.folder + QStringLiteral(".png"));
    }

    std::printf("buttons\n");
    const QString buttonDir = assets.filePath(QStringLiteral("buttons"));
    QDir().mkpath(buttonDir);
    // The scale 1 list is kept for the count and the preview. The 2x list below is a separate
    // render, used only for its files.
    const std::vector<ButtonImage> buttons = renderFormatButtons();
    for (const ButtonImage& b : buttons)
        for (int s = 0; s < 3; ++s)
            savePng(b.states[size_t(s)],
                    buttonDir + QStringLiteral("/%1_%2.png").arg(b.name).arg(s + 1));
    // The same buttons at twice the pixels, for screens scaled to 200 %.
    for (const ButtonImage& b : renderFormatButtons(2))
        for (int s = 0; s < 3; ++s)
            savePng(b.states[size_t(s)],
                    buttonDir + QStringLiteral("/%1_%2@2x.png").arg(b.name).arg(s + 1));
    std::printf("  %zu buttons, 3 states each, at 1x and 2x\n", buttons.size());
    if (!preview.isEmpty())
        savePng(renderButtonsPreview(buttons), preview + QStringLiteral("/preview-buttons.png"));

    std::printf("icon\n");
    writeIcon(assets);
    writeThemeIcons(assets);
    if (!preview.isEmpty()) {
        // Width: icons 16+32+48+256 = 352, a 5-pixel left margin and 10 after each of the first
        // three, so the last icon ends at 387 of 402. Height: 256 plus 5 above and 5 below.
        QImage strip(16 + 32 + 48 + 256 + 50, 266, QImage::Format_ARGB32_Premultiplied);
        strip.fill(QColor(0xE8, 0xEC, 0xF0));
        QPainter p(&strip);
        int x = 5;
        for (int px : {16, 32, 48, 256}) {
            p.drawImage(x, 5, renderIcon(px));
            x += px + 10;
        }
        p.end();
        savePng(strip, preview + QStringLiteral("/preview-icon.png"));
    }

    std::printf("sounds\n");
    writeSounds(assets);

    // Any problem counted through fail turns the run into exit status 1, even though all files
    // were attempted.
    if (g_errors > 0) {
        std::fprintf(stderr, "artgen: %d problem(s)\n", g_errors);
        return 1;
    }
    std::printf("done\n");
    return 0;
}
