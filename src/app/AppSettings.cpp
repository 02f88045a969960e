/*
 * Builds the settings file's path from the per-user folder, then loads and saves the process-wide
 * settings record through it. Load resets the record to the defaults, reads the file over them,
 * reports any error, centres the window on a first run and then restores its saved place. Save
 * writes the record and then the window places, stopping at the first failure.
 */
#include "AppSettings.h"

#include "Branding.h"
#include "Dialogs.h"
#include "Paths.h"
#include "Settings.h"
#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace quillet {

AppSettings::AppSettings(const QString& folder, Dialogs& dialogs)
    : m_path(WithTrailingSeparator(folder) + QString::fromLatin1(kSettingsFileName)),
      m_dialogs(dialogs) {}

TSettings AppSettings::Defaults(const QString& documentsDir, const TBranding& b,
                                const TSettings& current) {
    TSettings s;
    s.lastOpenDir = documentsDir;
    s.outputFileDir = documentsDir;
    s.outputURLDir = documentsDir;
    // Only the low byte is kept: a branding default of 0x1203 gives 3.
    s.outputVideoFormat = static_cast<std::uint8_t>(b.defaultVideo & 0xFF);
    s.outputDeviceFormat = static_cast<std::uint8_t>(b.defaultDevice & 0xFF);
    s.outputAudioFormat = static_cast<std::uint8_t>(b.defaultAudio & 0xFF);
    // A class outside 0..2, such as 5, keeps the value the current record already holds.
    s.outputFormatClass = b.defaultClass >= 0 && b.defaultClass <= 2
                              ? static_cast<std::uint8_t>(b.defaultClass)
                              : current.outputFormatClass;
    return s;
}

void AppSettings::Load(const QString& documentsDir, const TBranding& branding, QWidget* window) {
    Settings() = Defaults(documentsDir, branding, Settings());
    QString error;
    m_existed = LoadSettings(m_path, Settings(), &error);
    if (!error.isEmpty())
        m_dialogs.error(error);
    if (!m_existed) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
        // Only the area's width and height are used: a 1024-wide area and a 400-wide window give x
        // = 312.
        window->move((area.width() - window->width()) / 2, (area.height() - window->height()) / 2);
    }
    // A settings file that could not be read is reported once, not once per reader.
    QString placementError;
    // Comparing the two messages keeps the same unreadable file from being reported twice.
    if (!RestoreWindowPlacement(m_path, "Form", window, &placementError) && placementError != error)
        m_dialogs.error(placementError);
}

void AppSettings::Save(const QWidget* window, const QWidget* log) {
    QString error;
    // The && chain stops at the first failed write, so the error holds that write's message.
    const bool ok = SaveSettings(m_path, Settings(), &error) &&
                    SaveWindowPlacement(m_path, "Form", window, &error) &&
                    (!log || SaveWindowPlacement(m_path, "FormLog", log, &error));
    if (!ok)
        m_dialogs.error(error);
}

} // namespace quillet
