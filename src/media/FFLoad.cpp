#include "FFLoad.h"

#include "FFLog.h"

#include <QDir>
#include <QFileInfo>
#include <dlfcn.h>

TFFFunctions FF;

namespace {

// One entry of FFEntryPoints.inc in a form the loader can walk: the setter stores a resolved
// address (or null) into the entry's typed member of FF.
struct TEntryPoint {
    TFFLibrary Library;
    const char* Name;
    bool Required;
    void (*Store)(void* address);
};

// FFmpeg's functions are only reachable through dlsym's void*; POSIX guarantees that such an
// address converts to the function pointer type.
template <typename T> T FromSymbol(void* address) {
    return reinterpret_cast<T>(address);
}

const TEntryPoint kEntryPoints[] = {
#define REQUIRED(lib, name)                                                                        \
    {TFFLibrary::lib, #name, true,                                                                 \
     [](void* address) { FF.name = FromSymbol<decltype(FF.name)>(address); }},
#define OPTIONAL(lib, name)                                                                        \
    {TFFLibrary::lib, #name, false,                                                                \
     [](void* address) { FF.name = FromSymbol<decltype(FF.name)>(address); }},
#include "FFEntryPoints.inc"
#undef REQUIRED
#undef OPTIONAL
};

QString DlError() {
    const char* text = ::dlerror();
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

// Looks a name up in one library. dlerror is cleared first so that its text afterwards
// belongs to this lookup.
void* LookUp(void* handle, const char* name, QString* error) {
    ::dlerror();
    void* address = ::dlsym(handle, name);
    if (!address)
        *error = DlError();
    return address;
}

} // namespace

TFFLoader::TFFLoader(std::vector<TLibraryItem> table) : FTable(std::move(table)) {}

namespace {
// Under AddressSanitizer the libraries stay mapped after dlclose, so that what they keep for
// the life of the process can still be named in a leak report (and matched by the leak
// suppressions) instead of showing as an unknown module.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) // clang's way of saying so
#define QUILLET_ASAN_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QUILLET_ASAN_BUILD)
constexpr int kKeepMapped = RTLD_NODELETE;
#else
constexpr int kKeepMapped = 0;
#endif
} // namespace

TFFLoader::~TFFLoader() {
    WaitForBackgroundLoad();
    TFFLibrarySet all;
    all.set();
    UnloadLibrarySet(all);
}

TFFLoader& TFFLoader::Instance() {
    static TFFLoader loader;
    if (loader.FLoading.load(std::memory_order_acquire))
        loader.WaitForBackgroundLoad();
    return loader;
}

void TFFLoader::LoadInBackground(std::function<void()> load) {
    WaitForBackgroundLoad();
    std::lock_guard<std::mutex> lock(FLoadMutex);
    FLoading.store(true, std::memory_order_relaxed);
    // The thread's handle is in place before the thread can take the mutex: the load, when
    // it asks for the loader, finds itself there and does not wait for itself.
    FLoadThread = std::thread([this, load = std::move(load)] {
        load();
        std::lock_guard<std::mutex> done(FLoadMutex);
        FLoading.store(false, std::memory_order_release);
        FLoadDone.notify_all();
    });
}

void TFFLoader::WaitForBackgroundLoad() {
    std::unique_lock<std::mutex> lock(FLoadMutex);
    if (FLoadThread.get_id() == std::this_thread::get_id())
        return; // the load itself asks for the loader
    FLoadDone.wait(lock, [this] { return !FLoading.load(std::memory_order_acquire); });
    // The thread touches nothing of the loader once it has released the mutex after clearing
    // FLoading: joining under the mutex cannot wait on this thread.
    if (FLoadThread.joinable())
        FLoadThread.join();
}

std::vector<TLibraryItem> TFFLoader::DefaultLibraryTable() {
    // The package names must match the Depends of the program's Debian package
    // (cmake/Packaging.cmake).
    return {
        {TFFLibrary::avutil, QStringLiteral("libavutil.so.57"), "avutil_version",
         LIBAVUTIL_VERSION_MAJOR, QStringLiteral("libavutil57")},
        {TFFLibrary::swresample, QStringLiteral("libswresample.so.4"), "swresample_version",
         LIBSWRESAMPLE_VERSION_MAJOR, QStringLiteral("libswresample4")},
        {TFFLibrary::swscale, QStringLiteral("libswscale.so.6"), "swscale_version",
         LIBSWSCALE_VERSION_MAJOR, QStringLiteral("libswscale6")},
        {TFFLibrary::avcodec, QStringLiteral("libavcodec.so.59"), "avcodec_version",
         LIBAVCODEC_VERSION_MAJOR, QStringLiteral("libavcodec59")},
        {TFFLibrary::avformat, QStringLiteral("libavformat.so.59"), "avformat_version",
         LIBAVFORMAT_VERSION_MAJOR, QStringLiteral("libavformat59")},
        {TFFLibrary::avfilter, QStringLiteral("libavfilter.so.8"), "avfilter_version",
         LIBAVFILTER_VERSION_MAJOR, QStringLiteral("libavfilter8")},
        {TFFLibrary::avdevice, QStringLiteral("libavdevice.so.59"), "avdevice_version", 59,
         QStringLiteral("libavdevice59")},
    };
}

bool TFFLoader::LoadLibrarySet(TFFLibrarySet set) {
    for (int i = 0; i < kFFLibraryCount; ++i) {
        if (!set.test(static_cast<size_t>(i)))
            continue;
        if (!LoadOne(i)) {
            UnloadLibrarySet(set);
            return false;
        }
    }
    return true;
}

void TFFLoader::UnloadLibrarySet(TFFLibrarySet set) {
    for (int i = 0; i < kFFLibraryCount; ++i) {
        if (set.test(static_cast<size_t>(i)))
            ReleaseOne(i);
    }
}

bool TFFLoader::IsLibraryLoaded(TFFLibrary lib) const {
    const TLibraryStatus& status = FStatus[static_cast<size_t>(LibraryIndex(lib))];
    return status.Handle && status.Resolved;
}

bool TFFLoader::AreLibrariesLoaded(TFFLibrarySet set) const {
    for (int i = 0; i < kFFLibraryCount; ++i) {
        if (set.test(static_cast<size_t>(i)) && !IsLibraryLoaded(static_cast<TFFLibrary>(i)))
            return false;
    }
    return true;
}

QString TFFLoader::LoadedFileName(TFFLibrary lib) const {
    return FStatus[static_cast<size_t>(LibraryIndex(lib))].OpenedAs;
}

bool TFFLoader::LoadOne(int index) {
    TLibraryStatus& status = FStatus[static_cast<size_t>(index)];
    const TLibraryItem* item = nullptr;
    for (const TLibraryItem& row : FTable) {
        if (LibraryIndex(row.Library) == index)
            item = &row;
    }
    if (!item) {
        FLastError = QStringLiteral("Load library %1 error: %2")
                         .arg(index)
                         .arg(QStringLiteral("not in the library table"));
        return false;
    }

    if (!status.Handle) {
        // The folder's copy when it has one, else the dynamic linker's default search.
        QString path = item->FileName;
        if (!FLibraryPath.isEmpty()) {
            const QString inFolder = QDir(FLibraryPath).filePath(item->FileName);
            if (QFileInfo(inFolder).isFile())
                path = inFolder;
        }
        ::dlerror();
        status.Handle =
            ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | kKeepMapped);
        if (!status.Handle) {
            FLastError = QStringLiteral("Load library %1 error: %2").arg(path, DlError());
            // Found neither in the folder nor on the search path: the system lacks the
            // package, so the text says which one to install.
            if (path == item->FileName && !item->Package.isEmpty())
                FLastError += QStringLiteral(" (install the package %1)").arg(item->Package);
            return false;
        }
        status.OpenedAs = path;
    }

