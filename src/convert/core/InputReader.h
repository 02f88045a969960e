#pragma once

// Reads the files of the input list in the background, on one thread per core, and hands
// the results to the thread that owns the reader (the window thread, or the command line's
// main thread) in the order the files were given: the rows, the load errors, and at the end
// of each call of Add its failed list. Pictures for the list are made on request, before any
// waiting file, and fitted into the size the list shows.
//
// Threads: the owner thread calls every public member and receives every result; the
// workers only read files with probes of their own and post (Handover's InvokeLater), never
// wait for the owner. m_mutex guards every field under "shared" below.

#include "InputList.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quillet {

class TInputReader : public QObject {
    Q_OBJECT
public:
    // threads: how many files are read at once; 0: one per core.
    explicit TInputReader(TAddFilesHost& host, int threads = 0, QObject* parent = nullptr);
    // Stops the workers: the file each one is reading is given up, nothing more is delivered.
    ~TInputReader() override;
    TInputReader(const TInputReader&) = delete;
    TInputReader& operator=(const TInputReader&) = delete;

    // Queues files behind those still being read. Their rows reach the host in this order,
    // with "File load error: " in the log for each file that cannot be read, and the failed
    // list of this call (when not empty) is shown once its last file is done. An empty list
    // does nothing. withPictures: each row also carries the picture from the middle of the
    // file at its own size (for a list that prints it; the window asks for pictures itself).
    void Add(const QStringList& fileNames, bool withPictures = false);
    // Forgets every file not delivered yet: no row, error or failed list of them arrives.
    void Clear();
    // Whether files are queued or being read that were not delivered yet.
    bool Reading() const { return m_delivered < m_added; }
    // How many files given so far have not been delivered yet.
    int Unread() const { return static_cast<int>(m_added - m_delivered); }
    // The failed list of the last Add whose files are all done.
    const QStringList& LastFailed() const { return m_lastFailed; }

    // Makes the picture from the middle of a video file, fitted into fit, ahead of the files
    // waiting to be read; the latest request is served first. done runs on the owner thread
    // with the picture (empty when none could be made), or with none when the request was
    // dropped unserved (too many newer ones).
    void RequestPicture(const QString& path, const QSize& fit,
                        std::function<void(const TBitmap24*)> done);
    // Drops the picture requests no worker has taken yet.
    void ClearPictureRequests();

    static int DefaultThreadCount();

signals:
    // Every file given so far has been delivered (or cleared).
    void finished();

private:
    struct FileJob {
        uint64_t seq = 0;
        QString path;
        bool picture = false;
    };
    struct FileResult {
        bool ok = false;
        bool fatal = false; // the media libraries are missing
        TInputItem item;
        QString error;
    };
    struct PictureJob {
        uint64_t id = 0;
        QString path;
        QSize fit;
    };
    struct Batch {
        uint64_t end = 0; // one past the sequence number of its last file
        QStringList failed;
        bool stopped = false; // a fatal error left its other files out
    };

    void Work();
    void Deliver();
    void PostDelivery(std::unique_lock<std::mutex>& lock);
    void StartWorkers();
    void FinishBatches();

    TAddFilesHost& m_host;
    const int m_threadCount;

    // Owner thread only.
    uint64_t m_added = 0;     // sequence number the next file gets
    uint64_t m_delivered = 0; // files before this one are delivered or cleared
    std::deque<Batch> m_batches;
    QStringList m_lastFailed;
    uint64_t m_nextPictureId = 1;
    std::map<uint64_t, std::function<void(const TBitmap24*)>> m_pictureDone;
    QElapsedTimer m_lastDelivery; // when the last delivery began

    // Shared.
    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    bool m_stop = false;
    bool m_deliveryPosted = false;
    uint64_t m_firstWanted = 0; // results of files before this one are dropped (Clear)
    std::deque<FileJob> m_files;
    std::vector<PictureJob> m_pictures; // served from the back
    std::map<uint64_t, FileResult> m_results;
    std::vector<std::pair<uint64_t, TBitmap24>> m_madePictures;
    std::vector<class TFFDecoder*> m_probes; // the workers' probes, for stopping them

    std::vector<std::thread> m_workers; // owner thread only
};

// Reads the files with a TInputReader and waits for the last one while the calling thread's
// events run (needs a QCoreApplication; for programs and tests without a window, never the
// window thread). Returns the failed list.
QStringList AddFiles(const QStringList& fileNames, TAddFilesHost& host, bool withPictures = false);

} // namespace quillet
