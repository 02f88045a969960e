#pragma once

// The main window's script host, set up the way the window's start-up step
// needs it:
//   1. a TJavaScript owned by the window (destroyed with it);
//   2. its window handle set to windowHandle;
//   3. the window registered as the item "Form" (its children by object name,
//      its properties by name);
//   4. a "Host" item whose Alert and Echo both call output, synchronously,
//      while the script runs; CreateObject gives an empty object;
//   5. OnError calling error with the zero-based line and the description.
// The window shows an error as ScriptErrorMessage(line, description) in a
// plain message box with an OK button.
//
// output may throw a std::exception to report a failure: the script then ends
// with a run-time error whose description is the exception's text.
//
// Typical use in the window's start-up:
//   m_script = quillet::CreateMainScriptHost(
//       this, winId(),
//       [this](const QString& text) { ParseStreamLines(text); },
//       [this](quint32 line, const QString& description) {
//           QMessageBox::information(this, AppTitle(),
//                                    quillet::ScriptErrorMessage(line, description));
//       });

#include "script/ScriptHost.h"

#include <functional>

namespace quillet {

using TScriptOutputHandler = std::function<void(const QString& text)>;
using TScriptErrorHandler = std::function<void(quint32 line, const QString& description)>;

TJavaScript* CreateMainScriptHost(QObject* window, quintptr windowHandle,
                                  TScriptOutputHandler output, TScriptErrorHandler error);

// "Error: Line number %d, %s" with line + 1 (so the first line is 1).
QString ScriptErrorMessage(quint32 line, const QString& description);

} // namespace quillet
