#pragma once

#include <QString>

class QWidget;

namespace quillet {

class DesktopSignals;

// How a run shows outside the window: the title carries the percent ("37% - Quillet"), the
// taskbar entry a progress bar, and a run that ends while the window is not the active one
// sends a notification whose click brings the window back.
class RunIndicators {
public:
    RunIndicators(QWidget& window, DesktopSignals& desktop);

    // A run begins: the title and the taskbar show 0%.
    void Started();
    // The run's overall percent; repeats of the same value change nothing.
    void Progress(int percent);
    // The run is over: the title is the plain title again, the taskbar bar goes away and,
    // unless the window is active, the notification tells what finished.
    void Finished(const QString& summary, const QString& body);
    // Finished for a run of total items of which succeeded went well: "<title> has finished
    // the <work>." over the counts, whose %1, %2 and %3 take the total, succeeded and failed.
    void Finished(const QString& work, const QString& counts, int total, int succeeded);

    bool running() const { return m_running; }
    // "37% - Quillet".
    static QString TitleWithPercent(int percent, const QString& title);

private:
    QWidget& m_window;
    DesktopSignals& m_desktop;
    bool m_running = false;
    int m_percent = -1;
};

} // namespace quillet
