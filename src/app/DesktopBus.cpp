/*
 * Tells the desktop about the program over a given D-Bus connection: taskbar progress via the
 * LauncherEntry Update signal, and notifications via org.freedesktop.Notifications. The
 * constructor subscribes to the notification server's ActionInvoked and NotificationClosed
 * signals. Notify stores its click callback in m_clicks under the id the server returns
 * asynchronously. ActionInvoked runs and removes that callback for the default action, and
 * NotificationClosed drops it.
 */
#include "DesktopBus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <algorithm>

namespace quillet {

namespace {

const char* kNotifyService = "org.freedesktop.Notifications";
const char* kNotifyPath = "/org/freedesktop/Notifications";
const char* kNotifyInterface = "org.freedesktop.Notifications";
// The action a notification server invokes when the notification itself is clicked.
const char* kDefaultAction = "default";

} // namespace

DBusDesktopSignals::DBusDesktopSignals(const QDBusConnection& bus, const QString& desktopId,
                                       QObject* parent)
    : QObject(parent), m_bus(bus), m_desktopId(desktopId) {
    m_bus.connect(kNotifyService, kNotifyPath, kNotifyInterface, "ActionInvoked", this,
                  SLOT(ActionInvoked(uint, QString)));
    m_bus.connect(kNotifyService, kNotifyPath, kNotifyInterface, "NotificationClosed", this,
                  SLOT(NotificationClosed(uint, uint)));
}

QString DBusDesktopSignals::LauncherEntryPath(const QString& desktopId) {
    // Object path elements take only [A-Za-z0-9_].
    QString element = desktopId;
    // Each character that is not an ASCII letter or digit becomes '_'. For example, "my-app.beta"
    // becomes "my_app_beta", and non-ASCII letters are replaced too.
    std::replace_if(
        element.begin(), element.end(),
        [](QChar c) { return !(c.isLetterOrNumber() && c.unicode() < 128); }, QChar(u'_'));
    return QStringLiteral("/com/canonical/unity/launcherentry/") + element;
}

void DBusDesktopSignals::SetTaskbarProgress(int percent, bool visible) {
    QDBusMessage update = QDBusMessage::createSignal(LauncherEntryPath(m_desktopId),
                                                     "com.canonical.Unity.LauncherEntry", "Update");
    QVariantMap properties;
    // The percent is clamped, then scaled to 0..1: 42 gives 0.42, 150 gives 1.0 and -5 gives 0.0.
    properties.insert("progress", std::clamp(percent, 0, 100) / 100.0);
    properties.insert("progress-visible", visible);
    update << QStringLiteral("application://%1.desktop").arg(m_desktopId) << properties;
    m_bus.send(update);
}

void DBusDesktopSignals::Notify(const QString& summary, const QString& body,
                                std::function<void()> onClicked) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyInterface, "Notify");
    QVariantMap hints;
    hints.insert("desktop-entry", m_desktopId);
    // The arguments are: app name, replaces id 0 (a new notification), icon, summary, body, action
    // key/label pairs, hints and expire timeout -1 (the server's default).
    call << QCoreApplication::applicationName() << uint(0) << QStringLiteral("quillet") << summary
         << body << QStringList{kDefaultAction, QStringLiteral("Show")} << hints << -1;
    // The server's answer carries the notification's id, which its click names later.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, onClicked = std::move(onClicked)](QDBusPendingCallWatcher* w) {
                // Nothing is stored on an error reply or when no callback was given. The watcher
                // is deleted later because this slot runs inside its signal.
                const QDBusPendingReply<uint> reply = *w;
                if (!reply.isError() && onClicked)
                    m_clicks[reply.value()] = onClicked;
                w->deleteLater();
            });
}

void DBusDesktopSignals::ActionInvoked(uint id, const QString& actionKey) {
    const auto it = m_clicks.find(id);
    // Clicks with any other action key, and ids this object never stored, are ignored, even though
    // the signal is heard for every notification on the bus.
    if (it == m_clicks.end() || actionKey != QLatin1String(kDefaultAction))
        return;
    // The callback is copied before the erase destroys the stored one, so it can still run
    // afterwards.
    const std::function<void()> click = it->second;
    m_clicks.erase(it);
    click();
}

void DBusDesktopSignals::NotificationClosed(uint id, uint) {
    // Erasing an unknown id does nothing.
    m_clicks.erase(id);
}

} // namespace quillet
