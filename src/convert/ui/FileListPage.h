#pragma once

// The file list page (TabSheetStep1): the grid of input files with the buttons beside it,
// its context menu, the "Add File(s)..." dialog, files dropped onto the window and the
// hand-over of downloaded files. Adding goes through AddFiles: the files are read in the
// background (TInputReader) and their rows arrive in order while the window stays live.

#include "InputGrid.h"
#include "InputList.h"
#include "InputReader.h"

#include <QWidget>
#include <functional>

class QAction;
class QDropEvent;
class QMenu;
class QPushButton;

namespace quillet {

class Dialogs;
struct TSettings;

class FileListPage : public QWidget, public TAddFilesHost {
    Q_OBJECT
public:
    // window: the main window (owner of the dialogs, and what the failed-files window
    // centres on); settings: the record holding LastOpenDir (the process-wide one when null).
    FileListPage(TFFEncoder& encoder, Dialogs& dialogs, QWidget* window,
                 TSettings* settings = nullptr);
    ~FileListPage() override;
    // Files dropped anywhere on the window (and on the grid) go to AddFiles.
    void acceptDropsOn(QWidget* window);

    InputGrid* grid() const { return m_grid; }
    QMenu* popupMenu() const { return m_popup; }
    QAction* actionAdd() const { return m_actionAdd; }
    QAction* actionDelete() const { return m_actionDelete; }
    QAction* actionClear() const { return m_actionClear; }
    QAction* actionMoveUp() const { return m_actionMoveUp; }
    QAction* actionMoveDown() const { return m_actionMoveDown; }
    QAction* actionPlay() const { return m_actionPlay; }

    // Adds the files in order: they are read in the background and their rows arrive as
    // each is read; the files that could not be opened are shown afterwards in "Failed to
    // Add Files". Also the hand-over from the download mode. Returns at once.
    void AddFiles(const QStringList& fileNames);
    // Whether files given are still being read.
    bool reading() const { return m_reader->Reading(); }
    // The files of the list: its rows and the files still being read.
    int fileCount() const { return m_grid->rowCount() + m_reader->Unread(); }
    // Runs start (with false) once every file given so far has been read, at once when none
    // is being read: a conversion run starts from the whole list. One start waits at most; a
    // newer one replaces it.
    void WhenAllRead(std::function<void(bool cancelled)> start);
    // A start waiting for the files is cancelled: the files not read yet are left out and the
    // start runs at once with true. False when no start was waiting.
    bool CancelWaitingStart();
    // The drop handler's part after the paths are read: busy cursor, filter, AddFiles.
    void FilesDropped(const QStringList& paths);
    // A drop with local files: reads their paths and adds them; false for other drops.
    bool HandleDrop(QDropEvent* event);
    // The failed list of the last AddFiles.
    const QStringList& failedFiles() const { return m_failed; }

    // The actions.
    void ActionAddExecute();
    void ActionDeleteExecute();
    void ActionClearExecute();
    void ActionMoveUpExecute();
    void ActionMoveDownExecute();
    void ActionPlayExecute();
    void UpdateActions();

    // TAddFilesHost
    void beginUpdate() override;
    void endUpdate() override;
    void appendRow(const TInputItem& item) override;
    void showFailed(const QStringList& failed) override;
    void mediaError(const QString& text) override;

    // The picture for files without video (ImageAudioIcon).
    static QImage AudioPicture();

signals:
    // Every file given so far has been read.
    void readingFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* makeAction(const char* name, const QString& caption, const QKeySequence& key);

    void AllRead();

    Dialogs& m_dialogs;
    QWidget* m_window;
    TSettings& m_settings;
    InputGrid* m_grid = nullptr;
    QWidget* m_container = nullptr;
    QMenu* m_popup = nullptr;
    QAction* m_actionAdd = nullptr;
    QAction* m_actionDelete = nullptr;
    QAction* m_actionClear = nullptr;
    QAction* m_actionMoveUp = nullptr;
    QAction* m_actionMoveDown = nullptr;
    QAction* m_actionPlay = nullptr;
    QAction* m_actionCropTrim = nullptr;
    QStringList m_failed;
    TInputReader* m_reader = nullptr;
    std::function<void(bool)> m_waitingStart;
    bool m_appending = false; // rows are being appended: the actions follow once at the end
    QList<TInputItem> m_newRows; // the rows of one hand-over, put in the grid together
};

} // namespace quillet
