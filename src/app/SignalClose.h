#pragma once

#include <functional>

class QObject;

namespace quillet {

// On SIGTERM, SIGHUP or SIGINT (a logout, a shutdown, a closed terminal, kill) interrupt runs
// on context's thread, through its event loop (never inside the signal handler), and then the
// event loop ends. The window's interrupt stops a run as an interruption and closes the window
// without a question, so that its settings are written and the program ends promptly instead
// of the session manager having to kill it.
void InstallSignalClose(QObject* context, std::function<void()> interrupt);

} // namespace quillet
