#pragma once

// The commands of quillet-cli. Each command's file registers it with a CliRegistrar at
// namespace scope; main() looks the command up by its name.

#include <QString>
#include <QStringList>
#include <vector>

namespace quillet::cli {

// Exit statuses shared by the commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1; // some file could not be handled
inline constexpr int kExitUsage = 2;  // bad arguments, or nothing could start

struct CliCommand {
    const char* name;                    // "convert"
    const char* synopsis;                // the arguments, for the usage text
    const char* summary;                 // one line
    int (*run)(const QStringList& args); // args: what follows the command's name
};

const std::vector<CliCommand>& Commands();

struct CliRegistrar {
    explicit CliRegistrar(const CliCommand& command);
};

// Lines to standard output and standard error (UTF-8, each flushed).
void Out(const QString& line);
void Err(const QString& line);
// A usage error of a command: the message and the command's synopsis on standard error.
int UsageError(const char* command, const QString& message);

// The folder of the executable with a trailing separator.
QString ExecutableDir();
// Loads the media libraries as the window does ("lib", "../lib" beside the program, then
// the system's); false after printing why.
bool LoadMediaLibraries();

} // namespace quillet::cli
