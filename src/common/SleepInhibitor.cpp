#include "SleepInhibitor.h"

#include "Log.h"

#include <QAtomicInteger>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <fcntl.h>
#include <unistd.h>

namespace quillet {

namespace {

// logind answers at once; a bus that takes longer than this is treated as having none, so a
// run never waits long for its lock.
constexpr int kCallTimeoutMs = 5000;

} // namespace

QString TSleepInhibitor::SystemBusAddress() {
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty() ? QStringLiteral("unix:path=/run/dbus/system_bus_socket") : address;
}

bool TSleepInhibitor::Acquire(const QString& reason) {
    Release();
    // A connection of its own, closed again once the descriptor is in hand: the lock lives in
    // the descriptor, not in the connection.
    static QAtomicInteger<int> serial;
    const QString name = QStringLiteral("quillet-inhibit-%1").arg(serial.fetchAndAddRelaxed(1));
    QString failure;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(SystemBusAddress(), name);
        if (!bus.isConnected()) {
            failure = bus.lastError().message();
        } else if (!(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
            failure = QStringLiteral("the system bus cannot pass file descriptors");
        } else {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
            call << QStringLiteral("idle:sleep") << QStringLiteral("Quillet") << reason
                 << QStringLiteral("block");
            const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
                !reply.arguments().first().canConvert<QDBusUnixFileDescriptor>()) {
                failure = reply.type() == QDBusMessage::ErrorMessage
                              ? reply.errorMessage()
                              : QStringLiteral("logind gave no lock");
            } else {
                const auto fd = reply.arguments().first().value<QDBusUnixFileDescriptor>();
                // Ours to keep: the message's copy closes with it.
                m_fd = fd.isValid() ? ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
                if (m_fd < 0)
                    failure = QStringLiteral("logind gave no lock");
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
    if (m_fd >= 0)
        return true;
    AppendLog(QStringLiteral("The machine may sleep during this run: no sleep lock from logind "
                             "(%1)")
                  .arg(failure.isEmpty() ? QStringLiteral("no answer") : failure));
    return false;
}

void TSleepInhibitor::Release() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace quillet
