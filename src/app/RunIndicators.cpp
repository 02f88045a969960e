/*
 * Ties a run's state to the window title and the taskbar through DesktopSignals. Started sets
 * m_running and forces a 0% display. Progress writes values only while running and only when they
 * change. Finished clears the state, and unless the window is active, it posts a notification
 * whose click brings the window forward.
 */
#include "RunIndicators.h"

#include "Branding.h"
#include "DesktopBus.h"

#include <QPointer>
#include <QWidget>
#include <algorithm>

namespace quillet {

RunIndicators::RunIndicators(QWidget& window, DesktopSignals& desktop)
    : m_window(window), m_desktop(desktop) {}

QString RunIndicators::TitleWithPercent(int percent, const QString& title) {
    return QStringLiteral("%1% - %2").arg(percent).arg(title);
}

void RunIndicators::Started() {
    m_running = true;
    // -1 makes the Progress(0) that follows differ from the stored value, so the 0% is written
    // even after an earlier run ended at 0.
    m_percent = -1;
    Progress(0);
}

void RunIndicators::Progress(int percent) {
    // Progress reports that trail the run's end must not bring the percent back.
    if (!m_running)
        return;
    // For example, 150 becomes 100 and -5 becomes 0.
    percent = std::clamp(percent, 0, 100);
    if (percent == m_percent)
        return;
    m_percent = percent;
    m_window.setWindowTitle(TitleWithPercent(percent, ApplicationTitle()));
    m_desktop.SetTaskbarProgress(percent, true);
}

void RunIndicators::Finished(const QString& work, const QString& counts, int total,
                             int succeeded) {
    // With total 10 and succeeded 7, the counts get 10, 7 and 3.
    Finished(QStringLiteral("%1 has finished the %2.").arg(ApplicationTitle(), work),
             counts.arg(total).arg(succeeded).arg(total - succeeded));
}

void RunIndicators::Finished(const QString& summary, const QString& body) {
    const bool wasRunning = m_running;
    m_running = false;
    m_percent = -1;
    m_window.setWindowTitle(ApplicationTitle());
    // Only a run that was on clears the bar, so a repeated Finished leaves the taskbar alone.
    if (wasRunning)
        m_desktop.SetTaskbarProgress(0, false);
    if (m_window.isActiveWindow())
        return;
    // The click may come long after the window is gone.
    QPointer<QWidget> window(&m_window);
    // QPointer becomes null once the widget is destroyed, so a late click does nothing.
    m_desktop.Notify(summary, body, [window] {
        if (!window)
            return;
        if (window->isMinimized())
            window->showNormal();
        window->show();
        window->raise();
        window->activateWindow();
    });
}

} // namespace quillet
