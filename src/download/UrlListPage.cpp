/*
 * Builds the URL page's widgets and wires them to the link-list rules. The page itself is the
 * TUrlRows holder: its rows are the top-level items of a one-column tree widget. Paste, Remove and
 * Empty are actions shown both in the list's context menu and as buttons, and UpdateActions
 * enables them from the clipboard state, the selection and the row count. The list model's insert,
 * remove and reset signals call UpdateActions too, so a change made through any path refreshes
 * them. RestoreDownloadPage loads the folder, quality preference and connection count from the
 * settings, and StoreDownloadPage writes them back; the folder chosen through Select is also
 * stored at once.
 */
#include "UrlListPage.h"

#include "Branding.h"
#include "Dialogs.h"
#include "FormYouTubeHQ.h"
#include "PageParts.h"
#include "Paths.h"
#include "Quality.h"
#include "Settings.h"
#include "ShellOpen.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quillet {

bool TQtUrlPrompt::OkCancel(const QString& text) {
    return QMessageBox::information(owner_, ApplicationTitle(), text,
                                    QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

// With no prompt given, the page makes its own message-box prompt, owned through m_ownPrompt. A
// prompt passed in is only borrowed and must outlive the page.
UrlListPage::UrlListPage(Dialogs& dialogs, TSettings& settings, TUrlPrompt* prompt, QWidget* parent)
    : QWidget(parent), m_dialogs(dialogs), m_settings(settings), m_prompt(prompt) {
    if (!m_prompt) {
        m_ownPrompt = std::make_unique<TQtUrlPrompt>(this);
        m_prompt = m_ownPrompt.get();
    }
    build();
    bindActions();
    // The clipboard is read once here. After that the paste state changes only through
    // SetClipboardHasText, so it stays stale unless the owner calls it.
    if (const QClipboard* clipboard = QGuiApplication::clipboard()) {
        const QMimeData* mime = clipboard->mimeData();
        m_clipboardHasText = mime && mime->hasText();
    }
    UpdateActions();
}

UrlListPage::~UrlListPage() {
    // The list reports its last changes while it is destroyed: nobody here listens any more.
    m_list->model()->disconnect(this);
    m_list->disconnect(this);
}

void UrlListPage::build() {
    QVBoxLayout* layout = PageColumn(this, "TabSheetStep5");
    m_list = ListView(this, "ListViewInputURL", {"Videos"}, "Video links");
    m_list->setHeaderHidden(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    layout->addWidget(m_list, 1);
    auto* actions = new QHBoxLayout;
    m_paste = Named(new QPushButton("Paste", this), "ButtonURLPaste");
    m_remove = Named(new QPushButton("Remove", this), "ButtonURLRemove");
    m_empty = Named(new QPushButton("Empty", this), "ButtonURLEmpty");
    actions->addWidget(m_paste);
    actions->addWidget(m_remove);
    actions->addWidget(m_empty);
    actions->addStretch(1);
    layout->addLayout(actions);
    // FolderField builds the folder row and returns its layout; the connection label and spin box
    // go into that row, parented to the folder edit's own parent widget.
    QHBoxLayout* row = FolderField(layout, "Download folder", "EditURLOutput", "ButtonURLSelect",
                                   m_folder, m_select);
    // Segments of a playlist (HLS) fetched at once.
    QWidget* folder = m_folder->parentWidget();
    row->addSpacing(12);
    auto* connections = Named(new QLabel("Connections per playlist:", folder), "LabelConnections");
    row->addWidget(connections);
    m_connections = Named(new QSpinBox(folder), "SpinEditConnections");
    // The spin box cannot go below one connection or above kMaxPlaylistConnections, so
    // StoreDownloadPage always writes a count inside that range.
    m_connections->setRange(1, kMaxPlaylistConnections);
    m_connections->setAccessibleName(QStringLiteral("Connections per playlist"));
    m_connections->setToolTip(QStringLiteral("Segments of a playlist fetched at once"));
    connections->setBuddy(m_connections);
    row->addWidget(m_connections);
    auto* quality = new QHBoxLayout;
    m_prefer = Named(new QCheckBox("Prefer YouTube high quality", this), "CheckBoxYouTubeQuality");
    m_config = Named(new QPushButton("Config...", this), "ButtonYouTubeQualityConfig");
    quality->addWidget(m_prefer);
    quality->addWidget(m_config);
    quality->addStretch(1);
    layout->addLayout(quality);
    m_summary = ValueLabel(this, "LabelYouTubeQuality", QString());
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);
}

void UrlListPage::bindActions() {
    auto action = [this](const char* name, const QString& caption) {
        return Named(new QAction(caption, this), name);
    };
    m_actionPaste = action("ActionURLPaste", QStringLiteral("&Paste"));
    m_actionPaste->setShortcut(QKeySequence(QStringLiteral("Ctrl+V")));
    // With a widget shortcut context, Ctrl+V pastes only while the list has focus and does not
    // take the key from other editors on the page.
    m_actionPaste->setShortcutContext(Qt::WidgetShortcut);
    m_actionRemove = action("ActionURLRemove", QStringLiteral("&Remove"));
    m_actionEmpty = action("ActionURLEmpty", QStringLiteral("&Empty"));
    m_actionSelect = action("ActionURLSelect", QStringLiteral("Select..."));
    // Select is not added to the list's context menu; it is triggered only through the folder
    // row's button.
    m_list->addActions({m_actionPaste, m_actionRemove, m_actionEmpty});
    connect(m_actionPaste, &QAction::triggered, this, &UrlListPage::Paste);
    connect(m_actionRemove, &QAction::triggered, this, &UrlListPage::RemoveSelected);
    connect(m_actionEmpty, &QAction::triggered, this, &UrlListPage::Empty);
    connect(m_actionSelect, &QAction::triggered, this, &UrlListPage::SelectFolder);
    connect(m_select, &QPushButton::clicked, m_actionSelect, &QAction::trigger);
    // The buttons trigger their actions and show their enabled state.
    for (auto [a, b] : {std::pair{m_actionPaste, m_paste}, std::pair{m_actionRemove, m_remove},
                        std::pair{m_actionEmpty, m_empty}}) {
        connect(b, &QPushButton::clicked, a, &QAction::trigger);
        connect(a, &QAction::enabledChanged, b, &QPushButton::setEnabled);
    }

    // Only the current item is opened, and only while something is selected, so a double click
    // that ends with no selection opens nothing.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] {
        QTreeWidgetItem* item = m_list->currentItem();
        if (item && !m_list->selectedItems().isEmpty())
            OpenLinkOrReport(m_dialogs, item->text(0));
    });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &UrlListPage::UpdateActions);
    connect(m_list->model(), &QAbstractItemModel::rowsInserted, this, &UrlListPage::UpdateActions);
    connect(m_list->model(), &QAbstractItemModel::rowsRemoved, this, &UrlListPage::UpdateActions);
    connect(m_list->model(), &QAbstractItemModel::modelReset, this, &UrlListPage::UpdateActions);

    // toggled also fires when the check is set in code, so Config follows RestoreDownloadPage too.
    // clicked fires only for the user and adds the summary refresh.
    connect(m_prefer, &QCheckBox::toggled, m_config, &QWidget::setEnabled);
    connect(m_prefer, &QCheckBox::clicked, this, [this] {
        m_config->setEnabled(m_prefer->isChecked());
        RefreshSummary();
    });
    connect(m_config, &QPushButton::clicked, this, &UrlListPage::ConfigQuality);
}