    if (!status.Resolved && Resolve(index))
        status.Resolved = true;
    if (!status.Resolved) {
        ReleaseOne(index);
        return false;
    }
    return true;
}

bool TFFLoader::Resolve(int index) {
    TLibraryStatus& status = FStatus[static_cast<size_t>(index)];
    const TFFLibrary lib = static_cast<TFFLibrary>(index);
    const TLibraryItem* item = nullptr;
    for (const TLibraryItem& row : FTable) {
        if (row.Library == lib)
            item = &row;
    }
    const QString fileName = status.OpenedAs;

    // A library of another FFmpeg generation has the same names with other layouts and
    // meanings, so its version is checked before anything is taken from it.
    QString error;
    void* versionAddress = LookUp(status.Handle, item->VersionName, &error);
    if (!versionAddress) {
        FLastError = QStringLiteral("Load function %1@%2 error: %3")
                         .arg(QString::fromLatin1(item->VersionName), fileName, error);
        return false;
    }
    const unsigned version = FromSymbol<unsigned (*)()>(versionAddress)();
    if (AV_VERSION_MAJOR(version) != item->MajorVersion) {
        FLastError = QStringLiteral("Load library %1 error: %2")
                         .arg(fileName, QStringLiteral("version %1.%2.%3 found, %4 needed")
                                            .arg(AV_VERSION_MAJOR(version))
                                            .arg(AV_VERSION_MINOR(version))
                                            .arg(AV_VERSION_MICRO(version))
                                            .arg(item->MajorVersion));
        return false;
    }

    for (const TEntryPoint& entry : kEntryPoints) {
        if (entry.Library != lib)
            continue;
        void* address = LookUp(status.Handle, entry.Name, &error);
        if (!address && entry.Required) {
            FLastError = QStringLiteral("Load function %1@%2 error: %3")
                             .arg(QString::fromLatin1(entry.Name), fileName, error);
            for (const TEntryPoint& e : kEntryPoints) {
                if (e.Library == lib)
                    e.Store(nullptr);
            }
            return false;
        }
        entry.Store(address);
    }

    if (lib == TFFLibrary::avutil && FInstallLogCallback)
        InstallEngineLogCallback();
    return true;
}

void TFFLoader::ReleaseOne(int index) {
    TLibraryStatus& status = FStatus[static_cast<size_t>(index)];
    const TFFLibrary lib = static_cast<TFFLibrary>(index);
    if (status.Resolved) {
        if (lib == TFFLibrary::avutil)
            RemoveEngineLogCallback();
        for (const TEntryPoint& entry : kEntryPoints) {
            if (entry.Library == lib)
                entry.Store(nullptr);
        }
        status.Resolved = false;
    }
    if (status.Handle) {
        ::dlclose(status.Handle);
        status.Handle = nullptr;
        status.OpenedAs.clear();
    }
}

bool LoadEngineLibraries(const QString& executableDir) {
    TFFLoader& loader = TFFLoader::Instance();
    if (loader.AreLibrariesLoaded(RequiredLibraries()))
        return true;
    for (const char* folder : {"lib", "../lib"}) {
        loader.SetLibraryPath(QDir::cleanPath(QDir(executableDir).filePath(QLatin1String(folder))));
        if (loader.LoadLibrarySet(RequiredLibraries()))
            return true;
    }
    return false;
}
