/*
 * Drives the wizard's page flow. Next, Back and Exit each switch on the host's current page, check
 * a guard (a file or link count, a usable output folder, or a yes from a confirmation), and then
 * ask the host to change page, clear lists, or start or cancel work. Every page change through
 * show() also refreshes the captions, so the title and buttons follow the page. GoToFirstPage
 * picks the mode page only when downloading is switched on. ConfirmClose asks the same questions
 * as Cancel on the progress pages.
 */
#include "Wizard.h"

#include "Dialogs.h"

#include <QDir>
#include <QFileInfo>

namespace quillet {

namespace {
const QString kQuit = QStringLiteral("Are you sure to quit now?");
const QString kCancel = QStringLiteral("Are you sure to cancel?");
const QString kCancelBack = QStringLiteral("Are you sure to cancel and go back?");
const QString kCancelConversion = QStringLiteral("Do you really want to cancel the conversion?");
const QString kCancelDownload = QStringLiteral("Do you really want to cancel the downloading?");
const QString kFolderFailed = QStringLiteral(
    "Fail to create directory! Please check if output folder have the right format!");
} // namespace

Wizard::Wizard(WizardHost& host, Dialogs& dialogs, bool downloadSwitch, bool mergeSwitch,
               const QString& applicationTitle)
    : m_host(host), m_dialogs(dialogs), m_download(downloadSwitch), m_merge(mergeSwitch),
      m_title(applicationTitle) {}

void Wizard::UpdatePageCaptions() {
    // The captions are built from the host's current page, so this must run after showPage, or the
    // captions would describe the old page.
    m_host.applyCaptions(CaptionsFor(m_host.currentPage(), m_download, m_merge, m_title));
}

void Wizard::show(WizardPage page) {
    m_host.showPage(page);
    UpdatePageCaptions();
}

// The mode page is used only with the download switch, so without it the file list is the first
// page.
void Wizard::GoToFirstPage() { show(m_download ? WizardPage::Mode : WizardPage::FileList); }

// An empty path fails, and an existing folder succeeds without creating anything. Otherwise the
// folder is created with its parents and checked again, so a path naming an existing file gives
// false.
bool Wizard::EnsureFolder(const QString& path) {
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).isDir())
        return true;
    return QDir().mkpath(path) && QFileInfo(path).isDir();
}

void Wizard::Next() {
    switch (m_host.currentPage()) {
    case WizardPage::Mode:
        if (m_host.downloadChosen()) {
            m_host.showPage(WizardPage::UrlList);
            // The link page is shown first and its stored entries are restored next; the captions
            // are refreshed last, by hand, because show() is not used here.
            m_host.restoreDownloadPage();
            UpdatePageCaptions();
        } else {
            show(WizardPage::FileList);
        }
        break;
    case WizardPage::FileList:
        if (m_host.fileCount() > 0) {
            show(WizardPage::Output);
            // Back from Output stores nothing, so coming here again restores the choice last
            // stored by Next.
            m_host.restoreOutputChoice();
        } else {
            m_dialogs.notice("Please add the video files you want to convert");
        }
        break;
    case WizardPage::Output:
        // The choice is stored before the folder check, so it is kept even when the folder cannot
        // be made.
        m_host.storeOutputChoice();
        if (EnsureFolder(m_host.outputFileDir())) {
            // Let the waiting paints run so the progress page shows before work starts.
            m_host.processPendingEvents();
            show(WizardPage::ConvertProgress);
            m_host.setCompletionCheckBoxes();
            // The completion check boxes are set before the conversion is asked to begin.
            m_host.postBeginConversion();
        } else {
            m_dialogs.notice(kFolderFailed);
        }
        break;
    case WizardPage::ConvertSummary:
        // Finish on the summary empties both lists before going back to the first page.
        m_host.clearFileList();
        m_host.clearConvertedList();
        GoToFirstPage();
        break;
    case WizardPage::UrlList:
        // The page is stored before its links are counted, so its entries survive the notice.
        m_host.storeDownloadPage();
        if (m_host.urlCount() == 0) {
            m_dialogs.notice("Please Copy & Paste the YouTube video links you want to download.");
        } else if (EnsureFolder(m_host.outputUrlDir())) {
            show(WizardPage::DownloadProgress);
            // Files from an earlier download are cleared before the new one begins.
            m_host.clearDownloadedFiles();
            m_host.beginDownload();
        } else {
            m_dialogs.notice(kFolderFailed);
        }
        break;
    case WizardPage::DownloadSummary:
        m_host.clearUrlList();
        m_host.clearDownloadList();
        GoToFirstPage();
        break;
    case WizardPage::ConvertProgress:
    case WizardPage::DownloadProgress:
        break; // Next is disabled while work runs
    }
}

void Wizard::Back() {
    switch (m_host.currentPage()) {
    case WizardPage::FileList:
        // Back does something here only with the download switch, the only case in which
        // CaptionsFor enables Back on this page.
        if (m_download && m_dialogs.confirm(kCancelBack)) {
            m_host.clearFileList();
            GoToFirstPage();
        }
        break;
    case WizardPage::Output:
        // The page's changes are dropped: nothing is stored.
        show(WizardPage::FileList);
        break;
    case WizardPage::UrlList:
        if (m_dialogs.confirm(kCancelBack)) {
            m_host.clearUrlList();
            GoToFirstPage();
        }
        break;
    default:
        break; // Back is disabled on the other pages
    }
}

void Wizard::Exit() {
    switch (m_host.currentPage()) {
    case WizardPage::Mode:
    case WizardPage::ConvertSummary:
    case WizardPage::DownloadSummary:
        if (m_dialogs.confirm(kQuit))
            m_host.closeWindow();
        break;
    case WizardPage::FileList:
        if (m_download) {
            if (m_dialogs.confirm(kCancel)) {
                m_host.clearFileList();
                GoToFirstPage();
            }
        } else if (m_dialogs.confirm(kQuit)) {
            m_host.closeWindow();
        }
        break;
    case WizardPage::Output:
        if (m_dialogs.confirm(kCancel)) {
            m_host.clearFileList();
            GoToFirstPage();
        }
        break;
    case WizardPage::ConvertProgress:
        if (m_dialogs.confirm(kCancelConversion)) {
            m_host.cancelConversion();
            UpdatePageCaptions();
        }
        break;
    case WizardPage::UrlList:
        if (m_dialogs.confirm(kCancel)) {
            m_host.clearUrlList();
            GoToFirstPage();
        }
        break;
    case WizardPage::DownloadProgress:
        if (m_dialogs.confirm(kCancelDownload))
            m_host.cancelDownload();
        break;
    }
}

bool Wizard::ConfirmClose() {
    switch (m_host.currentPage()) {
    case WizardPage::ConvertProgress:
        return m_dialogs.confirm(kCancelConversion);
    case WizardPage::DownloadProgress:
        return m_dialogs.confirm(kCancelDownload);
    default:
        // Every page without a running job closes without a question.
        return true;
    }
}

} // namespace quillet
