#pragma once

// What carries the window's runs over a crash, a kill or the end of the session: the journal
// of each conversion run (taken when the run starts, forgotten when it ends or the user stops
// it, kept when the run is interrupted), the offer at the next start to continue an
// interrupted run, and the sleep lock held while a conversion or a download goes on.
//
// Lives on the window's thread, beside the page stack whose runs it follows.

#include "ConversionRun.h"
#include "SleepInhibitor.h"

#include <QObject>
#include <memory>

namespace quillet {

class Dialogs;
class PageStack;
class TConversionJournal;
class TRunJournal;
struct TRunRequest;

// The kinds of the window's journals (the command line keeps its own).
inline constexpr const char* kWindowConvertKind = "window-convert";
inline constexpr const char* kWindowDownloadKind = "window-download";

class RunKeeper : public QObject {
    Q_OBJECT
public:
    // stateFolder: where the journals are kept; TRunJournal::StateFolder() when empty.
    RunKeeper(PageStack& pages, Dialogs& dialogs, const QString& stateFolder,
              QObject* parent = nullptr);
    // A run the user stopped by closing the window is forgotten; an interrupted one is kept.
    ~RunKeeper() override;

    // Looks for the window's most recent interrupted conversion run and offers to continue
    // it, naming what is left: yes queues exactly the files that were not converted, with the
    // run's format, preset and folder; no forgets the run. Then, when no conversion was
    // queued, the same for the most recent interrupted download run (its links not
    // downloaded, its folder and quality choice; a cut direct download resumes).
    void OfferInterrupted();
    // The session ends (SIGTERM, SIGHUP, SIGINT): the run going on stops as an interruption,
    // its journal stays for the next start.
    void Interrupt() { m_interrupted = true; }
    bool interrupted() const { return m_interrupted; }

    // The request of a run from these inputs with the settings' output choice and folder.
    static TRunRequest ConversionRequest(const QList<TRunInput>& inputs, bool join);

private:
    void ConversionStarting(const QList<TRunInput>& inputs, bool join);
    void ConversionEnded();
    bool OfferConversion();
    void OfferDownload();
    void DownloadStarted();
    void DownloadEnded();

    PageStack& m_pages;
    Dialogs& m_dialogs;
    QString m_stateFolder;
    // The journal of the conversion going on and what keeps it current.
    std::unique_ptr<TRunJournal> m_journal;
    std::unique_ptr<TConversionJournal> m_recorder;
    // An interrupted run the user chose to continue, until its run starts.
    std::unique_ptr<TRunJournal> m_offered;
    // The same for the download run: its journal, the request's item of each of the run's
    // links, and the run the user chose to continue.
    std::unique_ptr<TRunJournal> m_download;
    QList<int> m_downloadOrigin;
    std::unique_ptr<TRunJournal> m_offeredDownload;
    TSleepInhibitor m_convertLock;
    TSleepInhibitor m_downloadLock;
    bool m_interrupted = false;
};

} // namespace quillet