void UrlListPage::RefreshSummary() {
    m_summary->setText(PreferenceSummary(m_prefer->isChecked(), m_settings.preferYouTube));
}

void UrlListPage::RestoreDownloadPage() {
    m_folder->setText(m_settings.outputURLDir);
    m_prefer->setChecked(m_settings.preferYouTubeQuality);
    m_connections->setValue(PlaylistConnections(m_settings.playlistConnections));
    // The stored quality order is normalised in the settings before the summary is built from it.
    NormalizeQualityOrder(m_settings.preferYouTube);
    // Set directly as well, because toggled does not fire when the restored value equals the
    // current state.
    m_config->setEnabled(m_prefer->isChecked());
    RefreshSummary();
    UpdateActions();
}

void UrlListPage::StoreDownloadPage() {
    // The folder is stored with a trailing separator added, matching what SelectFolder puts in the
    // edit.
    m_settings.outputURLDir = WithTrailingSeparator(m_folder->text());
    m_settings.preferYouTubeQuality = m_prefer->isChecked();
    m_settings.playlistConnections = m_connections->value();
}

QStringList UrlListPage::Links() const {
    QStringList links;
    for (int i = 0; i < Count(); ++i)
        links << Caption(i);
    return links;
}

void UrlListPage::PasteText(const QString& text) {
    PasteLinks(*this, *m_prompt, text);
    UpdateActions();
}

