#include "InputReader.h"

#include "FFDecode.h"
#include "Handover.h"
#include "Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace quillet {

namespace {
// One delivery hands over at most this long's worth of rows, so that the owner thread's
// other events (paints, clicks, the accessibility bus) get their turn between two.
constexpr qint64 kDeliveryBudgetMs = 15;
constexpr size_t kMaxRowsPerDelivery = 64;
// Deliveries follow one another at least this far apart: the rows of the files read meanwhile
// arrive together, so that the list's work per delivery (a relayout, a repaint, the actions'
// states) is paid once per few dozen rows instead of once per file.
constexpr qint64 kDeliveryIntervalMs = 40;
// Picture requests beyond this many (a fast scroll through a long list) drop the oldest: the
// rows they were for are out of view, and ask again when they are painted again.
constexpr size_t kMaxPictureRequests = 64;
} // namespace

int TInputReader::DefaultThreadCount() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

TInputReader::TInputReader(TAddFilesHost& host, int threads, QObject* parent)
    : QObject(parent), m_host(host), m_threadCount(threads > 0 ? threads : DefaultThreadCount()) {}

TInputReader::~TInputReader() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_files.clear();
        m_pictures.clear();
        for (TFFDecoder* probe : m_probes)
            probe->Cancel();
    }
    m_work.notify_all();
    for (std::thread& t : m_workers)
        t.join();
}

void TInputReader::StartWorkers() {
    // Started on first use: a list that is never given files costs no threads.
    if (!m_workers.empty())
        return;
    for (int i = 0; i < m_threadCount; ++i)
        m_workers.emplace_back([this] { Work(); });
}

void TInputReader::Add(const QStringList& fileNames, bool withPictures) {
    if (fileNames.isEmpty())
        return;
    StartWorkers();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const QString& name : fileNames)
            m_files.push_back({m_added++, name, withPictures});
    }
    m_batches.push_back({m_added, {}, false});
    m_work.notify_all();
}

void TInputReader::Clear() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files.clear();
        m_results.clear();
        m_firstWanted = m_added;
    }
    m_delivered = m_added;
    m_batches.clear();
    emit finished();
}

void TInputReader::RequestPicture(const QString& path, const QSize& fit,
                                  std::function<void(const TBitmap24*)> done) {
    StartWorkers();
    const uint64_t id = m_nextPictureId++;
    m_pictureDone[id] = std::move(done);
    std::vector<uint64_t> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pictures.push_back({id, path, fit});
        if (m_pictures.size() > kMaxPictureRequests) {
            dropped.push_back(m_pictures.front().id);
            m_pictures.erase(m_pictures.begin());
        }
    }
    m_work.notify_one();
    for (uint64_t d : dropped) {
        // Told "no picture" so that the row asks again when it is painted again.
        auto it = m_pictureDone.find(d);
        if (it == m_pictureDone.end())
            continue;
        auto call = std::move(it->second);
        m_pictureDone.erase(it);
        if (call)
            call(nullptr);
    }
}

void TInputReader::ClearPictureRequests() {
    std::vector<uint64_t> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const PictureJob& job : m_pictures)
            dropped.push_back(job.id);
        m_pictures.clear();
    }
    for (uint64_t d : dropped)
        m_pictureDone.erase(d);
}

void TInputReader::PostDelivery(std::unique_lock<std::mutex>& lock) {
    // One delivery waits in the owner's queue at most; it takes everything ready by then.
    if (m_deliveryPosted || m_stop)
        return;
    m_deliveryPosted = true;
    lock.unlock();
    InvokeLater(this, [this] { Deliver(); });
}

void TInputReader::Work() {
    TFFDecoder probe;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_probes.push_back(&probe);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_stop || !m_pictures.empty() || !m_files.empty(); });
        if (m_stop)
            break;
        if (!m_pictures.empty()) {
            const PictureJob job = m_pictures.back();
            m_pictures.pop_back();
            lock.unlock();
            TBitmap24 picture;
            try {
                ProbeMiddlePicture(probe, job.path, picture, job.fit.width(), job.fit.height());
            } catch (const std::exception&) {
                picture = TBitmap24(); // no media libraries: the row's error says so
            }
            lock.lock();
            m_madePictures.emplace_back(job.id, std::move(picture));
            PostDelivery(lock);
            if (!lock.owns_lock())
                lock.lock();
            continue;
        }
        const FileJob job = m_files.front();
        m_files.pop_front();
        lock.unlock();
        FileResult result;
        try {
            result.ok = ProbeInputItem(probe, job.path, result.item, &result.error, job.picture);
        } catch (const std::exception& e) {
            result.fatal = true;
            result.error = QString::fromUtf8(e.what());
        }
        lock.lock();
        if (job.seq >= m_firstWanted) {
            m_results.emplace(job.seq, std::move(result));
            PostDelivery(lock);
            if (!lock.owns_lock())
                lock.lock();
        }
    }
    m_probes.erase(std::find(m_probes.begin(), m_probes.end(), &probe));
}

