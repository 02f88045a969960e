/*
 * Runs the actions that follow a conversion run: choosing and playing a result sound, then
 * offering a shutdown countdown and, only if it runs out, asking a PowerControl to switch the
 * computer off. RunCompletionActions calls play with the sounds folder plus the name SoundFor
 * picks, then ShowShutdownCountdown, which builds a TFormShutdown, centres it, hands it to the
 * onCountdownShown hook and runs it modally. LogindPowerControl sends logind's PowerOff over the
 * system bus without waiting for a reply. One QSoundEffect is created on first use and reused for
 * every later sound.
 */
#include "Completion.h"

#include "Branding.h"
#include "Log.h"
#include "Paths.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QPushButton>
#include <QScreen>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace quillet {

void LogindPowerControl::PowerOff() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "PowerOff");
    call << false; // not interactive: no authorisation prompt
    // The answer does not matter: a refused power-off leaves the program running.
    QDBusConnection::systemBus().asyncCall(call);
}

// The countdown starts from m_counter's initial 30 as soon as the dialog exists. Cancel, Escape or
// the close button reject it; only tick accepts it.
TFormShutdown::TFormShutdown(const QString& applicationTitle, int tickMs, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName("FormShutdown");
    setWindowTitle("Shutdown");
    setFixedSize(234, 149);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);
    auto* warning = new QLabel("Warning!", this);
    warning->setObjectName("LabelWarning");
    QFont big = warning->font();
    big.setBold(true);
    big.setPointSize(big.pointSize() + 3);
    warning->setFont(big);
    warning->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(
        QStringLiteral("If you don't press cancel now, \n%1\nwill shutdown the computer.")
            .arg(applicationTitle),
        this);
    text->setObjectName("LabelText");
    text->setAlignment(Qt::AlignCenter);
    m_time = new QLabel(this);
    m_time->setObjectName("LabelTimeLeft");
    m_time->setAlignment(Qt::AlignCenter);
    auto* cancel = new QPushButton("&Cancel", this);
    cancel->setObjectName("ButtonCancel");
    // Cancel is the default button, so Enter cancels the shutdown instead of letting it go on.
    cancel->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(warning);
    layout->addWidget(text);
    layout->addWidget(m_time);
    layout->addWidget(cancel, 0, Qt::AlignHCenter);

    // The first value, "Time left: 30", is shown before any tick.
    m_time->setText(countdownText());
    m_timer = new QTimer(this);
    m_timer->setInterval(tickMs);
    connect(m_timer, &QTimer::timeout, this, &TFormShutdown::tick);
    m_timer->start();
}

QString TFormShutdown::countdownText() const { return QStringLiteral("Time left: %1").arg(m_counter); }

// With 30 and tickMs 1000, ticks 1 to 30 show 29 down to 0, and tick 31 accepts, about 31 seconds
// in all. ticked is not emitted for that final tick.
void TFormShutdown::tick() {
    --m_counter;
    if (m_counter < 0) {
        // The timer stops before accept, so no further timeout can tick the closed dialog.
        m_timer->stop();
        accept(); // ran out
        return;
    }
    m_time->setText(countdownText());
    emit ticked(m_counter);
}

// By default, audio is available when QMediaDevices lists at least one output; tests can replace
// the function.
CompletionActions::CompletionActions(QString soundsFolder, PowerControl& power,
                                     QWidget* dialogParent)
    : audioOutputAvailable([] { return !QMediaDevices::audioOutputs().isEmpty(); }),
      m_soundsFolder(std::move(soundsFolder)), m_power(power), m_parent(dialogParent) {}

CompletionActions::~CompletionActions() = default;

// total 5 and succeeded 5 gives done.wav; 5 and 4 gives fail.wav; 0 and 0 gives fail.wav.
QString CompletionActions::SoundFor(int total, int succeeded) {
    // A run in which nothing could be queued converted nothing: that is a failure too.
    return total <= 0 || succeeded < total ? QStringLiteral("fail.wav")
                                           : QStringLiteral("done.wav");
}

void CompletionActions::play(const QString& path) {
    // The requested path is recorded even when nothing is played, so lastSound reports the choice.
    m_lastSound = path;
    // Without an audio device the effect would stay silent: the log says why there is no
    // sound, so the user who asked for one is not left guessing.
    if (audioOutputAvailable && !audioOutputAvailable()) {
        AppendLog(QStringLiteral("No audio output device: the completion sound %1 is not played.")
                      .arg(path));
        return;
    }
    // The error handler logs the source that is current when the status changes, so it serves
    // every later sound.
    if (!m_effect) {
        m_effect = std::make_unique<QSoundEffect>();
        QSoundEffect* effect = m_effect.get();
        QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
            if (effect->status() == QSoundEffect::Error)
                AppendLog(QStringLiteral("Cannot play the completion sound %1.")
                              .arg(effect->source().toLocalFile()));
        });
    }
    // Stopping first cuts off a sound still playing from an earlier run before the new source is
    // set.
    m_effect->stop();
    m_effect->setSource(QUrl::fromLocalFile(path));
    m_effect->play();
}

void CompletionActions::RunCompletionActions(bool playSound, bool shutDown, int total,
                                             int succeeded) {
    if (playSound)
        play(WithTrailingSeparator(m_soundsFolder) + SoundFor(total, succeeded));
    // A run that queued nothing did no work worth switching the computer off after.
    if (shutDown && total > 0 && ShowShutdownCountdown())
        m_power.PowerOff();
}

bool CompletionActions::ShowShutdownCountdown() {
    TFormShutdown form(ApplicationTitle(), tickMs, m_parent);
    // A 1920x1080 screen and the 234x149 dialog give (843, 465).
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        form.move((area.width() - form.width()) / 2, (area.height() - form.height()) / 2);
    }
    // The hook sees the form before exec, so it can act on the window while it counts. The pointer
    // is valid only until this method returns.
    if (onCountdownShown)
        onCountdownShown(&form);
    return form.exec() == QDialog::Accepted;
}

} // namespace quillet
