#pragma once
// quillet-cli download: the download mode without a window.
#include <QStringList>

namespace quillet {

// args: everything after "download". Returns the process exit code: 0 when every link was
// downloaded, 1 when some failed, 2 for bad arguments.
int RunDownloadCommand(const QStringList& args);

} // namespace quillet
