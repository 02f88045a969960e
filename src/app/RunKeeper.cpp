#include "RunKeeper.h"

#include "Branding.h"
#include "Catalogue.h"
#include "ConversionJournal.h"
#include "Dialogs.h"
#include "DownloadPages.h"
#include "Log.h"
#include "ModePage.h"
#include "PageStack.h"
#include "Paths.h"
#include "ProgressPage.h"
#include "RunJournal.h"
#include "Settings.h"
#include "UrlListPage.h"

#include <QDir>
#include <QFileInfo>
#include <optional>

namespace quillet {

namespace {

// Where each item of a run about to start stands in the run the user chose to continue (whose
// items not yet done are what is left of it), or nothing when the items are not those. In a
// join the run is done or not as a whole: its first item tells.
std::optional<QList<int>> ItemsOfOffered(const TRunJournal& offered, const QStringList& items,
                                         bool join) {
    const QStringList& asked = offered.request().items;
    QList<bool> used(asked.size(), false);
    QList<int> origin;
    for (const QString& item : items) {
        int found = -1;
        for (int j = 0; j < asked.size() && found < 0; ++j) {
            if (!used[j] && asked[j] == item && !offered.IsEarlierDone(join ? 0 : j))
                found = j;
        }
        if (found < 0)
            return std::nullopt;
        used[found] = true;
        origin << found;
    }
    return origin;
}

// How many of the files left the offer names; the rest are counted.
constexpr int kNamedFiles = 10;

QString AbsoluteFolder(const QString& folder) {
    return WithTrailingSeparator(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
}

// The catalogue's class and format of a format name; false when there is none.
bool FindFormatNamed(const QString& name, int* cls, int* fmt) {
    for (int c = 0; c < kFormatClassCount; ++c) {
        for (int f = 0; f < FormatCount(c); ++f) {
            if (QLatin1String(FindFormat(c, f)->name) == name) {
                *cls = c;
                *fmt = f;
                return true;
            }
        }
    }
    return false;
}

} // namespace

RunKeeper::RunKeeper(PageStack& pages, Dialogs& dialogs, const QString& stateFolder,
                     QObject* parent)
    : QObject(parent), m_pages(pages), m_dialogs(dialogs),
      m_stateFolder(stateFolder.isEmpty() ? TRunJournal::StateFolder() : stateFolder) {
    ProgressPage* progress = pages.progress();
    connect(progress, &ProgressPage::runStarting, this, &RunKeeper::ConversionStarting);
    connect(progress, &ProgressPage::runEnded, this, &RunKeeper::ConversionEnded);
    // Connected after the window's own handler, which starts the run.
    TDownloadPages* download = pages.download();
    connect(&pages, &PageStack::downloadRequested, this, &RunKeeper::DownloadStarted);
    connect(download, &TDownloadPages::runEnded, this, &RunKeeper::DownloadEnded);
    connect(&download->run(), &TDownloadRun::linkSaved, this,
            [this](int link, const QString& path) {
                if (m_download && link >= 0 && link < m_downloadOrigin.size())
                    m_download->MarkDone(m_downloadOrigin[link], QDir::cleanPath(path));
            });
}

RunKeeper::~RunKeeper() {
    // The window closed by the user while a run went on: the user stopped it, and a run the
    // user stopped is not offered again. An interrupted run keeps its journal.
    if (m_journal && !m_interrupted)
        m_journal->Finish();
    if (m_download && !m_interrupted)
        m_download->Finish();
}

TRunRequest RunKeeper::ConversionRequest(const QList<TRunInput>& inputs, bool join) {
    const TSettings& s = Settings();
    const TPresetIdentity id = PresetIdentityOf(s);
    const TFormatInfo* info = FindFormat(id.formatClass, id.format);
    TRunRequest r;
    r.kind = QLatin1String(kWindowConvertKind);
    for (const TRunInput& input : inputs)
        r.items << QDir::cleanPath(QFileInfo(input.path).absoluteFilePath());
    r.format = info ? QLatin1String(info->name) : QString();
    r.preset = id.preset;
    if (join)
        r.options << QStringLiteral("join");
    if (s.loudnessTarget != 0)
        r.options << QStringLiteral("loudness=%1").arg(s.loudnessTarget);
    r.folder = AbsoluteFolder(s.outputFileDir);
    return r;
}

void RunKeeper::ConversionStarting(const QList<TRunInput>& inputs, bool join) {
    m_recorder.reset();
    if (m_journal)
        m_journal->Finish(); // an earlier run of this window that never reported its end
    m_journal.reset();
    TRunRequest request = ConversionRequest(inputs, join);
    QList<int> origin;
    // The run the user chose to continue: its inputs are what was left of it.
    if (m_offered) {
        const TRunRequest& asked = m_offered->request();
        if (asked.format == request.format && asked.preset == request.preset &&
            asked.options == request.options && asked.folder == request.folder) {
            if (auto items = ItemsOfOffered(*m_offered, request.items, join)) {
                origin = *items;
                m_journal = std::move(m_offered);
            }
        }
        m_offered.reset();
    }
    if (!m_journal) {
        origin.clear();
        for (int i = 0; i < request.items.size(); ++i)
            origin << i;
        m_journal = std::make_unique<TRunJournal>(request, m_stateFolder);
        // The same files chosen again by hand are converted again, as asked.
        m_journal->ForgetEarlier();
    }
    m_journal->Start();
    m_recorder =
        std::make_unique<TConversionJournal>(*m_journal, m_pages.progress()->run(), origin);
    const TRunRequest& r = m_journal->request();
    m_convertLock.Acquire(join ? QStringLiteral("Joining %1 files into one %2 file in %3")
                                     .arg(inputs.size())
                                     .arg(r.format, r.folder)
                               : QStringLiteral("Converting %1 files to %2 in %3")
                                     .arg(inputs.size())
                                     .arg(r.format, r.folder));
}

void RunKeeper::ConversionEnded() {
    m_convertLock.Release();
    m_recorder.reset();
    // A run that ended, or that the user cancelled, is not offered again.
    if (m_journal && !m_interrupted)
        m_journal->Finish();
    m_journal.reset();
}

void RunKeeper::DownloadStarted() {
    const TDownloadRun& run = m_pages.download()->run();
    if (m_download)
        m_download->Finish();
    m_download.reset();
    if (!run.Running())
        return;
    TRunRequest request;
    request.kind = QLatin1String(kWindowDownloadKind);
    request.items = run.Links();
    request.options << (Settings().preferYouTubeQuality ? QStringLiteral("prefer")
                                                        : QStringLiteral("no-prefer"));
    request.folder = AbsoluteFolder(run.DownloadFolder());
    m_downloadOrigin.clear();
    // The run the user chose to continue: its links are what was left of it.
    if (m_offeredDownload) {
        const TRunRequest& asked = m_offeredDownload->request();
        if (asked.options == request.options && asked.folder == request.folder) {
            if (auto items = ItemsOfOffered(*m_offeredDownload, request.items, false)) {
                m_downloadOrigin = *items;
                m_download = std::move(m_offeredDownload);
            }
        }
        m_offeredDownload.reset();
    }
    if (!m_download) {
        m_downloadOrigin.clear();
        for (int i = 0; i < request.items.size(); ++i)
            m_downloadOrigin << i;
        m_download = std::make_unique<TRunJournal>(request, m_stateFolder);
        m_download->ForgetEarlier();
    }
    m_download->Start();
    m_downloadLock.Acquire(QStringLiteral("Downloading %1 links into %2")
                               .arg(request.items.size())
                               .arg(request.folder));
}

void RunKeeper::DownloadEnded() {
    m_downloadLock.Release();
    // The window's Cancel is the user's; the end of the session interrupts.
    if (m_download && !m_interrupted)
        m_download->Finish();
    m_download.reset();
}

void RunKeeper::OfferInterrupted() {
    if (!OfferConversion())
        OfferDownload();
}

void RunKeeper::OfferDownload() {
    for (const TRunRequest& found :
         TRunJournal::FindInterrupted(QLatin1String(kWindowDownloadKind), m_stateFolder)) {
        auto journal = std::make_unique<TRunJournal>(found, m_stateFolder);
        if (journal->path().isEmpty() || !journal->interrupted())
            continue;
        const TRunRequest& r = journal->request();
        QStringList left;
        for (int i = 0; i < r.items.size(); ++i)
            if (!journal->IsEarlierDone(i))
                left << r.items[i];
        if (left.isEmpty()) {
            journal->Finish();
            continue;
        }
        if (!Branding().download) {
            AppendLog(QStringLiteral("An interrupted download (%1 links into %2) cannot be "
                                     "continued by this edition; it is left as it is")
                          .arg(r.items.size())
                          .arg(r.folder));
            return;
        }
        QString text = QStringLiteral("The last download was interrupted: %1 of %2 links were "
                                      "not downloaded. Continue?\n\nLeft to download into %3:")
                           .arg(left.size())
                           .arg(r.items.size())
                           .arg(r.folder);
        for (int i = 0; i < left.size() && i < kNamedFiles; ++i)
            text += u'\n' + left[i];
        if (left.size() > kNamedFiles)
            text += QStringLiteral("\nand %1 more").arg(left.size() - kNamedFiles);
        if (!m_dialogs.confirm(text)) {
            journal->Finish();
            return;
        }
        TSettings& s = Settings();
        s.outputURLDir = r.folder;
        s.preferYouTubeQuality = r.options.contains(QStringLiteral("prefer"));
        m_offeredDownload = std::move(journal);
        m_pages.mode()->choose(true);
        m_pages.clearUrlList();
        m_pages.wizard().ShowPage(WizardPage::UrlList);
        m_pages.restoreDownloadPage();
        m_pages.download()->urlPage()->PasteText(left.join(u'\n'));
        m_pages.wizard().Next();
        return;
    }
}

bool RunKeeper::OfferConversion() {
    for (const TRunRequest& found :
         TRunJournal::FindInterrupted(QLatin1String(kWindowConvertKind), m_stateFolder)) {
        auto journal = std::make_unique<TRunJournal>(found, m_stateFolder);
        // Set aside as damaged, or taken by another window meanwhile.
        if (journal->path().isEmpty() || !journal->interrupted())
            continue;
        const TRunRequest& r = journal->request();
        const bool join = r.options.contains(QStringLiteral("join"));
        QStringList left;
        for (int i = 0; i < r.items.size(); ++i) {
            if (!journal->IsEarlierDone(join ? 0 : i))
                left << r.items[i];
        }
        if (left.isEmpty()) {
            // Every output was made: the run was over but for its last record.
            journal->Finish();
            continue;
        }
        int cls = -1, fmt = -1;
        if (!FindFormatNamed(r.format, &cls, &fmt) || r.preset < 0 ||
            r.preset >= static_cast<int>(FindFormat(cls, fmt)->presets.size()) ||
            join != Branding().merge) {
            AppendLog(QStringLiteral("An interrupted conversion (%1 files to %2 in %3) cannot be "
                                     "continued by this program; it is left as it is")
                          .arg(r.items.size())
                          .arg(r.format, r.folder));
            continue;
        }
        QString text = QStringLiteral("The last conversion was interrupted: %1 of %2 files were "
                                      "not converted. Continue?\n\nLeft to convert to %3 in %4:")
                           .arg(left.size())
                           .arg(r.items.size())
                           .arg(r.format, r.folder);
        for (int i = 0; i < left.size() && i < kNamedFiles; ++i)
            text += u'\n' + QFileInfo(left[i]).fileName();
        if (left.size() > kNamedFiles)
            text += QStringLiteral("\nand %1 more").arg(left.size() - kNamedFiles);
        if (!m_dialogs.confirm(text)) {
            journal->Finish();
            return false;
        }
        TSettings& s = Settings();
        s.outputFormatClass = static_cast<std::uint8_t>(cls);
        s.*(FormatClasses()[static_cast<size_t>(cls)].formatField) = static_cast<std::uint8_t>(fmt);
        *PresetField(s, cls, fmt) = r.preset;
        s.outputFileDir = r.folder;
        // The run continues with the loudness it started with ("loudness=N", else none).
        s.loudnessTarget = 0;
        for (const QString& option : r.options) {
            if (option.startsWith(QLatin1String("loudness=")))
                s.loudnessTarget = option.mid(9).toInt();
        }
        m_offered = std::move(journal);
        // Through the wizard's own steps, so that the pages show the run as any other.
        m_pages.mode()->choose(false);
        m_pages.wizard().ShowPage(WizardPage::FileList);
        m_pages.clearFileList();
        m_pages.AddFiles(left);
        m_pages.wizard().ShowPage(WizardPage::Output);
        m_pages.restoreOutputChoice();
        m_pages.wizard().Next();
        return true;
    }
    return false;
}

} // namespace quillet
