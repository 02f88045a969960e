#pragma once

#include "WizardPages.h"

namespace quillet {

class Dialogs;

// What the wizard needs from the window around it: the page area, the lists the
// guards read, and the work that transitions start and stop. The main window
// implements it; the wizard itself holds no widgets.
class WizardHost {
public:
    virtual ~WizardHost() = default;
    virtual WizardPage currentPage() const = 0;
    virtual void showPage(WizardPage page) = 0;
    virtual void applyCaptions(const PageCaptions& captions) = 0;
    virtual bool downloadChosen() const = 0; // the mode page's choice

    virtual int fileCount() const = 0;
    virtual void clearFileList() = 0;
    virtual int urlCount() const = 0;
    virtual void clearUrlList() = 0;
    virtual void clearConvertedList() = 0;
    virtual void clearDownloadList() = 0;
    virtual void clearDownloadedFiles() = 0;

    virtual void restoreOutputChoice() = 0;
    virtual void storeOutputChoice() = 0;
    virtual void restoreDownloadPage() = 0;
    virtual void storeDownloadPage() = 0;
    virtual QString outputFileDir() const = 0;
    virtual QString outputUrlDir() const = 0;

    virtual void processPendingEvents() = 0;
    virtual void setCompletionCheckBoxes() = 0;
    virtual void postBeginConversion() = 0;
    virtual void cancelConversion() = 0;
    virtual void beginDownload() = 0;
    virtual void cancelDownload() = 0;
    virtual void closeWindow() = 0;
};

// The page state machine: what Back, Next and Exit do on each page, with their
// guards, notices and confirmations.
class Wizard {
public:
    Wizard(WizardHost& host, Dialogs& dialogs, bool downloadSwitch, bool mergeSwitch,
           const QString& applicationTitle);

    void UpdatePageCaptions();
    void GoToFirstPage();
    void Next();
    void Back();
    void Exit();
    // Closing the window while a run goes on asks what Cancel on the progress page asks;
    // true when the window may close (no run, or the user agreed to stop it).
    bool ConfirmClose();
    // Shows a page and updates the captions.
    void ShowPage(WizardPage page) { show(page); }

    // Creates a folder with all its missing parents; false when it is not a folder
    // afterwards.
    static bool EnsureFolder(const QString& path);

private:
    void show(WizardPage page);

    WizardHost& m_host;
    Dialogs& m_dialogs;
    bool m_download;
    bool m_merge;
    QString m_title;
};

} // namespace quillet
