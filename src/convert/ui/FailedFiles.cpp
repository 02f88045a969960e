/*
 * Builds the modal "Failed to Add Files" window. Each failed line becomes one row of a one-column
 * list, under a warning icon and fixed text, with buttons that close the window or open the help
 * link. The link goes through the Dialogs object when one was given, so a link no application
 * opens can be reported; without it, OpenLink is called alone. Callers construct the window, call
 * placeOver and then exec.
 */
#include "FailedFiles.h"

#include "Shell.h"
#include "ShellOpen.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quillet {

TFormFailedAddFile::TFormFailedAddFile(const QStringList& failed, const QString& moreInfoLink,
                                       QWidget* parent, Dialogs* dialogs)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_link(moreInfoLink),
      m_dialogs(dialogs) {
    setObjectName("FormFailedAddFile");
    setWindowTitle("Failed to Add Files");
    setModal(true);
    setFont(QFont("Tahoma", 8));
    // The fixed size means width() and height() are final before the window is shown, which
    // placeOver relies on.
    setFixedSize(kClientSize);

    auto* icon = new QLabel(this);
    icon->setObjectName("ImageIcon");
    icon->setAccessibleName("Warning");
    icon->setFixedSize(48, 48);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    auto* text = new QLabel(QString::fromLatin1(kText), this);
    text->setObjectName("LabelInfo");
    text->setWordWrap(true);

    m_list = new QTreeWidget(this);
    m_list->setObjectName("ListViewFiles");
    m_list->setAccessibleName("Files that could not be added");
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({"File"});
    m_list->setColumnWidth(0, 380);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Each string becomes its own row, in the order given and duplicates included; an empty list
    // leaves the list empty.
    for (const QString& line : failed) {
        auto* item = new QTreeWidgetItem(QStringList{line});
        // A long path or reason is cut at the column's edge: the whole line is one hover away.
        item->setToolTip(0, line);
        m_list->addTopLevelItem(item);
    }

    auto* close = new QPushButton("Close", this);
    close->setObjectName("ButtonClose");
    close->setDefault(true);
    m_moreInfo = new QPushButton("More Information...", this);
    m_moreInfo->setObjectName("ButtonMoreInfo");
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // The window stays open: the user may want the list beside the help page.
    connect(m_moreInfo, &QPushButton::clicked, this, [this] {
        // m_dialogs may be null: the constructor's default leaves it so.
        if (m_dialogs)
            OpenLinkOrReport(*m_dialogs, m_link);
        else
            OpenLink(m_link);
    });

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_moreInfo);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
}

void TFormFailedAddFile::placeOver(const QWidget* owner) {
    // With no owner, the window system chooses where the window appears.
    if (!owner)
        return;
    const QRect o = owner->frameGeometry();
    // Integer halves: an owner at x = 100 and 825 wide, with this window 425 wide, gives 100 +
    // (825 - 425) / 2 = 300; an owner smaller than the window gives a position above or left of
    // it.
    move(o.x() + (o.width() - width()) / 2, o.y() + (o.height() - height()) / 2);
}

} // namespace quillet
