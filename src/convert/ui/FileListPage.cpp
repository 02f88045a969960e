/*
 * Ties the file list page together: a grid of probed files, a TInputReader that reads added files
 * in the background, and six visible actions that a context menu and a column of buttons both
 * trigger. Files from the Add dialog or a drop go to the reader, which is given this page, and
 * rows arrive through appendRow, batched between beginUpdate and endUpdate. The reader's finished
 * signal lands in AllRead, which may run a conversion start left waiting by WhenAllRead.
 * UpdateActions derives every action's enabled state from the row count and the selection after
 * each change.
 */
#include "FileListPage.h"

#include "Branding.h"
#include "Dialogs.h"
#include "FailedFiles.h"
#include "Log.h"
#include "Paths.h"
#include "Settings.h"
#include "Shell.h"
#include "ShellOpen.h"

#include <QAction>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLayout>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quillet {

namespace {

// Null mime data, data without URLs, or only non-local URLs give an empty list, which callers take
// as "not a file drop".
QStringList LocalFiles(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

} // namespace

// The files are read with probes of the reader's own, not with the encoder's.
FileListPage::FileListPage(QWidget* page, TFFEncoder& /*encoder*/, Dialogs& dialogs,
                           QWidget* window, TSettings* settings)
    : QObject(page), m_page(page), m_dialogs(dialogs), m_window(window),
      m_settings(settings ? *settings : Settings()) {
    // The container holds the grid and the button column; replacePlaceholder puts it into the
    // page.
    m_container = new QWidget(page);
    m_container->setObjectName("PanelFileList");
    m_grid = new InputGrid(m_container);
    m_grid->setAudioPicture(AudioPicture());
    m_reader = new TInputReader(*this, 0, this);
    connect(m_reader, &TInputReader::finished, this, &FileListPage::AllRead);
    // The grid asks for thumbnails lazily; the reader answers through the callback.
    m_grid->setPictureSource([this](const QString& path, const QSize& fit) {
        m_reader->RequestPicture(path, fit,
                                 [grid = QPointer<InputGrid>(m_grid), path](const TBitmap24* p) {
                                     if (!grid)
                                         return;
                                     // A null bitmap means no picture came: the grid forgets the
                                     // request rather than setting one.
                                     if (p)
                                         grid->setPicture(path, InputGrid::PictureImage(*p));
                                     else
                                         grid->forgetPictureRequest(path);
                                 });
    });

    m_actionAdd = makeAction("ActionAdd", "&Add File(s)...", QKeySequence(Qt::CTRL | Qt::Key_O));
    m_actionDelete = makeAction("ActionDelete", "&Delete", QKeySequence(Qt::Key_Delete));
    m_actionClear = makeAction("ActionClear", "&Clear", QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    m_actionMoveUp = makeAction("ActionMoveUp", "&Move Up", QKeySequence());
    m_actionMoveDown = makeAction("ActionMoveDown", "M&ove Down", QKeySequence());
    m_actionPlay = makeAction("ActionPlay", "&Play", QKeySequence(Qt::CTRL | Qt::Key_P));
    // Kept for the menu's shape; it has no work to do.
    m_actionCropTrim = makeAction("ActionCropTrim", "C&rop && Trim", QKeySequence());
    m_actionCropTrim->setVisible(false);
    connect(m_actionAdd, &QAction::triggered, this, &FileListPage::ActionAddExecute);
    connect(m_actionDelete, &QAction::triggered, this, &FileListPage::ActionDeleteExecute);
    connect(m_actionClear, &QAction::triggered, this, &FileListPage::ActionClearExecute);
    connect(m_actionMoveUp, &QAction::triggered, this, &FileListPage::ActionMoveUpExecute);
    connect(m_actionMoveDown, &QAction::triggered, this, &FileListPage::ActionMoveDownExecute);
    connect(m_actionPlay, &QAction::triggered, this, &FileListPage::ActionPlayExecute);

    m_popup = new QMenu(m_grid);
    m_popup->setObjectName("PopupMenuNextGrid");
    m_popup->addAction(m_actionAdd);
    m_popup->addAction(m_actionDelete);
    m_popup->addAction(m_actionClear);
    m_popup->addSeparator();
    m_popup->addAction(m_actionMoveUp);
    m_popup->addAction(m_actionMoveDown);
    m_popup->addSeparator();
    m_popup->addAction(m_actionPlay);
    m_popup->addAction(m_actionCropTrim);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scroll area the requested position is in viewport coordinates, hence the viewport's
    // mapToGlobal.
    connect(m_grid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { m_popup->popup(m_grid->viewport()->mapToGlobal(pos)); });
    connect(m_grid, &QTableWidget::cellDoubleClicked, this,
            [this](int, int) { ActionPlayExecute(); });
    connect(m_grid, &InputGrid::listChanged, this, &FileListPage::UpdateActions);
    // Rows removed through the model also refresh the actions, whether or not listChanged is
    // emitted for them.
    connect(m_grid->model(), &QAbstractItemModel::rowsRemoved, this, &FileListPage::UpdateActions);

    // The buttons beside the grid show the actions' captions and enabled states.
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    const std::pair<QAction*, const char*> bound[] = {
        {m_actionAdd, "ButtonAdd"},           {m_actionDelete, "ButtonDelete"},
        {m_actionClear, "ButtonClear"},       {m_actionMoveUp, "ButtonMoveUp"},
        {m_actionMoveDown, "ButtonMoveDown"}, {m_actionPlay, "ButtonPlay"}};
    for (const auto& [action, name] : bound) {
        auto* button = new QPushButton(action->text(), m_container);
        button->setObjectName(name);
        // QAction::changed is emitted only on later changes, so the current state is copied once
        // here.
        button->setEnabled(action->isEnabled());
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        // The button is the connection's context, so the connection ends with the button.
        connect(action, &QAction::changed, button, [action, button] {
            button->setText(action->text());
            button->setEnabled(action->isEnabled());
        });
        buttons->addWidget(button);
        // The spacings split the buttons into the same groups as the menu's separators.
        if (action == m_actionClear || action == m_actionMoveDown)
            buttons->addSpacing(10);
    }
    buttons->addStretch(1);
    auto* row = new QHBoxLayout(m_container);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_grid, 1);
    row->addLayout(buttons);
    m_grid->viewport()->installEventFilter(this);
    // The grid starts empty: this sets the initial enabled states.
    UpdateActions();
}

QAction* FileListPage::makeAction(const char* name, const QString& caption,
                                  const QKeySequence& key) {
    auto* action = new QAction(caption, m_page);
    action->setObjectName(name);
    // Move Up, Move Down and Crop & Trim have empty sequences and get no shortcut.
    if (!key.isEmpty()) {
        action->setShortcut(key);
        // Only while the file list page holds the focus: Del elsewhere is not a deletion.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
    // Adding the action to the page is what lets its WidgetWithChildrenShortcut shortcut fire
    // while focus is inside the page.
    m_page->addAction(action);
    return action;
}

void FileListPage::replacePlaceholder(QWidget* placeholder) {
    QLayout* layout = m_page->layout();
    // A page without a layout gets a vertical one with 10-pixel margins.
    if (!layout) {
        layout = new QVBoxLayout(m_page);
        layout->setContentsMargins(10, 10, 10, 10);
    }
    // The layout hands back the placeholder's item, which the caller owns.
    if (QLayoutItem* old =
            placeholder ? layout->replaceWidget(placeholder, m_container) : nullptr) {
        delete old;
        placeholder->hide();
        placeholder->deleteLater();
    } else {
        // No placeholder, or one not in the layout (replaceWidget then gives null), and the
        // container is appended at the end instead.
        layout->addWidget(m_container);
    }
}

// Drops on the whole window go through this page's eventFilter as well.
void FileListPage::acceptDropsOn(QWidget* window) {
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

QImage FileListPage::AudioPicture() {
    // A note on a soft background: what a file without pictures shows in the list.
    QImage image(InputGrid::kPictureWidth, InputGrid::kPictureHeight, QImage::Format_RGB888);
    image.fill(QColor(0xE8, 0xEE, 0xF6));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3A, 0x5F, 0x95));
    p.drawEllipse(QRectF(40, 54, 20, 15));
    p.drawEllipse(QRectF(72, 48, 20, 15));
    p.drawRect(QRectF(56, 20, 4, 42));
    p.drawRect(QRectF(88, 14, 4, 42));
    QPainterPath beam;
    beam.moveTo(56, 20);
    beam.lineTo(92, 14);
    beam.lineTo(92, 24);
    beam.lineTo(56, 30);
    beam.closeSubpath();
    p.drawPath(beam);
    return image;
}

void FileListPage::beginUpdate() {
    // While set, appendRow collects rows and UpdateActions does nothing; a second beginUpdate is
    // not counted, so the first endUpdate ends the batch.
    m_appending = true;
}

void FileListPage::endUpdate() {
    m_appending = false;
    // All collected rows reach the grid in one call, then the actions are brought up to date,
    // having been skipped during the batch.
    m_grid->appendItems(m_newRows);
    m_newRows.clear();
    UpdateActions();
}

void FileListPage::appendRow(const TInputItem& item) {
    if (m_appending)
        m_newRows << item; // in the grid together at endUpdate
    else
        m_grid->appendItem(item);
}

void FileListPage::showFailed(const QStringList& failed) {
    // exec blocks until the window is closed; the window lives on the stack for that call only.
    TFormFailedAddFile window(failed, Branding().helpSupportLink, m_window, &m_dialogs);
    window.placeOver(m_window);
    window.exec();
}

void FileListPage::mediaError(const QString& text) {
    // The media libraries are missing: the files added so far stay.
    m_dialogs.error(text);
}

void FileListPage::AddFiles(const QStringList& fileNames) {
    // An empty list changes nothing, not even the last failures.
    if (fileNames.isEmpty())
        return;
    // Failures of an earlier batch are dropped; AllRead sets the new ones.
    m_failed.clear();
    m_reader->Add(fileNames);
    UpdateActions();
}

void FileListPage::WhenAllRead(std::function<void(bool)> start) {
    // Not reading: the start runs at once with false (not cancelled).
    if (!m_reader->Reading()) {
        start(false);
        return;
    }
    // Otherwise it waits for AllRead; a start already waiting is replaced and never called.
    m_waitingStart = std::move(start);
}

bool FileListPage::CancelWaitingStart() {
    if (!m_waitingStart)
        return false;
    // The member is emptied before start runs, so start may call WhenAllRead again without being
    // overwritten.
    auto start = std::move(m_waitingStart);
    m_waitingStart = nullptr;
    // Counted before Clear, which discards those files.
    const int unread = m_reader->Unread();
    m_reader->Clear();
    AppendLog(QStringLiteral("%1 file(s) not read yet were left out: the conversion was "
                             "cancelled before it started.")
                  .arg(unread));
    // true tells start that waiting was cancelled.
    start(true);
    return true;
}

void FileListPage::AllRead() {
    m_failed = m_reader->LastFailed();
    UpdateActions();
    emit readingFinished();
    // Checked again because the reader may still be reading when finished arrives; readingFinished
    // is emitted first either way.
    if (m_waitingStart && !m_reader->Reading()) {
        auto start = std::move(m_waitingStart);
        m_waitingStart = nullptr;
        start(false);
    }
}

void FileListPage::ActionAddExecute() {
    const QStringList files =
        m_dialogs.openFiles("Add File(s)...", m_settings.lastOpenDir, AddFilesDialogFilter());
    // A cancelled dialog returns nothing: no files, and the last folder stays.
    if (files.isEmpty())
        return;
    BeginBusy();
    AddFiles(files);
    // The next dialog opens in the folder of the first file chosen.
    m_settings.lastOpenDir = WithTrailingSeparator(QFileInfo(files.first()).absolutePath());
    EndBusy();
}

void FileListPage::FilesDropped(const QStringList& paths) {
    BeginBusy();
    AddFiles(FilterDroppedFiles(paths));
    EndBusy();
}

bool FileListPage::HandleDrop(QDropEvent* event) {
    const QStringList paths = LocalFiles(event->mimeData());
    if (paths.isEmpty())
        return false;
    // Accepted only when local files are present; otherwise false passes the event on to the base
    // filter.
    event->acceptProposedAction();
    FilesDropped(paths);
    return true;
}

void FileListPage::ActionDeleteExecute() {
    const int row = m_grid->selectedRow();
    if (row < 0)
        return;
    // The count before removal, so RowAfterDelete can tell whether the last row was removed.
    const int before = m_grid->rowCount();
    m_grid->removeRow(row);
    m_grid->selectRow(RowAfterDelete(row, before));
    UpdateActions();
}

void FileListPage::ActionClearExecute() {
    // The files still being read are left out with the rows.
    m_reader->Clear();
    m_reader->ClearPictureRequests();
    m_grid->setRowCount(0);
    m_grid->clearPictures();
    UpdateActions();
}

void FileListPage::ActionMoveUpExecute() {
    const int row = m_grid->selectedRow();
    // Row 0 and no selection (-1) are left where they are.
    if (row > 0)
        m_grid->moveRow(row, row - 1);
    UpdateActions();
}

void FileListPage::ActionMoveDownExecute() {
    const int row = m_grid->selectedRow();
    // With 5 rows the last row is 4, and 4 < 4 fails: the last row does not move down.
    if (row >= 0 && row < m_grid->rowCount() - 1)
        m_grid->moveRow(row, row + 1);
    UpdateActions();
}

void FileListPage::ActionPlayExecute() {
    const int row = m_grid->selectedRow();
    if (row >= 0)
        OpenOrReport(m_dialogs, m_grid->cellText(row, icFileFullName));
}

void FileListPage::UpdateActions() {
    if (m_appending)
        return;
    const TFileListActions a = FileListActionsFor(m_grid->rowCount(), m_grid->selectedRow());
    m_actionAdd->setEnabled(a.add);
    m_actionDelete->setEnabled(a.remove);
    m_actionClear->setEnabled(a.clear);
    m_actionMoveUp->setEnabled(a.moveUp);
    m_actionMoveDown->setEnabled(a.moveDown);
    m_actionPlay->setEnabled(a.play);
}

bool FileListPage::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both types.
        auto* e = static_cast<QDragMoveEvent*>(event);
        // Accepting both enter and move keeps the drop cursor over the whole window; drags without
        // local files go on to the base class.
        if (!LocalFiles(e->mimeData()).isEmpty()) {
            e->acceptProposedAction();
            return true;
        }
        break;
    }
    case QEvent::Drop:
        if (HandleDrop(static_cast<QDropEvent*>(event)))
            return true;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillet
