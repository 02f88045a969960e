/*
 * Builds parts of the program's pages. Helpers create named, preconfigured widgets and layouts,
 * and RunSummaryPage shows two sentences, three counters, an "Open folder" link and a failure
 * list. The page is filled after construction through ShowCounts and ShowFailures, and
 * SetApplicationTitle puts the title into both sentences. The link is a plain label that the page
 * watches in eventFilter; it opens the folder that the folder callback returns at the moment of
 * use.
 */
#include "PageParts.h"

#include "ShellOpen.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quillet {

// Names the page and gives it a column with 10-pixel margins on every side.
QVBoxLayout* PageColumn(QWidget* page, const char* name) {
    page->setObjectName(QLatin1String(name));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 10);
    return layout;
}

QLabel* PictureLabel(QWidget* parent, const char* name) {
    auto* label = Named(new QLabel(parent), name);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

// A flat list: there is no root decoration, and the last column stretches to fill the header.
QTreeWidget* ListView(QWidget* parent, const char* name, const QStringList& columns,
                      const QString& accessibleName) {
    auto* tree = Named(new QTreeWidget(parent), name);
    tree->setAccessibleName(accessibleName);
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setAlternatingRowColors(true);
    tree->setHeaderLabels(columns);
    tree->header()->setStretchLastSection(true);
    return tree;
}

// The value can be selected with the mouse so it can be copied.
QLabel* ValueLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = Named(new QLabel(text, parent), name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The group box is created on the column's parent widget, and the edit takes all spare width
// (stretch 1). The row is returned so the caller can add more to it, and edit and select are set
// through the reference parameters.
QHBoxLayout* FolderField(QVBoxLayout* column, const QString& title, const char* editName,
                         const char* buttonName, QLineEdit*& edit, QPushButton*& select) {
    auto* box = new QGroupBox(title, column->parentWidget());
    auto* row = new QHBoxLayout(box);
    edit = Named(new QLineEdit(box), editName);
    select = Named(new QPushButton("Select...", box), buttonName);
    row->addWidget(edit, 1);
    row->addWidget(select);
    column->addWidget(box);
    return row;
}

RunSummaryPage::RunSummaryPage(const Names& names, const QString& firstLine,
                               const QString& secondLine, const QString& failureItem,
                               const QString& failuresName, Dialogs& dialogs,
                               std::function<QString()> folder, QWidget* parent)
    : QWidget(parent), m_dialogs(dialogs), m_folder(std::move(folder)) {
    setObjectName(QLatin1String(names.page));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(20, 16, 20, 16);
    // Each sentence is appended to the column in call order and wraps to the page width.
    auto sentence = [this](const char* name, const QString& text) {
        auto* label = Named(new QLabel(text, this), name);
        label->setWordWrap(true);
        m_column->addWidget(label);
        return label;
    };
    m_firstLine = sentence(names.firstLine, firstLine);
    QFont big = m_firstLine->font();
    big.setPointSize(big.pointSize() + 1);
    big.setBold(true);
    m_firstLine->setFont(big);
    m_secondLine = sentence(names.secondLine, secondLine);
    m_column->addSpacing(10);

    auto* counts = new QFormLayout;
    counts->setHorizontalSpacing(16);
    m_total = ValueLabel(this, names.total, "0");
    m_succeeded = ValueLabel(this, names.succeeded, "0");
    m_failed = ValueLabel(this, names.failed, "0");
    counts->addRow("Total files:", m_total);
    counts->addRow("Successed:", m_succeeded);
    counts->addRow("Failed:", m_failed);
    m_column->addLayout(counts);
    m_column->addSpacing(6);

    m_openFolder = Named(new QLabel("Open folder", this), names.openFolder);
    // Clicked, or reached with Tab and opened with Enter or Space; the focused link is framed.
    m_openFolder->setStyleSheet("QLabel { color: #1a5fb4; text-decoration: underline;"
                                " border: 1px solid transparent; }"
                                " QLabel:focus { border: 1px dotted #1a5fb4; }");
    m_openFolder->setCursor(Qt::PointingHandCursor);
    // With Tab focus only, a click does not focus the label, yet the event filter still opens the
    // folder on a press.
    m_openFolder->setFocusPolicy(Qt::TabFocus);
    m_openFolder->setAccessibleDescription("Opens the folder in the file manager");
    m_openFolder->installEventFilter(this);
    m_column->addWidget(m_openFolder, 0, Qt::AlignLeft);

    // Column 0 starts 220 pixels wide, and middle elision keeps both the start and the end of a
    // long item visible.
    m_failures = ListView(this, names.failures, {failureItem, "Reason"}, failuresName);
    m_failures->setColumnWidth(0, 220);
    m_failures->setWordWrap(false);
    m_failures->setTextElideMode(Qt::ElideMiddle);
    m_failures->setMinimumHeight(70);
    // The list stays hidden until ShowFailures receives at least one entry.
    m_failures->hide();
}

// Every "%s" in both lines becomes title, so a second call finds none to replace; for example, "%s
// has finished" with "App" gives "App has finished". Plain text keeps markup in the title from
// being rendered.
void RunSummaryPage::SetApplicationTitle(const QString& title) {
    for (QLabel* label : {m_firstLine, m_secondLine}) {
        label->setTextFormat(Qt::PlainText);
        label->setText(label->text().replace("%s", title));
    }
}

void RunSummaryPage::ShowCounts(int total, int succeeded, int failed) {
    m_total->setText(QString::number(total));
    m_succeeded->setText(QString::number(succeeded));
    m_failed->setText(QString::number(failed));
}

void RunSummaryPage::ShowFailures(const TRunFailures& failures) {
    // The list is rebuilt from scratch on each call and is hidden again when failures is empty.
    m_failures->clear();
    for (const TRunFailure& f : failures) {
        auto* item = new QTreeWidgetItem(m_failures, QStringList{f.item, f.reason});
        // The columns may cut long paths and reasons; the whole text is one hover away.
        item->setToolTip(0, f.item);
        item->setToolTip(1, f.reason);
    }
    m_failures->setVisible(!failures.isEmpty());
}

bool RunSummaryPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_openFolder) {
        bool open = false;
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            open = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
        } else {
            open = event->type() == QEvent::MouseButtonPress;
        }
        if (open) {
            // The folder is asked for when the link is used rather than at construction, and
            // returning true keeps the press from reaching the label.
            OpenOrReport(m_dialogs, m_folder());
            return true;
        }
    }
    // Other events, and all events of other watched objects, go on to the base filter.
    return QWidget::eventFilter(watched, event);
}

} // namespace quillet
