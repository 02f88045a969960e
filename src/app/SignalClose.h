#pragma once

class QWidget;

namespace quillet {

// On SIGTERM, SIGINT or SIGHUP the window is closed through the event loop (so its
// close sequence runs) instead of the process dying with unsaved settings.
void InstallSignalClose(QWidget* window);

} // namespace quillet
