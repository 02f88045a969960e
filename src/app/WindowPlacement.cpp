#include "WindowPlacement.h"

#include "Paths.h"
#include "Settings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace quillet {

int ScalePercent(const QWidget* window) {
    return qRound(window->devicePixelRatioF() * 100);
}

bool RestoreWindowPlacement(const QString& settingsPath, const QString& section, QWidget* window,
                            QString* error) {
    const auto loaded = LoadSettingsDocument(settingsPath, error);
    if (!loaded)
        return false;
    const IniFile& ini = *loaded;
    const bool maximized = ini.readBool(section, "maximized", false);
    const int x = static_cast<int>(ini.readInteger(section, "x", window->x()));
    const int y = static_cast<int>(ini.readInteger(section, "y", window->y()));
    const int height = static_cast<int>(ini.readInteger(section, "height", window->height()));
    const int width = static_cast<int>(ini.readInteger(section, "width", window->width()));

    // The screen the stored place lies on, else the window's own.
    const QScreen* screen = QGuiApplication::screenAt(QRect(x, y, width, height).center());
    if (!screen)
        screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
    // A place stored at another scale (a session at 200 % read at 100 %, or back) means
    // something else now: the window is centred on its screen instead.
    const int scale = ScalePercent(window);
    if (ini.readInteger(section, "scale", scale) != scale) {
        window->move(area.x() + (area.width() - window->width()) / 2,
                     area.y() + (area.height() - window->height()) / 2);
    } else {
        const Placement p =
            ClampPlacement(x - area.x(), y - area.y(), width, height, area.width(), area.height());
        window->move(area.x() + p.x, area.y() + p.y);
    }
    if (maximized)
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
    else
        window->setWindowState(window->windowState() & ~Qt::WindowMaximized);
    return true;
}

bool SaveWindowPlacement(const QString& settingsPath, const QString& section,
                         const QWidget* window, QString* error) {
    auto loaded = LoadSettingsDocument(settingsPath, error);
    if (!loaded)
        return false;
    IniFile& ini = *loaded;
    // The normal geometry is the one to come back to when the window is maximised.
    const QRect g = window->isMaximized() ? window->normalGeometry() : window->frameGeometry();
    ini.writeInteger(section, "x", g.x());
    ini.writeInteger(section, "y", g.y());
    ini.writeInteger(section, "height", g.height());
    ini.writeInteger(section, "width", g.width());
    ini.writeBool(section, "maximized", window->isMaximized());
    ini.writeInteger(section, "scale", ScalePercent(window));
    return ini.save(settingsPath, error);
}

} // namespace quillet
