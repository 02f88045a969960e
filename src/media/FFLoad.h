#pragma once

#include "FFFunctions.h"

#include <QString>
#include <array>
#include <vector>

// One row of the library table: which shared library to open for a TFFLibrary, and which
// version of it this build's headers were written for.
struct TLibraryItem {
    TFFLibrary Library;
    QString FileName;        // e.g. "libavcodec.so.59"
    const char* VersionName; // the library's version function, e.g. "avcodec_version"
    unsigned MajorVersion;   // the major version the headers describe
    // The Debian package that installs the library (e.g. "libavcodec59"); named in the error
    // when the library is found nowhere. The program's package depends on these by name.
    QString Package = {};
};

// Opens FFmpeg's shared libraries at run time and fills the function table FF from them.
// Loading and releasing happen on the main thread (start-up and program end); the table is
// then read from any thread.
class TFFLoader {
public:
    explicit TFFLoader(std::vector<TLibraryItem> table = DefaultLibraryTable());
    ~TFFLoader();
    TFFLoader(const TFFLoader&) = delete;
    TFFLoader& operator=(const TFFLoader&) = delete;

    // The loader of the process, created on first use and released at program end.
    static TFFLoader& Instance();

    // Debian 12's FFmpeg 5.1: libavutil.so.57, libswresample.so.4, libswscale.so.6,
    // libavcodec.so.59, libavformat.so.59, libavfilter.so.8, libavdevice.so.59.
    static std::vector<TLibraryItem> DefaultLibraryTable();

    // The folder looked in first; a library that is not there comes from the default search
    // path of the dynamic linker.
    void SetLibraryPath(const QString& path) { FLibraryPath = path; }
    QString LibraryPath() const { return FLibraryPath; }

    // Loads and resolves every library of the set in load order. On the first failure every
    // library of the set is released again, LastLoadError names that failure and the result
    // is false. Libraries already loaded are kept as they are.
    bool LoadLibrarySet(TFFLibrarySet set);
    void UnloadLibrarySet(TFFLibrarySet set);
    bool IsLibraryLoaded(TFFLibrary lib) const;
    bool AreLibrariesLoaded(TFFLibrarySet set) const;
    QString LastLoadError() const { return FLastError; }

    // The path a loaded library was opened by (the folder's copy or the bare file name).
    QString LoadedFileName(TFFLibrary lib) const;

    // Whether loading libavutil installs the engine logger's callback (on by default).
    void SetInstallLogCallback(bool on) { FInstallLogCallback = on; }

private:
    struct TLibraryStatus {
        void* Handle = nullptr;
        bool Resolved = false;
        QString OpenedAs;
    };

    bool LoadOne(int index);
    void ReleaseOne(int index);
    bool Resolve(int index);

    std::vector<TLibraryItem> FTable;
    std::array<TLibraryStatus, kFFLibraryCount> FStatus;
    QString FLibraryPath;
    QString FLastError;
    bool FInstallLogCallback = true;
};

// The start-up step for the media libraries: the folder "lib" beside the executable, then
// "../lib" beside it (each followed by the default search path), with the required set.
// Returns true when the libraries are loaded; otherwise TFFLoader::Instance().LastLoadError()
// tells why.
bool LoadEngineLibraries(const QString& executableDir);
