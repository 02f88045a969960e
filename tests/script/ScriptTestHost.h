/*
 * Builds a TJavaScript test host that routes alerts, echoes, errors, enter and leave calls and
 * state changes into plain lists, so a test can check both what a script produced and the order
 * things happened in. Events is a single timeline of short tags across all hooks, while Echoes,
 * Alerts and Errors keep the payloads. OnEcho lets a test act while the script is still running,
 * for example by throwing or by calling back into Script.
 */
#pragma once

// A script host with a "Host" item whose output and events are recorded, for
// tests that run scripts through the real engine.

#include "script/HostScriptlet.h"
#include "script/ScriptHost.h"

#include <QStringList>
#include <memory>
#include <ostream>
#include <vector>

// Readable values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace quillet::test {

// Keeps the line and description of one reported error as plain values for later comparison.
struct TReportedError {
    quint32 Line;
    QString Description;
};

class TRecordingHost {
public:
    // The hooks capture this, which is why copying is deleted, and with it the implicit move: a
    // copy would carry hooks that still write to the original.
    TRecordingHost() : Script(std::make_unique<TJavaScript>()) {
        Host = CreateHostItem(
            [this](IHostScriptlet*, const QString& text) {
                Alerts << text;
                Events << QStringLiteral("alert");
            },
            [this](IHostScriptlet*, const QString& text) {
                Echoes << text;
                Events << QStringLiteral("echo");
                // OnEcho runs after the text is recorded, so an exception it throws still leaves
                // the echo in Echoes.
                if (OnEcho)
                    OnEcho(text);
            });
        Script->RegisterItem(Host);
        Script->OnError = [this](TCustomScript*, const TScriptError& error) {
            Errors.push_back({error.Line, error.Description});
            Events << QStringLiteral("error");
        };
        Script->OnEnter = [this](TCustomScript*) { Events << QStringLiteral("enter"); };
        Script->OnLeave = [this](TCustomScript*) { Events << QStringLiteral("leave"); };
        Script->OnStateChange = [this](TCustomScript*, TScriptState state) {
            // A state appears as state plus its integer value, such as state2.
            Events << QStringLiteral("state%1").arg(static_cast<int>(state));
        };
    }

    // Script is declared first and so would be destroyed last. Resetting it here first means any
    // hook the engine calls while shutting down still finds the lists alive.
    ~TRecordingHost() { Script.reset(); }
    TRecordingHost(const TRecordingHost&) = delete;
    TRecordingHost& operator=(const TRecordingHost&) = delete;

    // Each call replaces the script text and runs it at once.
    void Run(const QStringList& lines) {
        Script->SetLines(lines);
        Script->Execute();
    }

    std::unique_ptr<TJavaScript> Script;
    IHostScriptletPtr Host;
    std::function<void(const QString&)> OnEcho;
    QStringList Echoes;
    QStringList Alerts;
    QStringList Events;
    std::vector<TReportedError> Errors;
};

} // namespace quillet::test
