#pragma once

// What the program tells the desktop outside its window while and after a run: progress on
// its taskbar entry and notifications. The program uses the session bus; tests hand in a
// private bus and record what arrives there.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <map>

namespace quillet {

// The desktop file's name without ".desktop": the taskbar entry and the notifications are
// matched to the installed application through it.
inline constexpr const char* kDesktopId = "org.example.Quillet";

class DesktopSignals {
public:
    virtual ~DesktopSignals() = default;
    // Progress of the running work on the program's taskbar entry, 0 to 100; visible false
    // takes the bar away.
    virtual void SetTaskbarProgress(int percent, bool visible) = 0;
    // Shows a notification. onClicked runs on the main thread when the user clicks it.
    virtual void Notify(const QString& summary, const QString& body,
                        std::function<void()> onClicked) = 0;
};

// Over D-Bus: the com.canonical.Unity.LauncherEntry "Update" signal (read by KDE Plasma and
// several docks) and org.freedesktop.Notifications. Without a bus or a notification service
// nothing is shown and nothing fails: the calls are asynchronous and their errors dropped.
class DBusDesktopSignals : public QObject, public DesktopSignals {
    Q_OBJECT
public:
    explicit DBusDesktopSignals(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                const QString& desktopId = QString::fromLatin1(kDesktopId),
                                QObject* parent = nullptr);

    void SetTaskbarProgress(int percent, bool visible) override;
    void Notify(const QString& summary, const QString& body,
                std::function<void()> onClicked) override;

    // The object path the LauncherEntry signals are sent from.
    static QString LauncherEntryPath(const QString& desktopId);

private slots:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QString m_desktopId;
    // Click actions of the notifications still shown, by the id the server gave them.
    std::map<uint, std::function<void()>> m_clicks;
};

} // namespace quillet
