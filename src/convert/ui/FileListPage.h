#pragma once

// The file list page (TabSheetStep1): the grid of input files with the buttons beside it,
// its context menu, the "Add File(s)..." dialog, files dropped onto the window and the
// hand-over of downloaded files. Adding goes through AddFiles, which probes every file.

#include "InputGrid.h"
#include "InputList.h"

#include <QObject>

class QAction;
class QDropEvent;
class QMenu;
class QPushButton;

namespace quillet {

class Dialogs;
struct TSettings;

class FileListPage : public QObject, public TAddFilesHost {
    Q_OBJECT
public:
    // page: the file list page, which receives the grid and the buttons; window: the main
    // window (owner of the dialogs, and what the failed-files window centres on); settings:
    // the record holding LastOpenDir (the process-wide one when null).
    FileListPage(QWidget* page, TFFEncoder& encoder, Dialogs& dialogs, QWidget* window,
                 TSettings* settings = nullptr);

    // Puts the grid and its buttons where the placeholder sits in the page's layout and
    // deletes the placeholder.
    void replacePlaceholder(QWidget* placeholder);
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

    // Adds the files in order; the files that could not be opened are shown afterwards in
    // "Failed to Add Files". Also the hand-over from the download mode.
    void AddFiles(const QStringList& fileNames);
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
    void processPendingEvents() override;
    void beginUpdate() override;
    void endUpdate() override;
    void appendRow(const TInputItem& item) override;
    void showFailed(const QStringList& failed) override;

    // The picture for files without video (ImageAudioIcon).
    static QImage AudioPicture();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* makeAction(const char* name, const QString& caption, const QKeySequence& key);

    QWidget* m_page;
    TFFEncoder& m_encoder;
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
};

} // namespace quillet
