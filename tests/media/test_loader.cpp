// The loader on Debian's real FFmpeg libraries, and on library folders that lack one, hold a
// broken one or hold one of another version.

#include "FFInterrupt.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "MediaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

const char* kSystemLibDir = "/usr/lib/x86_64-linux-gnu";

// A folder holding symlinks to the system's copies of the given files.
void LinkSystemLibraries(const QString& folder, const QStringList& files) {
    QDir().mkpath(folder);
    for (const QString& f : files) {
        ASSERT_TRUE(
            QFile::link(QDir(QLatin1String(kSystemLibDir)).filePath(f), QDir(folder).filePath(f)))
            << f.toStdString();
    }
}

const QStringList kRequiredFiles = {"libavutil.so.57",  "libswresample.so.4", "libswscale.so.6",
                                    "libavcodec.so.59", "libavformat.so.59",  "libavfilter.so.8"};

void ExpectNothingLoaded(const TFFLoader& loader) {
    for (int i = 0; i < kFFLibraryCount; ++i)
        EXPECT_FALSE(loader.IsLibraryLoaded(static_cast<TFFLibrary>(i))) << i;
    EXPECT_EQ(FF.av_log, nullptr);
    EXPECT_EQ(FF.swr_init, nullptr);
    EXPECT_EQ(FF.avcodec_open2, nullptr);
    EXPECT_EQ(FF.avformat_open_input, nullptr);
    EXPECT_EQ(FF.sws_scale, nullptr);
}

} // namespace

TEST(MediaLoader, LoadsRequiredSetFromDefaultPathAndReleasesIt) {
    TFFLoader loader;
    ASSERT_TRUE(loader.LoadLibrarySet(RequiredLibraries())) << loader.LastLoadError().toStdString();
    EXPECT_TRUE(loader.AreLibrariesLoaded(RequiredLibraries()));
    EXPECT_FALSE(loader.IsLibraryLoaded(TFFLibrary::avdevice));
    EXPECT_EQ(loader.LoadedFileName(TFFLibrary::avformat), "libavformat.so.59");
    ASSERT_NE(FF.avformat_open_input, nullptr);
    // The table's pointers are the library's own functions.
    EXPECT_STREQ(FF.av_get_pix_fmt_name(AV_PIX_FMT_YUV420P), "yuv420p");
    EXPECT_STREQ(FF.avcodec_get_name(AV_CODEC_ID_H264), "h264");

    loader.UnloadLibrarySet(RequiredLibraries());
    ExpectNothingLoaded(loader);
}

// A load in the background fills the table on a thread of its own: the load may ask for its
// own loader without waiting for itself, and whoever waits for it, on any thread, goes on only
// once every library is in the table.
TEST(MediaLoader, BackgroundLoadIsCompleteForEveryoneWhoWaitsForIt) {
    TFFLoader loader;
    std::thread::id loadingThread;
    loader.LoadInBackground([&] {
        loadingThread = std::this_thread::get_id();
        loader.WaitForBackgroundLoad(); // returns at once on the loading thread
        ASSERT_TRUE(loader.LoadLibrarySet(RequiredLibraries()));
    });
    std::atomic<bool> otherSawAll{false};
    std::thread other([&] {
        loader.WaitForBackgroundLoad();
        otherSawAll = loader.AreLibrariesLoaded(RequiredLibraries()) &&
                      FF.avformat_open_input != nullptr && FF.sws_scale != nullptr;
    });
    loader.WaitForBackgroundLoad();
    EXPECT_TRUE(loader.AreLibrariesLoaded(RequiredLibraries()));
    EXPECT_NE(loadingThread, std::this_thread::get_id());
    other.join();
    EXPECT_TRUE(otherSawAll);
}

TEST(MediaLoader, LibraryFolderIsLookedInFirstAndLoadingTwiceChangesNothing) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("lib");
    LinkSystemLibraries(folder, kRequiredFiles);
    TFFLoader loader;
    loader.SetLibraryPath(folder);
    ASSERT_TRUE(loader.LoadLibrarySet(RequiredLibraries())) << loader.LastLoadError().toStdString();
    EXPECT_EQ(loader.LoadedFileName(TFFLibrary::avcodec), folder + "/libavcodec.so.59");

    // Already resolved libraries are kept as they are.
    loader.SetLibraryPath(QString());
    ASSERT_TRUE(loader.LoadLibrarySet(RequiredLibraries()));
    EXPECT_EQ(loader.LoadedFileName(TFFLibrary::avcodec), folder + "/libavcodec.so.59");
}

TEST(MediaLoader, FolderLackingALibraryFallsBackToDefaultPath) {
    QTemporaryDir dir;
    LinkSystemLibraries(dir.path(), {"libavutil.so.57", "libavcodec.so.59"});
    TFFLoader loader;
    loader.SetLibraryPath(dir.path());
    ASSERT_TRUE(loader.LoadLibrarySet(RequiredLibraries())) << loader.LastLoadError().toStdString();
    EXPECT_EQ(loader.LoadedFileName(TFFLibrary::avutil), dir.filePath("libavutil.so.57"));
    EXPECT_EQ(loader.LoadedFileName(TFFLibrary::avfilter), "libavfilter.so.8");
}

