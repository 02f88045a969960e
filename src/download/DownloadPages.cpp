#include "DownloadPages.h"

#include "Branding.h"
#include "Dialogs.h"
#include "FormYouTubeHQ.h"
#include "Paths.h"
#include "Settings.h"
#include "Shell.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

namespace quillet {

bool TQtUrlPrompt::OkCancel(const QString& text) {
    return QMessageBox::information(owner_, ApplicationTitle(), text,
                                    QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

TDownloadPages::TDownloadPages(const TDownloadWidgets& widgets, Dialogs& dialogs,
                               TSettings& settings, TUrlPrompt* prompt, QObject* owner)
    : QObject(owner), w_(widgets), dialogs_(dialogs), settings_(settings), prompt_(prompt) {
    if (!prompt_) {
        ownPrompt_ = std::make_unique<TQtUrlPrompt>(w_.window);
        prompt_ = ownPrompt_.get();
    }
    run_ = new TDownloadRun(*this, settings_, this);
    SetUpUrlPage();
    SetUpDownloadPage();
    connect(w_.buttonConvertDownloaded, &QPushButton::clicked, this,
            &TDownloadPages::ConvertDownloaded);
}

TDownloadPages::~TDownloadPages() = default;

void TDownloadPages::SetUpUrlPage() {
    QTreeWidget* list = w_.listViewInputURL;
    list->setColumnCount(1);
    list->setHeaderLabels({QStringLiteral("Videos")});
    list->setHeaderHidden(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setContextMenuPolicy(Qt::ActionsContextMenu);

    auto action = [this](const char* name, const QString& caption) {
        auto* a = new QAction(caption, w_.window);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    ActionURLPaste = action("ActionURLPaste", QStringLiteral("&Paste"));
    ActionURLPaste->setShortcut(QKeySequence(QStringLiteral("Ctrl+V")));
    ActionURLPaste->setShortcutContext(Qt::WidgetShortcut);
    ActionURLRemove = action("ActionURLRemove", QStringLiteral("&Remove"));
    ActionURLEmpty = action("ActionURLEmpty", QStringLiteral("&Empty"));
    ActionURLSelect = action("ActionURLSelect", QStringLiteral("Select..."));
    list->addActions({ActionURLPaste, ActionURLRemove, ActionURLEmpty});
    connect(ActionURLPaste, &QAction::triggered, this, &TDownloadPages::Paste);
    connect(ActionURLRemove, &QAction::triggered, this, &TDownloadPages::RemoveSelected);
    connect(ActionURLEmpty, &QAction::triggered, this, &TDownloadPages::Empty);
    connect(ActionURLSelect, &QAction::triggered, this, &TDownloadPages::SelectFolder);

    // Remove and Empty get buttons beside Paste.
    ButtonURLRemove = new QPushButton(QStringLiteral("Remove"), w_.buttonURLPaste->parentWidget());
    ButtonURLRemove->setObjectName(QStringLiteral("ButtonURLRemove"));
    ButtonURLEmpty = new QPushButton(QStringLiteral("Empty"), w_.buttonURLPaste->parentWidget());
    ButtonURLEmpty->setObjectName(QStringLiteral("ButtonURLEmpty"));
    if (QLayout* page = w_.buttonURLPaste->parentWidget()->layout()) {
        for (int i = 0; i < page->count(); ++i) {
            auto* row = qobject_cast<QBoxLayout*>(page->itemAt(i)->layout());
            const int at = row ? row->indexOf(w_.buttonURLPaste) : -1;
            if (at >= 0) {
                row->insertWidget(at + 1, ButtonURLRemove);
                row->insertWidget(at + 2, ButtonURLEmpty);
                break;
            }
        }
    }
    connect(w_.buttonURLPaste, &QPushButton::clicked, ActionURLPaste, &QAction::trigger);
    connect(ButtonURLRemove, &QPushButton::clicked, ActionURLRemove, &QAction::trigger);
    connect(ButtonURLEmpty, &QPushButton::clicked, ActionURLEmpty, &QAction::trigger);
    connect(w_.buttonURLSelect, &QPushButton::clicked, ActionURLSelect, &QAction::trigger);
    // The actions' enabled state shows on their buttons.
    for (auto [a, b] :
         {std::pair{ActionURLPaste, w_.buttonURLPaste}, std::pair{ActionURLRemove, ButtonURLRemove},
          std::pair{ActionURLEmpty, ButtonURLEmpty}})
        connect(a, &QAction::enabledChanged, b, &QPushButton::setEnabled);

    connect(list, &QTreeWidget::itemDoubleClicked, this, [this] {
        QTreeWidgetItem* item = w_.listViewInputURL->currentItem();
        if (item && !w_.listViewInputURL->selectedItems().isEmpty())
            OpenLink(item->text(0));
    });
    connect(list, &QTreeWidget::itemSelectionChanged, this, &TDownloadPages::UpdateActions);
    connect(list->model(), &QAbstractItemModel::rowsInserted, this, &TDownloadPages::UpdateActions);
    connect(list->model(), &QAbstractItemModel::rowsRemoved, this, &TDownloadPages::UpdateActions);
    connect(list->model(), &QAbstractItemModel::modelReset, this, &TDownloadPages::UpdateActions);

    connect(w_.checkBoxYouTubeQuality, &QCheckBox::clicked, this, [this] {
        w_.buttonYouTubeQualityConfig->setEnabled(w_.checkBoxYouTubeQuality->isChecked());
        RefreshSummary();
    });
    connect(w_.buttonYouTubeQualityConfig, &QPushButton::clicked, this,
            &TDownloadPages::ConfigQuality);

    if (const QClipboard* clipboard = QGuiApplication::clipboard()) {
        const QMimeData* mime = clipboard->mimeData();
        clipboardHasText_ = mime && mime->hasText();
    }
    UpdateActions();
}

void TDownloadPages::SetUpDownloadPage() {
    QTreeWidget* list = w_.listViewURLDownload;
    list->setColumnCount(7);
    list->setHeaderLabels({"Name", "Status", "Size", "Speed", "Progress", "URL", QString()});
    const int widths[] = {380, 250, 80, 70, 70, 600};
    for (int c = 0; c < 6; ++c)
        list->setColumnWidth(c, widths[c]);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    w_.progressBarDownload->setRange(0, 100);
}

void TDownloadPages::RefreshSummary() {
    w_.labelYouTubeQuality->setText(
        PreferenceSummary(w_.checkBoxYouTubeQuality->isChecked(), settings_.preferYouTube));
}

void TDownloadPages::RestoreDownloadPage() {
    NormalizeQualityOrder(settings_.preferYouTube);
    w_.buttonYouTubeQualityConfig->setEnabled(w_.checkBoxYouTubeQuality->isChecked());
    RefreshSummary();
    UpdateActions();
}

void TDownloadPages::BeginDownload() {
    QStringList links;
    for (int i = 0; i < Count(); ++i)
        links << Caption(i);
    run_->BeginDownload(links, settings_.outputURLDir);
}

void TDownloadPages::PasteText(const QString& text) {
    PasteLinks(*this, *prompt_, text);
    UpdateActions();
}

void TDownloadPages::Paste() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* mime = clipboard ? clipboard->mimeData() : nullptr;
    if (mime && mime->hasText())
        PasteText(mime->text());
}

void TDownloadPages::RemoveSelected() {
    QTreeWidget* list = w_.listViewInputURL;
    QList<int> selected;
    for (QTreeWidgetItem* item : list->selectedItems())
        selected << list->indexOfTopLevelItem(item);
    const int select = RemoveRows(*this, selected);
    if (select >= 0) {
        QTreeWidgetItem* item = list->topLevelItem(select);
        list->setCurrentItem(item);
        item->setSelected(true);
        list->scrollToItem(item);
    }
    list->setFocus();
    UpdateActions();
}

void TDownloadPages::Empty() {
    w_.listViewInputURL->clear();
    UpdateActions();
}

void TDownloadPages::SelectFolder() {
    QString folder = settings_.outputURLDir;
    if (!dialogs_.browseForFolder(&folder, QStringLiteral("Please select a folder")))
        return;
    w_.editURLOutput->setText(WithTrailingSeparator(folder));
    settings_.outputURLDir = w_.editURLOutput->text();
}

void TDownloadPages::ConfigQuality() {
    if (TFormYouTubeHQ::Execute(settings_.preferYouTube, w_.window))
        RefreshSummary();
}

void TDownloadPages::SetClipboardHasText(bool hasText) {
    clipboardHasText_ = hasText;
    UpdateActions();
}

void TDownloadPages::UpdateActions() {
    ActionURLPaste->setEnabled(clipboardHasText_);
    ActionURLRemove->setEnabled(!w_.listViewInputURL->selectedItems().isEmpty());
    ActionURLEmpty->setEnabled(w_.listViewInputURL->topLevelItemCount() > 0);
    w_.buttonURLPaste->setEnabled(ActionURLPaste->isEnabled());
    ButtonURLRemove->setEnabled(ActionURLRemove->isEnabled());
    ButtonURLEmpty->setEnabled(ActionURLEmpty->isEnabled());
}

// TDownloadView

void TDownloadPages::ResetRows(const QList<TDownloadRow>& rows) {
    w_.listViewURLDownload->clear();
    for (int i = 0; i < rows.size(); ++i) {
        new QTreeWidgetItem(w_.listViewURLDownload);
        UpdateRow(i, rows[i]);
    }
}

void TDownloadPages::UpdateRow(int index, const TDownloadRow& row) {
    QTreeWidgetItem* item = w_.listViewURLDownload->topLevelItem(index);
    if (!item)
        return;
    const QString cells[] = {row.Name, row.Status, row.Size, row.Speed, row.Progress, row.URL};
    for (int c = 0; c < 6; ++c)
        item->setText(c, cells[c]);
}

void TDownloadPages::SetLabel(TDownloadLabel label, const QString& text) {
    QLabel* target = nullptr;
    switch (label) {
    case TDownloadLabel::CurrentFile:
        target = w_.labelURLCurrentFile;
        break;
    case TDownloadLabel::Status:
        target = w_.labelURLStatus;
        break;
    case TDownloadLabel::Speed:
        target = w_.labelSpeed;
        break;
    case TDownloadLabel::ElapsedTime:
        target = w_.labelURLElapsedTime;
        break;
    case TDownloadLabel::TimeLeft:
        target = w_.labelURLTimeLeft;
        break;
    case TDownloadLabel::Quality:
        target = w_.labelQuality;
        break;
    case TDownloadLabel::Percent:
        target = w_.labelProgressBarDownload;
        break;
    }
    if (target)
        target->setText(text);
}

void TDownloadPages::SetProgressPosition(int percent) {
    w_.progressBarDownload->setValue(percent);
    if (OnRunProgress && run_->Total() > 0)
        OnRunProgress((run_->CurrentIndex() * 100 + percent) / run_->Total());
}

void TDownloadPages::RunEnded(int total, int succeeded) {
    if (OnRunEnded)
        OnRunEnded(total, succeeded);
}

// TUrlRows

int TDownloadPages::Count() const {
    return w_.listViewInputURL->topLevelItemCount();
}

QString TDownloadPages::Caption(int row) const {
    return w_.listViewInputURL->topLevelItem(row)->text(0);
}

void TDownloadPages::Append(const QString& link) {
    new QTreeWidgetItem(w_.listViewInputURL, {link});
}

void TDownloadPages::RemoveAt(int row) {
    delete w_.listViewInputURL->takeTopLevelItem(row);
}

} // namespace quillet
