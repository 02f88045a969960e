/*
 * Builds the wizard's page stack: it creates the eight pages, adds them in WizardPage order so
 * that a WizardPage value is also the stack index, and passes calls from the window and the wizard
 * on to the page that does the work. The Wizard exists only after ApplyBranding, so any path that
 * reaches m_wizard (OpenArguments with files, the convert-downloaded callback) needs branding
 * applied first. A conversion start goes through the file list, which waits until every file is
 * read before the progress page begins the run.
 */
#include "PageStack.h"

#include "Branding.h"
#include "ConvertSummaryPage.h"
#include "Dialogs.h"
#include "DownloadPages.h"
#include "FileListPage.h"
#include "Log.h"
#include "ModePage.h"
#include "OutputChoicePage.h"
#include "OutputPage.h"
#include "ProgressPage.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

namespace quillet {

namespace {

// The link list's OK/Cancel boxes go through the window's dialogs like every other box.
class DialogsUrlPrompt : public TUrlPrompt {
public:
    // Holds only a reference: the Dialogs passed to PageStack must outlive this prompt, which
    // PageStack owns through m_urlPrompt.
    explicit DialogsUrlPrompt(Dialogs& dialogs) : m_dialogs(dialogs) {}
    bool OkCancel(const QString& text) override { return m_dialogs.okCancel(text); }

private:
    Dialogs& m_dialogs;
};

} // namespace

PageStack::PageStack(TFFEncoder& encoder, Dialogs& dialogs, QWidget* window)
    : QStackedWidget(window), m_dialogs(dialogs),
      m_urlPrompt(std::make_unique<DialogsUrlPrompt>(dialogs)) {
    setObjectName("PageControlMain");
    // Each page is made inside the window, so that it takes the window's font as it is built.
    m_mode = new ModePage(this);
    m_fileList = new FileListPage(encoder, dialogs, window);
    m_fileList->setParent(this);
    m_output = new OutputChoicePage(dialogs, nullptr, this);
    m_progress = new ProgressPage(encoder, window);
    m_progress->setParent(this);
    m_convertSummary = new ConvertSummaryPage(
        dialogs, [] { return Settings().outputFileDir; }, this);
    m_download = new TDownloadPages(dialogs, Settings(), m_urlPrompt.get(), this);
    // In the order of WizardPage.
    const QList<QWidget*> pages = {m_mode,
                                   m_fileList,
                                   m_output,
                                   m_progress,
                                   m_convertSummary,
                                   m_download->urlPage(),
                                   m_download->progressPage(),
                                   m_download->summaryPage()};
    // A page's position here is its WizardPage value, because currentPage and showPage cast
    // between the two; inserting a page anywhere else shifts every later page.
    for (QWidget* page : pages)
        addWidget(page);
    m_fileList->acceptDropsOn(window);
    // "Convert the downloaded file(s) now! ": the files go to the conversion mode.
    m_download->OnConvertDownloaded() = [this](const QStringList& files) {
        // Uses m_wizard, so this callback only works once ApplyBranding has run.
        m_wizard->ShowPage(WizardPage::FileList);
        AddFiles(files);
    };
}

PageStack::~PageStack() {
    // The runs go before the widgets they update: a list being destroyed still reports its
    // selection change.
    delete m_download;
    m_progress->StopRun();
}

void PageStack::ApplyBranding(const TBranding& branding, const QString& title) {
    m_convertSummary->SetApplicationTitle(title);
    m_download->summaryPage()->SetApplicationTitle(title);
    m_output->formats()->LayoutFormatButtons(branding);
    // Created here rather than in the constructor because the Wizard needs the branding's download
    // and merge flags and the title.
    m_wizard = std::make_unique<Wizard>(*this, m_dialogs, branding.download, branding.merge, title);
}

QWidget* PageStack::FirstControl() const {
    QWidget* page = currentWidget();
    if (page == m_mode)
        return m_mode->focusTarget();
    // Walks the focus chain onward from the page until it comes back round to the page, taking the
    // first descendant that is visible, enabled, reachable by Tab and has no focus proxy; labels
    // are passed over as well. Returns null when no page is shown or no such control exists.
    for (QWidget* w = page ? page->nextInFocusChain() : nullptr; w && w != page;
         w = w->nextInFocusChain()) {
        // A page's own push buttons and links are not started on: Enter there would press
        // them instead of the page's forward action.
        if (page->isAncestorOf(w) && w->isVisibleTo(window()) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
            !qobject_cast<QPushButton*>(w) && !qobject_cast<QLabel*>(w))
            return w;
    }
    return nullptr;
}

void PageStack::OpenArguments(const QStringList& arguments) {
    QStringList files;
    QStringList links;
    for (const QString& argument : arguments) {
        const QUrl url(argument);
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            links << argument;
        else if (scheme == QLatin1String("file"))
            files << url.toLocalFile();
        else if (QFileInfo(argument).isAbsolute() || !argument.contains(QLatin1String("://")))
            files << QFileInfo(argument).absoluteFilePath();
        else
            AppendLog(QStringLiteral("Not a file or a web link, left out: %1").arg(argument));
    }
    // In an edition without the download mode, links are dropped before the mode page is changed.
    if (!links.isEmpty() && !Branding().download) {
        AppendLog(QStringLiteral("This edition has no download mode; links left out: %1")
                      .arg(links.join(u' ')));
        links.clear();
    }
    if (!links.isEmpty()) {
        m_mode->choose(true);
        // The URL page is shown only when there are no files; when both kinds are given, the file
        // list shown below wins, and the links still go into the URL list.
        if (files.isEmpty()) {
            showPage(WizardPage::UrlList);
            restoreDownloadPage();
            UpdatePageCaptions();
        }
        // The links are joined one per line and handed over in the same way as pasted text.
        m_download->urlPage()->PasteText(links.join(u'\n'));
    }
    if (!files.isEmpty()) {
        // When both kinds were given, this leaves convert chosen, which matches the file list page
        // that is shown.
        m_mode->choose(false);
        m_wizard->ShowPage(WizardPage::FileList);
        AddFiles(files);
    }
}

void PageStack::AddFiles(const QStringList& files) {
    m_fileList->AddFiles(files);
}

void PageStack::BeginConversion(bool join) {
    // The callback runs once the file list has read all its files. It does nothing if the progress
    // page has no run by then. A cancel that came during the wait is applied right after the run
    // begins with the grid's files.
    m_fileList->WhenAllRead([this, join](bool cancelled) {
        if (!m_progress->hasRun())
            return;
        m_progress->BeginConversion(*m_fileList->grid(), join);
        if (cancelled)
            m_progress->CancelConversion();
    });
}

void PageStack::CancelConversion() {
    // When CancelWaitingStart reports false, no start was waiting, so the conversion that is
    // already running is cancelled instead.
    if (!m_fileList->CancelWaitingStart())
        m_progress->CancelConversion();
}

void PageStack::ShowConversionSummary(int total, int succeeded, const QStringList& errors,
                                      const TRunFailures& failures) {
    // Failures are set before the page is shown; ShowRun then fills in the totals, with empty
    // counters when the progress page has no run.
    m_convertSummary->ShowFailures(failures);
    showPage(WizardPage::ConvertSummary);
    UpdatePageCaptions();
    m_convertSummary->ShowRun(ApplicationTitle(), total, succeeded, errors,
                              m_progress->hasRun() ? m_progress->run().counters() : TRunCounters());
}

void PageStack::ShowDownloadSummary(int total, int succeeded, const TRunFailures& failures) {
    m_download->ShowSummary(total, succeeded, failures);
    showPage(WizardPage::DownloadSummary);
    UpdatePageCaptions();
}

WizardPage PageStack::currentPage() const {
    return static_cast<WizardPage>(currentIndex());
}

void PageStack::showPage(WizardPage page) {
    setCurrentIndex(static_cast<int>(page));
    // Listeners of pageShown hear only of page changes made through this method.
    emit pageShown();
}

bool PageStack::downloadChosen() const {
    return m_mode->downloadChosen();
}

int PageStack::fileCount() const {
    return m_fileList->fileCount();
}

void PageStack::clearFileList() {
    m_fileList->ActionClearExecute();
}

int PageStack::urlCount() const {
    return m_download->urlPage()->LinkCount();
}

void PageStack::clearUrlList() {
    m_download->urlPage()->listViewInputURL()->clear();
}

void PageStack::clearConvertedList() {
    m_progress->listViewConverting()->clear();
}

void PageStack::clearDownloadList() {
    m_download->progressPage()->listViewURLDownload()->clear();
}

void PageStack::clearDownloadedFiles() {
    m_download->ClearDownloadedFiles();
}

void PageStack::restoreOutputChoice() {
    m_output->RestoreOutputChoice();
}

void PageStack::storeOutputChoice() {
    m_output->StoreOutputChoice();
}

void PageStack::restoreDownloadPage() {
    m_download->urlPage()->RestoreDownloadPage();
}

void PageStack::storeDownloadPage() {
    m_download->urlPage()->StoreDownloadPage();
}

QString PageStack::outputFileDir() const {
    return Settings().outputFileDir;
}

QString PageStack::outputUrlDir() const {
    return Settings().outputURLDir;
}

// Runs the queued events, paints among them, before control returns to the caller.
void PageStack::processPendingEvents() {
    QCoreApplication::processEvents();
}

void PageStack::setCompletionCheckBoxes() {
    m_progress->ShowCompletionChoices();
}

void PageStack::postBeginConversion() {
    // Posted so that the progress page paints before the run starts.
    QMetaObject::invokeMethod(this, &PageStack::conversionRequested, Qt::QueuedConnection);
}

} // namespace quillet
