#pragma once

#include <QString>

class QWidget;

namespace quillet {

// A window's placement in the settings file: section keys "x", "y", "height",
// "width" and "maximized". Restoring keeps the window on its screen and never changes
// its size; both return false with *error naming the file when it cannot be used.
bool RestoreWindowPlacement(const QString& settingsPath, const QString& section, QWidget* window,
                            QString* error = nullptr);
bool SaveWindowPlacement(const QString& settingsPath, const QString& section,
                         const QWidget* window, QString* error = nullptr);

} // namespace quillet
