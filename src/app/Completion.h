#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QSoundEffect;
class QTimer;

namespace quillet {

// Asks the system to power the computer off. The program uses logind; tests always
// replace it, so no test can ever switch a machine off.
class PowerControl {
public:
    virtual ~PowerControl() = default;
    virtual void PowerOff() = 0;
};

// org.freedesktop.login1.Manager.PowerOff over the system bus, without interactive
// authorisation. A refusal is ignored: the program goes on as usual.
class LogindPowerControl : public PowerControl {
public:
    void PowerOff() override;
};

// The shutdown countdown: "Time left: 30" down to 0, then it closes as run out on the
// next tick. Cancel, Escape, Enter or the frame's close button cancel it.
class TFormShutdown : public QDialog {
    Q_OBJECT
public:
    explicit TFormShutdown(const QString& applicationTitle, int tickMs = 1000,
                           QWidget* parent = nullptr);
    int secondsLeft() const { return m_counter; }
    QString countdownText() const;

signals:
    void ticked(int secondsLeft);

private:
    void tick();
    int m_counter = 30;
    QLabel* m_time;
    QTimer* m_timer;
};

// What happens when a conversion run ends: the sound, then the shutdown offer.
class CompletionActions {
public:
    CompletionActions(QString soundsFolder, PowerControl& power, QWidget* dialogParent = nullptr);
    ~CompletionActions();

    // Returns after starting the sound and, when asked for, after the countdown. A run with
    // nothing queued (total 0) plays the failure sound and never starts the countdown.
    void RunCompletionActions(bool playSound, bool shutDown, int total, int succeeded);
    // Shows the countdown modally; true when it ran out.
    bool ShowShutdownCountdown();

    // The sound a run with these totals plays.
    static QString SoundFor(int total, int succeeded);
    QString lastSound() const { return m_lastSound; }

    // Whether the system has an audio output; without one the sound is a log line instead.
    // The audio devices of the machine decide; tests choose.
    std::function<bool()> audioOutputAvailable;

    // For tests: a faster clock and a look at the window while it counts.
    int tickMs = 1000;
    std::function<void(TFormShutdown*)> onCountdownShown;

private:
    void play(const QString& path);

    QString m_soundsFolder;
    PowerControl& m_power;
    QWidget* m_parent;
    QString m_lastSound;
    std::unique_ptr<QSoundEffect> m_effect;
};

} // namespace quillet
