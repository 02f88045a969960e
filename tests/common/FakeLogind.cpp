/*
 * Runs a private bus and, on its own thread, a recorder that answers Inhibit by handing out the
 * write end of a fresh pipe and keeping the read end. The constructor starts the bus and the
 * thread, then waits until run has claimed the name or failed. Calls copies the record under the
 * mutex, and Held polls each kept read end for hang-up. The destructor stops the thread, closes
 * the read ends and then ends the daemon.
 */
#include "FakeLogind.h"

#include "Programs.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

QDBusUnixFileDescriptor FakeLoginManager::Inhibit(const QString& what, const QString& who,
                                                  const QString& why, const QString& mode) {
    // With O_CLOEXEC, a program the caller starts does not inherit an end, so it cannot keep a
    // lock looking held.
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return QDBusUnixFileDescriptor();
    const Call call{what, who, why, mode, fds[0]};
    // onCall runs before the call is recorded and before the answer goes out, so if it blocks, the
    // caller waits too.
    if (onCall)
        onCall(call);
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls << call;
    }
    // The answer carries a copy of the write end; ours goes.
    QDBusUnixFileDescriptor answer(fds[1]);
    ::close(fds[1]);
    return answer;
}

FakeLogind::FakeLogind(bool serve) {
    EnsureCoreApplication();
    address = StartPrivateBus(&m_daemon);
    if (address.isEmpty() || !serve)
        return;
    // The manager moves to this thread so that its slots are served there; run hands it back when
    // it ends.
    manager.moveToThread(this);
    start();
    (void)WaitFor([this] { return m_ready.load() || m_failed.load(); });
}

FakeLogind::~FakeLogind() {
    if (isRunning()) {
        quit();
        wait();
    }
    // The thread has already stopped here, so no call can add a read end after these are closed.
    for (const FakeLoginManager::Call& c : Calls())
        ::close(c.readFd);
    if (m_daemon > 0) {
        ::kill(m_daemon, SIGTERM);
        WaitForExit(m_daemon, 30000);
    }
}

void FakeLogind::run() {
    {
        // The connection lives in an inner scope so that it is gone before disconnectFromBus drops
        // the named connection.
        QDBusConnection bus = QDBusConnection::connectToBus(address, "fake-logind");
        if (bus.isConnected() &&
            bus.registerObject("/org/freedesktop/login1", &manager,
                               QDBusConnection::ExportAllSlots) &&
            bus.registerService("org.freedesktop.login1"))
            m_ready = true;
        else
            m_failed = true;
        // On failure run returns at once, and m_failed releases the constructor's wait.
        if (m_ready)
            exec();
        bus.unregisterObject("/org/freedesktop/login1");
    }
    QDBusConnection::disconnectFromBus("fake-logind");
    manager.moveToThread(QCoreApplication::instance()->thread());
}

QList<FakeLoginManager::Call> FakeLogind::Calls() {
    std::lock_guard<std::mutex> lock(manager.mutex);
    return manager.calls;
}

int FakeLogind::Held() {
    int held = 0;
    for (const FakeLoginManager::Call& c : Calls()) {
        // Released once every write end is closed: the read end then reports hang-up.
        pollfd p{c.readFd, POLLIN, 0};
        // Nothing is ever written to the pipe, so a zero timeout reports an event only when every
        // write end is closed: no event means the lock is held.
        if (::poll(&p, 1, 0) == 0 || !(p.revents & POLLHUP))
            ++held;
    }
    return held;
}

::testing::AssertionResult FakeLogind::WaitFor(const std::function<bool()>& cond, int deadlineMs) {
    return quillettest::WaitUntil(cond, "a state of the logind stand-in", deadlineMs);
}
