/*
 * Builds the quality preference dialog over a quality order that the caller owns and that the
 * dialog changes in place. The constructor normalizes the order, fills a four-column list from
 * kQualityFormats and wires the buttons. Up and Down move rows in the list only. Default and Best
 * Available overwrite the order at once and refill the list. OK copies the list's row order back
 * through the short labels before accepting. Cancel rejects without reading back, so a Default or
 * Best Available already pressed stays in the order.
 */
#include "FormYouTubeHQ.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quillet {

TFormYouTubeHQ::TFormYouTubeHQ(TQualityOrder& order, QWidget* owner)
    : QDialog(owner), order_(order) {
    setObjectName(QStringLiteral("FormYouTubeHQ"));
    setWindowTitle(QStringLiteral("Prefer YouTube high quality"));
    ListViewYouTubeHQ = new QTreeWidget(this);
    ListViewYouTubeHQ->setObjectName(QStringLiteral("ListViewYouTubeHQ"));
    ListViewYouTubeHQ->setAccessibleName(QStringLiteral("Quality order"));
    ListViewYouTubeHQ->setHeaderLabels({"Type", "Format", "Video", "Audio"});
    for (int c = 0; c < 4; ++c)
        ListViewYouTubeHQ->setColumnWidth(c, 80);
    ListViewYouTubeHQ->header()->setStretchLastSection(false);
    ListViewYouTubeHQ->setRootIsDecorated(false);
    ListViewYouTubeHQ->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewYouTubeHQ->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewYouTubeHQ->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // With autoDefault off, a focused Up or Down button does not take the Enter key; only OK, made
    // the default below, answers it.
    auto button = [this](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        return b;
    };
    ButtonUp = button("ButtonUp", "&Up");
    ButtonDown = button("ButtonDown", "&Down");
    ButtonBestAvailable = button("ButtonBestAvailable", "&Best Available");
    ButtonDefault = button("ButtonDefault", "&Default");
    ButtonOK = button("ButtonOK", "&OK");
    ButtonOK->setDefault(true);
    ButtonCancel = button("ButtonCancel", "&Cancel");

    auto* side = new QVBoxLayout;
    for (QPushButton* b : {ButtonUp, ButtonDown, ButtonBestAvailable, ButtonDefault})
        side->addWidget(b);
    side->addStretch(1);
    side->addWidget(ButtonOK);
    side->addWidget(ButtonCancel);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(ListViewYouTubeHQ, 1);
    layout->addLayout(side);

    connect(ButtonUp, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
    connect(ButtonDown, &QPushButton::clicked, this, [this] { MoveSelected(+1); });
    connect(ButtonDefault, &QPushButton::clicked, this, [this] {
        order_ = kDefaultQualityOrder;
        FillList();
    });
    connect(ButtonBestAvailable, &QPushButton::clicked, this, [this] {
        order_ = kBestAvailableOrder;
        FillList();
    });
    connect(ButtonOK, &QPushButton::clicked, this, [this] {
        ReadBack();
        accept();
    });
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The order is normalized before the first fill, so the list shows the order as
    // NormalizeQualityOrder leaves it.
    NormalizeQualityOrder(order_);
    FillList();
    // The size is fixed at the layout's hint, but never smaller than 470 by 260. Execute relies on
    // this size when it centres the dialog.
    setFixedSize(sizeHint().expandedTo(QSize(470, 260)));
}

void TFormYouTubeHQ::FillList() {
    ListViewYouTubeHQ->clear();
    // An index above 7 has no entry in kQualityFormats and is skipped, so the list can hold fewer
    // rows than the order has entries.
    for (const std::uint8_t index : order_) {
        if (index > 7)
            continue;
        const TQualityFormat& f = kQualityFormats[index];
        new QTreeWidgetItem(ListViewYouTubeHQ, {QLatin1String(f.Short), QLatin1String(f.Container),
                                                QLatin1String(f.Video), QLatin1String(f.Audio)});
    }
}

void TFormYouTubeHQ::MoveSelected(int delta) {
    QTreeWidgetItem* item = ListViewYouTubeHQ->currentItem();
    // Only a selected current row moves, and a move past either end does nothing: Up on row 0
    // gives target -1, so the list is left as it was. Focus goes back to the list in every case,
    // so the keyboard keeps working after a button click.
    if (item && item->isSelected()) {
        const int row = ListViewYouTubeHQ->indexOfTopLevelItem(item);
        const int target = row + delta;
        if (target >= 0 && target < ListViewYouTubeHQ->topLevelItemCount()) {
            // For a move down, row 3 is taken out and inserted at 4, which puts it after the row
            // that followed it. The current item and the selection are set again on the reinserted
            // item.
            QTreeWidgetItem* taken = ListViewYouTubeHQ->takeTopLevelItem(row);
            ListViewYouTubeHQ->insertTopLevelItem(target, taken);
            ListViewYouTubeHQ->setCurrentItem(taken);
            taken->setSelected(true);
            ListViewYouTubeHQ->scrollToItem(taken);
        }
    }
    ListViewYouTubeHQ->setFocus();
}

void TFormYouTubeHQ::ReadBack() {
    // Each row's first column is mapped back to a format index. At most eight entries are written,
    // and entries past the last row keep their old values.
    const int rows = ListViewYouTubeHQ->topLevelItemCount();
    for (int r = 0; r < rows && r < 8; ++r)
        order_[size_t(r)] =
            std::uint8_t(IndexOfShortLabel(ListViewYouTubeHQ->topLevelItem(r)->text(0)));
}

bool TFormYouTubeHQ::Execute(TQualityOrder& order, QWidget* owner) {
    TFormYouTubeHQ dialog(order, owner);
    // The dialog is centred on the owner's geometry. For example, an owner at 100,100 of 800 by
    // 600 and a 470 by 260 dialog gives a move to 265,270.
    if (owner) {
        const QRect o = owner->geometry();
        dialog.move(o.left() + (o.width() - dialog.width()) / 2,
                    o.top() + (o.height() - dialog.height()) / 2);
    }
    return dialog.exec() == QDialog::Accepted;
}

} // namespace quillet
