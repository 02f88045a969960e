#pragma once

#include <QString>

class QWidget;

namespace quillet {

// A window's placement in the settings file: section keys "x", "y", "height",
// "width", "maximized" and "scale" (the screen's scale in percent when it was saved).
// Restoring keeps the window on the screen the place lies on and never changes its size;
// a place saved at another scale is not used: the window is centred on its screen. Both
// return false with *error naming the file when it cannot be used.
bool RestoreWindowPlacement(const QString& settingsPath, const QString& section, QWidget* window,
                            QString* error = nullptr);
// The window's device pixel ratio in percent (100 at normal scale).
int ScalePercent(const QWidget* window);
bool SaveWindowPlacement(const QString& settingsPath, const QString& section,
                         const QWidget* window, QString* error = nullptr);

} // namespace quillet
