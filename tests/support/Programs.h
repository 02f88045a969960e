#pragma once

// Running helper programs (ffmpeg, ffprobe, scripts) from tests, and the application object
// the non-window tests need for their event loop.

#include <QByteArray>
#include <QString>
#include <QStringList>

class QCoreApplication;

// The process's QCoreApplication, made on first use (named after the test program).
QCoreApplication* EnsureCoreApplication();

// What a finished program left: whether it exited 0 (within 120 s), and its two streams.
struct ProgramResult {
    bool Ok = false;
    QByteArray Output;
    QByteArray Errors;
};
ProgramResult ExecuteProgram(const QString& program, const QStringList& args);

// Runs a program and returns its standard output; fails the test when it does not exit 0
// (unless `ok` is given, which then receives the outcome).
// Programs are started with posix_spawn, not QProcess: Qt starts children with a vfork-style
// clone whose set-up code runs in the parent's memory behind ThreadSanitizer's back, which
// corrupts its view of the parent's threads and shows races that are not there.
QByteArray RunProgram(const QString& program, const QStringList& args, bool* ok = nullptr);

// Starts a program and returns its process id (-1 when it could not start). Its standard
// input and output are pipes when the pointers are given (this process's ends are returned
// there), /dev/null otherwise; its standard error is this process's.
int SpawnProgram(const QString& program, const QStringList& args, int* stdinWrite, int* stdoutRead);
// Reaps a started program once it has ended; false when it is still running after `ms`.
bool WaitForExit(int pid, int ms);

// Starts a message bus of the test's own (dbus-daemon --session) and returns its address, or
// an empty text when it cannot be started; *pid is the daemon's process (-1 when none), for
// the caller to end.
QString StartPrivateBus(int* pid);

// A program left running in the background (standard streams on /dev/null); ended with
// SIGKILL and reaped when the object goes.
class BackgroundProgram {
public:
    BackgroundProgram(const QString& program, const QStringList& args);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;
    bool Started() const { return Pid > 0; }

private:
    int Pid = -1;
};