void UrlListPage::Paste() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // With no clipboard or no text on it, Paste does nothing.
    const QMimeData* mime = clipboard ? clipboard->mimeData() : nullptr;
    if (mime && mime->hasText())
        PasteText(mime->text());
}

void UrlListPage::RemoveSelected() {
    QList<int> selected;
    for (QTreeWidgetItem* item : m_list->selectedItems())
        selected << m_list->indexOfTopLevelItem(item);
    // Indices are taken before any row is removed; RemoveRows returns -1 when nothing is selected
    // or the list ends up empty, and then no item is selected.
    const int select = RemoveRows(*this, selected);
    if (select >= 0) {
        QTreeWidgetItem* item = m_list->topLevelItem(select);
        m_list->setCurrentItem(item);
        item->setSelected(true);
        m_list->scrollToItem(item);
    }
    m_list->setFocus();
    UpdateActions();
}

void UrlListPage::Empty() {
    m_list->clear();
    UpdateActions();
}

void UrlListPage::SelectFolder() {
    QString folder = m_settings.outputURLDir;
    // The browser opens at the stored folder. On cancel, the edit and the settings stay as they
    // were.
    if (!m_dialogs.browseForFolder(&folder, QStringLiteral("Please select a folder")))
        return;
    m_folder->setText(WithTrailingSeparator(folder));
    // Unlike the other fields, the folder goes into the settings right away, without waiting for
    // StoreDownloadPage.
    m_settings.outputURLDir = m_folder->text();
}

void UrlListPage::ConfigQuality() {
    // The summary is rebuilt only when the dialog returns true.
    if (TFormYouTubeHQ::Execute(m_settings.preferYouTube, window()))
        RefreshSummary();
}

void UrlListPage::SetClipboardHasText(bool hasText) {
    m_clipboardHasText = hasText;
    UpdateActions();
}

void UrlListPage::UpdateActions() {
    m_actionPaste->setEnabled(m_clipboardHasText);
    m_actionRemove->setEnabled(!m_list->selectedItems().isEmpty());
    m_actionEmpty->setEnabled(m_list->topLevelItemCount() > 0);
    // The buttons are set directly as well as through enabledChanged, so they match their actions
    // even when an action's state did not change.
    m_paste->setEnabled(m_actionPaste->isEnabled());
    m_remove->setEnabled(m_actionRemove->isEnabled());
    m_empty->setEnabled(m_actionEmpty->isEnabled());
}

int UrlListPage::Count() const {
    return m_list->topLevelItemCount();
}

QString UrlListPage::Caption(int row) const {
    return m_list->topLevelItem(row)->text(0);
}

void UrlListPage::Append(const QString& link) {
    // Passing the list as parent appends the item as the last top-level row.
    new QTreeWidgetItem(m_list, {link});
}

void UrlListPage::RemoveAt(int row) {
    // The item is taken out of the tree first and then deleted, so the list stops referring to it
    // before it is freed.
    delete m_list->takeTopLevelItem(row);
}

} // namespace quillet
