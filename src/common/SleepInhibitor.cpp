#include "SleepInhibitor.h"

#include "Log.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

namespace quillet {

namespace {

// logind answers at once; a bus that takes longer than this is treated as having none.
constexpr int kCallTimeoutMs = 5000;

void LogNoLock(const QString& why) {
    AppendLog(QStringLiteral("The machine may sleep during this run: no sleep lock from logind "
                             "(%1)")
                  .arg(why.isEmpty() ? QStringLiteral("no answer") : why));
}

} // namespace

// Lives on the owner's thread; the answer's handler runs there too (from its event loop).
struct TSleepInhibitor::Request {
    QString connection; // the bus connection of this request, closed with the answer
    bool pending = true;
    bool abandoned = false; // released before the answer: the lock goes as it arrives
    int fd = -1;            // the lock
};

QString TSleepInhibitor::SystemBusAddress() {
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty() ? QStringLiteral("unix:path=/run/dbus/system_bus_socket") : address;
}

void TSleepInhibitor::Acquire(const QString& reason) {
    Release();
    auto request = std::make_shared<Request>();
    m_request = request;
    // A connection of its own, closed once the answer is in: the lock lives in the descriptor,
    // not in the connection.
    static QAtomicInteger<int> serial;
    request->connection = QStringLiteral("quillet-inhibit-%1").arg(serial.fetchAndAddRelaxed(1));
    QDBusConnection bus = QDBusConnection::connectToBus(SystemBusAddress(), request->connection);
    QString failure;
    if (!bus.isConnected())
        failure = bus.lastError().message();
    else if (!(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
        failure = QStringLiteral("the system bus cannot pass file descriptors");
    if (!failure.isEmpty()) {
        QDBusConnection::disconnectFromBus(request->connection);
        request->pending = false;
        LogNoLock(failure);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle:sleep") << QStringLiteral("Quillet") << reason
         << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs));
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher,
        [request](QDBusPendingCallWatcher* w) {
            const QDBusMessage reply = w->reply();
            w->deleteLater();
            QDBusConnection::disconnectFromBus(request->connection);
            request->pending = false;
            int fd = -1;
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                const auto lock = reply.arguments().first().value<QDBusUnixFileDescriptor>();
                // Ours to keep: the message's copy closes with it.
                if (lock.isValid())
                    fd = ::fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
            }
            if (request->abandoned) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            if (fd >= 0)
                request->fd = fd;
            else
                LogNoLock(reply.type() == QDBusMessage::ErrorMessage
                              ? reply.errorMessage()
                              : QStringLiteral("logind gave no lock"));
        });
}

void TSleepInhibitor::Release() {
    if (!m_request)
        return;
    m_request->abandoned = true;
    if (m_request->fd >= 0)
        ::close(m_request->fd);
    m_request->fd = -1;
    m_request.reset();
}

bool TSleepInhibitor::Held() const {
    return m_request && m_request->fd >= 0;
}

bool TSleepInhibitor::Pending() const {
    return m_request && m_request->pending;
}

bool TSleepInhibitor::WaitForAnswer(int ms) {
    const QDeadlineTimer deadline(ms);
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (!Pending() || deadline.hasExpired())
            loop.quit();
    });
    tick.start(5);
    if (Pending())
        loop.exec();
    return !Pending();
}

} // namespace quillet
