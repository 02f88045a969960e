#pragma once

#include <gtest/gtest.h>

// systemd-logind's inhibitor call for tests, where no logind runs: a private bus (a
// dbus-daemon of the test's own, to be named by DBUS_SYSTEM_BUS_ADDRESS) on which a recorder
// owns org.freedesktop.login1 and answers Manager.Inhibit as logind does, with a descriptor:
// the write end of a pipe whose read end it keeps, so that the test sees when the lock is
// released (every copy of the write end closed). The recorder serves on a thread of its own,
// so that a caller on the test's main thread may block on its call.

#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <mutex>

class FakeLoginManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    struct Call {
        QString what, who, why, mode;
        int readFd = -1; // this side of the lock's pipe
    };
    std::mutex mutex;
    QList<Call> calls; // guarded by mutex
    // Runs on the service's thread inside each call, before the answer (may be empty).
    std::function<void(const Call&)> onCall;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode);
};

class FakeLogind : public QThread {
public:
    // serve false: the bus alone, on which nobody answers for logind.
    explicit FakeLogind(bool serve = true);
    ~FakeLogind() override;

    // The private bus's address; empty when no dbus-daemon could be started.
    QString address;
    // Whether the service owns its name on the bus.
    bool Ready() const { return m_ready; }

    QList<FakeLoginManager::Call> Calls();
    // Locks handed out and not released yet.
    int Held();
    // Waits (with a generous deadline) until cond holds; false when it never did.
    static ::testing::AssertionResult WaitFor(const std::function<bool()>& cond,
                                              int deadlineMs = 60000);

    FakeLoginManager manager;

protected:
    void run() override;

private:
    int m_daemon = -1;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_failed{false};
};