void TInputReader::Deliver() {
    const qint64 since = m_lastDelivery.isValid() ? m_lastDelivery.elapsed() : kDeliveryIntervalMs;
    if (since < kDeliveryIntervalMs) {
        // Too soon after the last one: this delivery waits for the rest of the interval, and
        // the workers post none meanwhile (m_deliveryPosted stays set).
        QTimer::singleShot(static_cast<int>(kDeliveryIntervalMs - since), this,
                           [this] { Deliver(); });
        return;
    }
    m_lastDelivery.start();
    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<uint64_t, TBitmap24>> pictures;
    std::vector<std::pair<uint64_t, FileResult>> ready;
    bool more = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_deliveryPosted = false;
        pictures.swap(m_madePictures);
        // The files in order, as far as they are done (a file still being read holds back
        // those after it), a bounded number per turn: whatever the number of files waiting,
        // one turn costs the same.
        uint64_t next = m_delivered;
        while (!m_results.empty() && m_results.begin()->first == next &&
               ready.size() < kMaxRowsPerDelivery) {
            auto it = m_results.begin();
            ready.emplace_back(it->first, std::move(it->second));
            m_results.erase(it);
            ++next;
        }
        more = !m_results.empty() && m_results.begin()->first == next;
    }

    for (auto& [id, picture] : pictures) {
        auto it = m_pictureDone.find(id);
        if (it == m_pictureDone.end())
            continue;
        auto call = std::move(it->second);
        m_pictureDone.erase(it);
        if (call)
            call(&picture);
    }

    size_t taken = 0;
    if (!ready.empty()) {
        m_host.beginUpdate();
        for (; taken < ready.size(); ++taken) {
            // Another part of the list's owner may have cleared it meanwhile.
            if (ready[taken].first != m_delivered)
                break;
            FileResult& r = ready[taken].second;
            Batch* batch = m_batches.empty() ? nullptr : &m_batches.front();
            ++m_delivered;
            if (batch && batch->stopped) {
                // Left out after the media libraries went missing.
            } else if (r.fatal) {
                if (batch)
                    batch->stopped = true;
                // From a call of its own: the window shows it in a modal message box.
                InvokeLater(this, [this, text = r.error] { m_host.mediaError(text); });
            } else if (!r.ok) {
                AppendLog(QStringLiteral("File load error: ") + r.error);
                if (batch)
                    batch->failed << r.error;
                m_host.rowFailed(r.error);
            } else {
                m_host.appendRow(r.item);
            }
            FinishBatches();
            if (clock.elapsed() >= kDeliveryBudgetMs) {
                ++taken;
                break;
            }
        }
        m_host.endUpdate();
    }
    if (taken < ready.size()) {
        // Over the budget: the rest goes back and waits for the next turn.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = taken; i < ready.size(); ++i) {
            if (ready[i].first >= m_firstWanted)
                m_results.emplace(ready[i].first, std::move(ready[i].second));
        }
        more = true;
    }
    if (more) {
        std::unique_lock<std::mutex> lock(m_mutex);
        PostDelivery(lock);
    }
    if (!ready.empty() && !Reading())
        emit finished();
}

void TInputReader::FinishBatches() {
    while (!m_batches.empty() && m_batches.front().end <= m_delivered) {
        const QStringList failed = m_batches.front().failed;
        m_batches.pop_front();
        m_lastFailed = failed;
        if (failed.isEmpty())
            continue;
        // Shown from a call of its own: the failed-files window is modal, and the rows after
        // it keep arriving while it is open.
        InvokeLater(this, [this, failed] { m_host.showFailed(failed); });
    }
}

QStringList AddFiles(const QStringList& fileNames, TAddFilesHost& host, bool withPictures) {
    if (fileNames.isEmpty())
        return {};
    QEventLoop loop;
    TInputReader reader(host);
    QObject::connect(&reader, &TInputReader::finished, &loop, &QEventLoop::quit);
    reader.Add(fileNames, withPictures);
    if (reader.Reading())
        loop.exec();
    // The failed list is shown from a call of its own, which is still waiting.
    QCoreApplication::sendPostedEvents();
    return reader.LastFailed();
}

} // namespace quillet
