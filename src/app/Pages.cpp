/*
 * Builds the widgets of the seven wizard pages other than the mode page into widgets the caller
 * supplies, and keeps in PageWidgets the controls the window reads and writes. Helpers in the
 * anonymous namespace set object names and make read-only lists, selectable value labels,
 * link-styled labels, and the counts block that both summary pages share. Each block installs a
 * new QVBoxLayout on its page, so a page must not have a layout yet. The summary pages take two
 * sentence labels that must already be children of the page, found by object name. BuildPages then
 * extends those layouts through step->layout().
 */
#include "Pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace quillet {

namespace {

// Returns the same pointer with its static type, so that creating, naming and storing a control
// fit in one expression. bigText and buildSummary look labels up by these names through findChild.
template <typename T> T* named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// accessibleName: what a screen reader calls the list (its rows read their cells' text).
QTreeWidget* listView(QWidget* parent, const char* name, const QStringList& columns,
                      const QString& accessibleName) {
    auto* tree = named(new QTreeWidget(parent), name);
    tree->setAccessibleName(accessibleName);
    // The rows have no children, so no expand decorations are drawn. Uniform heights let the view
    // skip measuring each row.
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setAlternatingRowColors(true);
    tree->setHeaderLabels(columns);
    tree->header()->setStretchLastSection(true);
    return tree;
}

// The "..." default shows until the window writes a value. The text can be selected with the mouse
// but cannot be reached by keyboard focus.
QLabel* valueLabel(QWidget* parent, const char* name, const QString& text = "...") {
    auto* label = named(new QLabel(text, parent), name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* linkLabel(QWidget* parent, const char* name) {
    auto* label = named(new QLabel("Open folder", parent), name);
    // Clicked, or reached with Tab and opened with Enter or Space (the window does both); the
    // focused link is framed.
    label->setStyleSheet("QLabel { color: #1a5fb4; text-decoration: underline;"
                         " border: 1px solid transparent; }"
                         " QLabel:focus { border: 1px dotted #1a5fb4; }");
    label->setCursor(Qt::PointingHandCursor);
    // Only Tab gives it focus, not a click. The transparent border in the unfocused style keeps
    // the label the same size when the dotted focus frame replaces it, so the text does not shift.
    label->setFocusPolicy(Qt::TabFocus);
    label->setAccessibleDescription("Opens the folder in the file manager");
    return label;
}

// Takes an existing label by object name rather than creating one, and makes its font one point
// larger and bold, for example 9 pt to 10 pt bold. With no such child it changes nothing and
// returns null.
QLabel* bigText(QWidget* parent, const QString& objectName) {
    auto* label = parent->findChild<QLabel*>(objectName);
    if (label) {
        QFont f = label->font();
        f.setPointSize(f.pointSize() + 1);
        f.setBold(true);
        label->setFont(f);
    }
    return label;
}

// Lays out a summary page: the two existing sentence labels, the first made big and bold, then a
// form of three count labels that start at "0", then the folder link. The new labels come back
// through the out-parameters. The page keeps the QVBoxLayout installed here, so the caller can
// append to it.
void buildSummary(QWidget* page, const char* first, const char* second, QLabel** total, QLabel** ok,
                  QLabel** failed, QLabel** open, const char* totalName, const char* okName,
                  const char* failedName, const char* openName, const QString& totalCaption) {
    // The two sentence labels exist already (the window formats them with its title).
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 16, 20, 16);
    QLabel* l1 = bigText(page, first);
    QLabel* l2 = page->findChild<QLabel*>(second);
    layout->addWidget(l1);
    layout->addWidget(l2);
    layout->addSpacing(10);
    // Created without a parent. addLayout below takes it into the page's layout.
    auto* counts = new QFormLayout;
    counts->setHorizontalSpacing(16);
    *total = valueLabel(page, totalName, "0");
    *ok = valueLabel(page, okName, "0");
    *failed = valueLabel(page, failedName, "0");
    counts->addRow(totalCaption, *total);
    counts->addRow("Successed:", *ok);
    counts->addRow("Failed:", *failed);
    layout->addLayout(counts);
    layout->addSpacing(6);
    *open = linkLabel(page, openName);
    // Left alignment keeps the link only as wide as its text, so the clickable area and the focus
    // frame do not span the row.
    layout->addWidget(*open, 0, Qt::AlignLeft);
}

// The list of what a run could not do, under the counts; hidden while it is empty.
QTreeWidget* failureList(QWidget* page, const char* name, const QString& itemCaption,
                         const QString& accessibleName) {
    // The first column starts 220 px wide. With middle elision and no wrapping, a long path stays
    // on one line and shows both its start and its file name.
    QTreeWidget* list = listView(page, name, {itemCaption, "Reason"}, accessibleName);
    list->setColumnWidth(0, 220);
    list->setWordWrap(false);
    list->setTextElideMode(Qt::ElideMiddle);
    list->setMinimumHeight(70);
    list->hide();
    return list;
}

} // namespace

void BuildPages(PageWidgets& w, QWidget* step1, QWidget* step2, QWidget* step3, QWidget* step4,
                QWidget* step5, QWidget* step6, QWidget* step7) {
    // File list page: the grid of input files.
    {
        auto* layout = new QVBoxLayout(step1);
        layout->setContentsMargins(10, 10, 10, 10);
        // Starts with no rows. The first column has an empty header and the second holds the file.
        // Whole rows are selected and cells cannot be edited.
        w.nextGrid = named(new QTableWidget(0, 2, step1), "NextGrid");
        w.nextGrid->setHorizontalHeaderLabels({"", "File"});
        w.nextGrid->horizontalHeader()->setStretchLastSection(true);
        w.nextGrid->verticalHeader()->hide();
        w.nextGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
        w.nextGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        layout->addWidget(w.nextGrid);
    }
    // Output page: the output folder, then the format choice.
    {
        auto* layout = new QVBoxLayout(step2);
        layout->setContentsMargins(10, 10, 10, 10);
        auto* folder = new QGroupBox("Output directory:", step2);
        auto* row = new QHBoxLayout(folder);
        w.editOutputDir = named(new QLineEdit(folder), "EditOutputDir");
        w.buttonSelectDir = named(new QPushButton("Select...", folder), "ButtonSelectDir");
        // Stretch factor 1 gives the path field all the row's spare width.
        row->addWidget(w.editOutputDir, 1);
        row->addWidget(w.buttonSelectDir);
        row->addSpacing(12);
        row->addWidget(named(new QLabel("Simultaneous conversions:", folder), "LabelSimultaneous"));
        w.comboBoxSimultaneous = named(new QComboBox(folder), "ComboBoxSimultaneous");
        w.comboBoxSimultaneous->addItem("Auto");
        // Auto is item 0, followed by one item per count. With 8 cores the box holds Auto and 1 to
        // 8, and index i means i. If idealThreadCount reports 0 or less, std::max still yields a
        // single "1".
        for (int n = 1; n <= std::max(1, QThread::idealThreadCount()); ++n)
            w.comboBoxSimultaneous->addItem(QString::number(n));
        // As on the preset lists, the closed box's choice is also its tooltip.
        QObject::connect(w.comboBoxSimultaneous, &QComboBox::currentTextChanged,
                         w.comboBoxSimultaneous, &QWidget::setToolTip);
        // The connection only fires on later changes. Adding the first item already made "Auto"
        // current before the connect, so the first tooltip is set here by hand.
        w.comboBoxSimultaneous->setToolTip(w.comboBoxSimultaneous->currentText());
        row->addWidget(w.comboBoxSimultaneous);
        layout->addWidget(folder);
        w.formatArea = named(new QWidget(step2), "PanelFormat");
        // Stretch 1 gives the empty format area the rest of the page height under the folder box.
        layout->addWidget(w.formatArea, 1);
    }
    // Conversion progress page.
    {
        auto* layout = new QVBoxLayout(step3);
        layout->setContentsMargins(10, 10, 10, 10);
        w.listViewConverting = listView(step3, "ListViewConverting", {"File", "Output", "Status"},
                                        "Files being converted");
        // Stretch 1 gives the list the spare height above the status and options boxes.
        layout->addWidget(w.listViewConverting, 1);
        auto* status = named(new QGroupBox("Status", step3), "GroupBoxStatus");
        auto* info = new QFormLayout(status);
        info->setVerticalSpacing(3);
        w.labelCurrentFile = valueLabel(status, "LabelCurrentFile");
        w.labelElapsed = valueLabel(status, "LabelElapsed");
        w.labelEstimated = valueLabel(status, "LabelEstimated");
        w.labelTimeLeft = valueLabel(status, "LabelTimeLeft");
        // Only this caption is created as a named label. The other captions are plain strings that
        // addRow turns into unnamed labels.
        info->addRow(named(new QLabel("Current file:", status), "LabelCurrentFileTitle"),
                     w.labelCurrentFile);
        info->addRow("Estimated overall time:", w.labelEstimated);
        info->addRow("Elapsed time:", w.labelElapsed);
        info->addRow("Time left:", w.labelTimeLeft);
        auto* bar = new QHBoxLayout;
        w.progressBar = named(new QProgressBar(status), "ProgressBar");
        // The range is a percentage. The bar's own text is hidden because labelProgress beside it
        // shows the percent.
        w.progressBar->setRange(0, 100);
        w.progressBar->setTextVisible(false);
        w.progressBar->setAccessibleName("Overall progress");
        w.labelProgress = valueLabel(status, "LabelProgress", "0%");
        bar->addWidget(w.progressBar, 1);
        bar->addWidget(w.labelProgress);
        info->addRow("Overall Progress:", bar);
        layout->addWidget(status);
        auto* options = named(new QGroupBox("Post-Progress Options", step3), "GroupBoxOptions");
        auto* box = new QVBoxLayout(options);
        // The ampersands make P and S keyboard mnemonics for the two check boxes.
        w.checkBoxPlayASound =
            named(new QCheckBox("&Play a sound when conversion is finished", options),
                  "CheckBoxPlayASound");
        w.checkBoxShutdown =
            named(new QCheckBox("&Shut down the computer after all tasks are finished", options),
                  "CheckBoxShutdown");
        box->addWidget(w.checkBoxPlayASound);
        box->addWidget(w.checkBoxShutdown);
        layout->addWidget(options);
        // Sits directly on the page, outside the post-progress options group.
        w.checkBoxPreview = named(new QCheckBox("Preview", step3), "CheckBoxPreview");
        layout->addWidget(w.checkBoxPreview);
    }
    // Conversion summary page.
    buildSummary(step4, "LabelFinishTitle1", "LabelFinishTitle2", &w.labelTotalFiles,
                 &w.labelSuccessed, &w.labelFailed, &w.labelOpenFolder, "LabelTotalFiles",
                 "LabelSuccessed", "LabelFailed", "LabelOpenFolder", "Total files:");
    w.listViewFailures = failureList(step4, "ListViewFailures", "File", "Files not converted");
    // The cast holds because buildSummary has just installed a QVBoxLayout on step4. The failure
    // list gets stretch 2 and the error log below gets stretch 1, so with both shown, 300 px of
    // spare height splits about 200 and 100.
    static_cast<QVBoxLayout*>(step4->layout())->addWidget(w.listViewFailures, 2);
    w.memoErrorLog = named(new QPlainTextEdit(step4), "MemoErrorLog");
    w.memoErrorLog->setReadOnly(true);
    w.memoErrorLog->setAccessibleName("Error messages");
    w.memoErrorLog->hide();
    static_cast<QVBoxLayout*>(step4->layout())->addWidget(w.memoErrorLog, 1);
    // The last stretch holds the summary at the top while both lists are hidden. A shown list's
    // non-zero stretch then takes the spare height.
    static_cast<QVBoxLayout*>(step4->layout())->addStretch(0);

    // URL page.
    {
        auto* layout = new QVBoxLayout(step5);
        layout->setContentsMargins(10, 10, 10, 10);
        // A single column, one row per link.
        w.listViewInputURL = listView(step5, "ListViewInputURL", {"Video link"}, "Video links");
        layout->addWidget(w.listViewInputURL, 1);
        auto* actions = new QHBoxLayout;
        w.buttonURLPaste = named(new QPushButton("Paste", step5), "ButtonURLPaste");
        actions->addWidget(w.buttonURLPaste);
        actions->addStretch(1);
        layout->addLayout(actions);
        auto* folder = new QGroupBox("Download folder", step5);
        auto* row = new QHBoxLayout(folder);
        w.editURLOutput = named(new QLineEdit(folder), "EditURLOutput");
        w.buttonURLSelect = named(new QPushButton("Select...", folder), "ButtonURLSelect");
        row->addWidget(w.editURLOutput, 1);
        row->addWidget(w.buttonURLSelect);
        layout->addWidget(folder);
        auto* quality = new QHBoxLayout;
        w.checkBoxYouTubeQuality =
            named(new QCheckBox("Prefer YouTube high quality", step5), "CheckBoxYouTubeQuality");
        w.buttonYouTubeQualityConfig =
            named(new QPushButton("Config...", step5), "ButtonYouTubeQualityConfig");
        quality->addWidget(w.checkBoxYouTubeQuality);
        quality->addWidget(w.buttonYouTubeQualityConfig);
        quality->addStretch(1);
        layout->addLayout(quality);
        // Starts empty. Word wrap keeps a long quality description within the page width.
        w.labelYouTubeQuality = valueLabel(step5, "LabelYouTubeQuality", QString());
        w.labelYouTubeQuality->setWordWrap(true);
        layout->addWidget(w.labelYouTubeQuality);
    }
    // Download progress page.
    {
        auto* layout = new QVBoxLayout(step6);
        layout->setContentsMargins(10, 10, 10, 10);
        w.listViewURLDownload =
            listView(step6, "ListViewURLDownload", {"Video", "Progress", "Status"}, "Downloads");
        layout->addWidget(w.listViewURLDownload, 1);
        // Created without a parent. addLayout below takes it into the page's layout.
        auto* info = new QFormLayout;
        w.labelURLCurrentFile = valueLabel(step6, "LabelURLCurrentFile");
        w.labelURLStatus = valueLabel(step6, "LabelURLStatus");
        w.labelSpeed = valueLabel(step6, "LabelSpeed");
        w.labelURLElapsedTime = valueLabel(step6, "LabelURLElapsedTime");
        w.labelURLTimeLeft = valueLabel(step6, "LabelURLTimeLeft");
        w.labelQuality = valueLabel(step6, "LabelQuality");
        info->addRow("Current file:", w.labelURLCurrentFile);
        info->addRow("Status:", w.labelURLStatus);
        info->addRow("Speed:", w.labelSpeed);
        info->addRow("Elapsed time:", w.labelURLElapsedTime);
        info->addRow("Time left:", w.labelURLTimeLeft);
        info->addRow("Quality:", w.labelQuality);
        layout->addLayout(info);
        auto* bar = new QHBoxLayout;
        w.progressBarDownload = named(new QProgressBar(step6), "ProgressBarDownload");
        // Uses QProgressBar's default 0 to 100 range. The label beside it shows the percent in
        // place of the bar's hidden text.
        w.progressBarDownload->setTextVisible(false);
        w.progressBarDownload->setAccessibleName("Download progress");
        w.labelProgressBarDownload = valueLabel(step6, "LabelProgressBarDownload", "0%");
        bar->addWidget(w.progressBarDownload, 1);
        bar->addWidget(w.labelProgressBarDownload);
        layout->addLayout(bar);
    }
    // Download summary page.
    buildSummary(step7, "LabelFinishedDownloading1", "LabelFinishedDownloading2", &w.labelURLTotal,
                 &w.labelURLSuccessed, &w.labelURLFailed, &w.labelURLOpenFolder, "LabelURLTotal",
                 "LabelURLSuccessed", "LabelURLFailed", "LabelURLOpenFolder", "Total files:");
    w.listViewURLFailures =
        failureList(step7, "ListViewURLFailures", "Link", "Links not downloaded");
    // The failure list and the final stretch both have factor 1. With the list shown, 200 px of
    // spare height splits about 100 each. With it hidden, the stretch takes all of it and keeps
    // the button under the counts.
    static_cast<QVBoxLayout*>(step7->layout())->addWidget(w.listViewURLFailures, 1);
    w.buttonConvertDownloaded = named(
        new QPushButton("Convert the downloaded file(s) now! ", step7), "ButtonConvertDownloaded");
    static_cast<QVBoxLayout*>(step7->layout())->addSpacing(12);
    static_cast<QVBoxLayout*>(step7->layout())
        ->addWidget(w.buttonConvertDownloaded, 0, Qt::AlignLeft);
    static_cast<QVBoxLayout*>(step7->layout())->addStretch(1);
}

} // namespace quillet
