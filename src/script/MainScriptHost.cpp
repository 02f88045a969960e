/*
 * Builds the main window's script host, a TJavaScript with a Form item and a Host item registered.
 * Host output and script errors are routed to the caller's callbacks.
 */
#include "script/MainScriptHost.h"

#include "script/ComponentScriptlet.h"
#include "script/HostScriptlet.h"

namespace quillet {

TJavaScript* CreateMainScriptHost(QObject* window, quintptr windowHandle,
                                  TScriptOutputHandler output, TScriptErrorHandler error) {
    auto* script = new TJavaScript(window);
    script->SetWindowHandle(windowHandle);
    script->RegisterItem(CreateComponentItem(window, QStringLiteral("Form")));
    // Alert and Echo lead to the same handler: a script's Alert text is
    // treated exactly like its Echo text.
    const THostTextEvent toOutput = [output = std::move(output)](IHostScriptlet*,
                                                                 const QString& text) {
        // An empty output callback silently drops the text.
        if (output)
            output(text);
    };
    script->RegisterItem(CreateHostItem(toOutput, toOutput));
    // The record's line is passed on unchanged, still zero-based.
    script->OnError = [error = std::move(error)](TCustomScript*, const TScriptError& record) {
        if (error)
            error(record.Line, record.Description);
    };
    return script;
}

QString ScriptErrorMessage(quint32 line, const QString& description) {
    return QString::asprintf("Error: Line number %d, %s", static_cast<int>(line + 1),
                             description.toUtf8().constData());
}

} // namespace quillet
