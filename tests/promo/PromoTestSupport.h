#pragma once
// Shared pieces of the promotion tests: the local promotion server, a self-signed
// certificate for its https mode, waiting, and scripted answers.

#include "../servers/LocalServers.h"
#include "Dialogs.h"
#include "Handover.h"
#include "Programs.h"
#include "Promotion.h"
#include "WinThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

namespace promotest {

using quillettest::WaitUntil;

inline bool WriteFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

inline QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// tests/servers/promo_server.py serving root; every connection and request goes to a log.
class PromoServer : public quillettest::LocalServer {
public:
    // dripPath: paths containing it are sent slowly (16 KiB every 40 ms). holdPath: requests
    // for paths containing it get no answer for a minute.
    PromoServer(const QString& root, const QString& logPath, const QString& cert = {},
                const QString& key = {}, const QString& dripPath = {}, const QString& holdPath = {})
        : quillettest::LocalServer(QStringLiteral("promo_server.py"),
                                   Arguments(root, logPath, cert, key, dripPath, holdPath),
                                   !cert.isEmpty()),
          log_(logPath) {}
    // Every line of the log ("CONN" or "METHOD path range").
    QStringList Log() const {
        return QString::fromUtf8(ReadFile(log_)).split(u'\n', Qt::SkipEmptyParts);
    }
    // The requests (not the connections) for one path, "METHOD range" each.
    QStringList RequestsFor(const QString& path) const {
        QStringList out;
        for (const QString& line : Log()) {
            const QStringList f = line.split(u' ');
            if (f.size() == 3 && f[1] == path)
                out << f[0] + u' ' + f[2];
        }
        return out;
    }

private:
    static QStringList Arguments(const QString& root, const QString& logPath, const QString& cert,
                                 const QString& key, const QString& dripPath,
                                 const QString& holdPath) {
        QStringList args{"--root", root, "--log", logPath};
        if (!holdPath.isEmpty())
            args << "--hold-path" << holdPath;
        if (!dripPath.isEmpty())
            args << "--drip-path" << dripPath << "--drip-ms"
                 << "40";
        if (!cert.isEmpty())
            args << "--cert" << cert << "--key" << key;
        return args;
    }

    QString log_;
};

// A self-signed certificate for 127.0.0.1 made with the openssl program.
inline bool MakeCertificate(const QString& dir, QString* cert, QString* key) {
    *cert = dir + "/cert.pem";
    *key = dir + "/key.pem";
    return ExecuteProgram("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                      *key, "-out", *cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                                      "-addext", "subjectAltName=IP:127.0.0.1"})
        .Ok;
}

// Every call handed to the main thread has run or been dropped, and no posted event waits.
inline ::testing::AssertionResult WaitHandedOver() {
    QCoreApplication::sendPostedEvents();
    return WaitUntil([] { return PendingHandovers() == 0; },
                     "every call handed to the main thread to run");
}

// Besides, every worker thread of the request components has returned: from here on no
// answer of a client can arrive.
inline ::testing::AssertionResult WaitSettled() {
    QCoreApplication::sendPostedEvents();
    return WaitUntil([] { return TEventWinThread::LiveThreads() == 0 && PendingHandovers() == 0; },
                     "every worker thread to return and its hand-overs to run");
}

// Bytes from a simple generator, different at every offset of a large file.
inline QByteArray PatternBytes(qint64 size, quint64 seed) {
    QByteArray out(size, Qt::Uninitialized);
    quint64 x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = char(x);
    }
    return out;
}

class ScriptedQuestions : public quillet::PromoQuestions {
public:
    QStringList calls;
    std::deque<bool> startAnswers;
    std::deque<bool> stopAnswers;
    bool askStart(const QString& text) override {
        calls << "start: " + text;
        return take(startAnswers);
    }
    bool askStop(const QString& text) override {
        calls << "stop: " + text;
        return take(stopAnswers);
    }

private:
    static bool take(std::deque<bool>& q) {
        if (q.empty())
            return false;
        const bool a = q.front();
        q.pop_front();
        return a;
    }
};

class RecordingDialogs : public quillet::Dialogs {
public:
    QStringList calls;
    void notice(const QString& text) override { calls << "notice: " + text; }
    bool confirm(const QString& text) override {
        calls << "confirm: " + text;
        return false;
    }
    bool okCancel(const QString& text) override {
        calls << "okcancel: " + text;
        return false;
    }
    void error(const QString& text) override { calls << "error: " + text; }
    Answer ask(const QString&, const QString& text) override {
        calls << "ask: " + text;
        return Answer::Cancel;
    }
    bool browseForFolder(QString*, const QString&) override { return false; }
    QStringList openFiles(const QString&, const QString&, const QString&) override { return {}; }
    QString saveFile(const QString&, const QString&, const QString&, const QString&) override {
        return {};
    }
};

} // namespace promotest
