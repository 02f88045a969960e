#pragma once

#include "FFFunctions.h"

#include <QString>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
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
// Loading and releasing happen on one thread at a time: the main thread, or the thread of a
// background load (LoadInBackground), during which every other thread that asks for the
// loader (Instance) waits until the table is filled. The table is then read from any thread.
class TFFLoader {
public:
    explicit TFFLoader(std::vector<TLibraryItem> table = DefaultLibraryTable());
    ~TFFLoader();
    TFFLoader(const TFFLoader&) = delete;
    TFFLoader& operator=(const TFFLoader&) = delete;

    // The loader of the process, created on first use and released at program end. While a
    // background load runs, waits for its end (except on the loading thread itself).
    static TFFLoader& Instance();

    // Runs load (which fills this loader, e.g. with LoadLibrarySet) on a thread of its own and
    // returns at once: the dynamic linker's work on FFmpeg and its many dependencies (a tenth
    // of a second and more) then keeps no window from answering. Whoever needs the libraries
    // gets them through Instance(), which waits until load has returned. A second call while
    // one runs waits for the first.
    void LoadInBackground(std::function<void()> load);
    // Waits for a background load to end; at once when none runs or on the loading thread.
    void WaitForBackgroundLoad();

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

    // The background load. FLoadMutex guards FLoadThread; FLoading is set
    // (by the starting thread) before the thread starts and cleared (release) once load has
    // returned, so that a reader that sees it clear also sees the filled table.
    std::atomic<bool> FLoading{false};
    std::mutex FLoadMutex;
    std::condition_variable FLoadDone;
    std::thread FLoadThread;
};

// The start-up step for the media libraries: the folder "lib" beside the executable, then
// "../lib" beside it (each followed by the default search path), with the required set.
// Returns true when the libraries are loaded; otherwise TFFLoader::Instance().LastLoadError()
// tells why.
bool LoadEngineLibraries(const QString& executableDir);