TEST(MediaLoader, LibraryFoundNowhereFailsTheSetAndReleasesWhatLoaded) {
    std::vector<TLibraryItem> table = TFFLoader::DefaultLibraryTable();
    for (TLibraryItem& row : table) {
        if (row.Library == TFFLibrary::avfilter)
            row.FileName = "libavfilter.so.999";
    }
    TFFLoader loader(table);
    EXPECT_FALSE(loader.LoadLibrarySet(RequiredLibraries()));
    EXPECT_EQ(loader.LastLoadError(),
              "Load library libavfilter.so.999 error: libavfilter.so.999: cannot open shared "
              "object file: No such file or directory (install the package libavfilter8)");
    ExpectNothingLoaded(loader);
}

TEST(MediaLoader, BrokenLibraryInFolderFailsWithThePlatformMessage) {
    QTemporaryDir dir;
    LinkSystemLibraries(dir.path(), {"libavutil.so.57", "libavcodec.so.59"});
    QFile broken(dir.filePath("libavformat.so.59"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(4096, 'x'));
    broken.close();

    TFFLoader loader;
    loader.SetLibraryPath(dir.path());
    EXPECT_FALSE(loader.LoadLibrarySet(RequiredLibraries()));
    const QString path = dir.filePath("libavformat.so.59");
    EXPECT_EQ(loader.LastLoadError(),
              QStringLiteral("Load library %1 error: %1: invalid ELF header").arg(path));
    ExpectNothingLoaded(loader);
}

TEST(MediaLoader, MissingEntryPointNamesTheFirstMissingFunction) {
    struct Case {
        const char* Target; // what libswscale.so.6 in the folder really is
        const char* Start;  // the failure text begins so (%1 = the folder's path) ...
        const char* End;    // ... and ends so, after dlerror's file name
    } cases[] = {
        // A different library: its version function is the first name looked up.
        {"/usr/lib/x86_64-linux-gnu/libswresample.so.4",
         "Load function swscale_version@%1 error: ", ": undefined symbol: swscale_version"},
        // The right version without the functions: the first entry of the list is named.
        {FAKE_SWSCALE6, "Load function sws_getCachedContext@%1 error: %1",
         ": undefined symbol: sws_getCachedContext"},
        // Another generation is refused before anything is taken from it.
        {FAKE_SWSCALE5, "Load library %1 error: version 5.7.100 found, 6 needed", ""},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("libswscale.so.6");
        ASSERT_TRUE(QFile::link(QString::fromUtf8(c.Target), path));
        TFFLoader loader;
        loader.SetLibraryPath(dir.path());
        EXPECT_FALSE(loader.LoadLibrarySet(RequiredLibraries()));
        const QString error = loader.LastLoadError();
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.Start).arg(path))) << error.toStdString();
        EXPECT_TRUE(error.endsWith(QString::fromUtf8(c.End))) << error.toStdString();
        ExpectNothingLoaded(loader);
    }
}

TEST(MediaLoader, StartUpTriesLibThenParentLib) {
    // bin/lib holds a broken libavutil; ../lib (beside bin) holds a good one.
    QTemporaryDir dir;
    const QString bin = dir.filePath("bin");
    QDir().mkpath(bin + "/lib");
    QFile broken(bin + "/lib/libavutil.so.57");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a library");
    broken.close();
    LinkSystemLibraries(dir.filePath("lib"), {"libavutil.so.57"});

    ASSERT_TRUE(LoadEngineLibraries(bin)) << TFFLoader::Instance().LastLoadError().toStdString();
    EXPECT_EQ(TFFLoader::Instance().LoadedFileName(TFFLibrary::avutil),
              dir.filePath("lib/libavutil.so.57"));
    TFFLoader::Instance().UnloadLibrarySet(RequiredLibraries());
}

TEST(MediaLoader, ExecutableDoesNotLinkFFmpeg) {
    QProcess readelf;
    readelf.start("readelf", {"-d", QFile::symLinkTarget("/proc/self/exe")});
    ASSERT_TRUE(readelf.waitForFinished(30000));
    const QString out = QString::fromUtf8(readelf.readAllStandardOutput());
    ASSERT_TRUE(out.contains("(NEEDED)")) << "readelf printed no dependencies";
    EXPECT_TRUE(out.contains("libQt6Core")) << "readelf output not as expected";
    for (const QString& line : out.split('\n')) {
        if (line.contains("(NEEDED)")) {
            EXPECT_FALSE(line.contains("libav") || line.contains("libsw") ||
                         line.contains("libpostproc"))
                << line.toStdString();
        }
    }
}

namespace {
bool Answer(void* argument) {
    return *static_cast<bool*>(argument);
}
} // namespace

TEST(MediaInterrupt, RegistryAnswersPerThread) {
    TInterruptCB& registry = TInterruptCB::Instance();
    registry.ClearInterrupts();
    EXPECT_FALSE(registry.QueryInterrupt(1));

    bool stop = false;
    bool other = true;
    registry.AddInterrupt(1, &Answer, &stop);
    registry.AddInterrupt(1, &Answer, &other); // second entry of the thread: not consulted
    registry.AddInterrupt(2, &Answer, &other);
    EXPECT_FALSE(registry.QueryInterrupt(1));
    EXPECT_TRUE(registry.QueryInterrupt(2));
    stop = true;
    EXPECT_TRUE(registry.QueryInterrupt(1));

    // A duplicate is not added, so one removal takes the entry away.
    registry.AddInterrupt(1, &Answer, &stop);
    registry.RemoveInterrupt(1, &Answer, &stop);
    EXPECT_TRUE(registry.QueryInterrupt(1)); // now the entry with `other`
    registry.RemoveInterrupt(1, &Answer, &other);
    EXPECT_FALSE(registry.QueryInterrupt(1));
    registry.ClearInterrupts();
    EXPECT_FALSE(registry.QueryInterrupt(2));
}
