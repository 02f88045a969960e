/*
 * Builds the file list grid: a QTableWidget whose column 0 is painted by a delegate as a slide
 * with the row's picture and four text lines taken from other columns, while the hidden columns
 * hold the probed values that runInput reads back for a run. Pictures live in a path-keyed cache
 * outside the rows. picture() records a request and calls the picture source on a miss, and
 * setPicture stores the answer scaled to pictureFit, then trims the cache by least recent use. Row
 * dragging is handled here too: startDrag packs only the selected row, and dropEvent moves it with
 * moveRow rather than letting the view move cells itself.
 */
#include "InputGrid.h"

#include <QDrag>
#include <QDropEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <vector>

namespace quillet {

namespace {

// Column 0 is the whole slide: the picture, then the name and three lines of its row.
class SlideDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem base = option;
        initStyleOption(&base, index);
        // Text and decoration are stripped so the style draws only the row's background, selection
        // and focus; the picture and the four lines are drawn by hand below and would otherwise be
        // doubled.
        base.text.clear();
        base.icon = QIcon();
        base.features &= ~QStyleOptionViewItem::HasDecoration;
        const QWidget* w = option.widget;
        QStyle* style = w ? w->style() : nullptr;
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &base, p, w);

        const QRect slide = option.rect;
        p->save();
        // The picture comes from the grid's cache; with another widget or none the slide shows no
        // picture. Asking may start a background request, so a row first paints without a picture
        // and is painted again once setPicture updates the viewport.
        const auto* grid = qobject_cast<const InputGrid*>(w);
        const QImage picture = grid ? grid->picture(index.row()) : QImage();
        const QRect area(slide.left(), slide.top(), InputGrid::kPictureWidth,
                         InputGrid::kPictureHeight);
        if (!picture.isNull()) {
            // Fitted into the picture area, keeping its proportions.
            const QSize size = picture.size().scaled(area.size(), Qt::KeepAspectRatio);
            // Centred in the area: a 1920 x 1080 picture scaled into 128 x 88 becomes 128 x 72 and
            // is drawn (88 - 72) / 2 = 8 pixels below the slide's top.
            const QRect target(area.left() + (area.width() - size.width()) / 2,
                               area.top() + (area.height() - size.height()) / 2, size.width(),
                               size.height());
            p->setRenderHint(QPainter::SmoothPixmapTransform);
            p->drawImage(target, picture);
        }
        const bool selected = option.state & QStyle::State_Selected;
        p->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        const QAbstractItemModel* model = index.model();
        // The four lines are the columns icFileMinName to icFileMinName + 3; only the first, the
        // shortened name, is bold, and each is placed at kLineTops[line] and cut at the right to
        // kTextWidth.
        for (int line = 0; line < 4; ++line) {
            QFont f = option.font;
            f.setBold(line == 0);
            p->setFont(f);
            const QString text = model->index(index.row(), icFileMinName + line).data().toString();
            const QRect box(slide.left() + InputGrid::kTextLeft,
                            slide.top() + InputGrid::kLineTops[line], InputGrid::kTextWidth,
                            QFontMetrics(f).height() + 2);
            p->drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(f).elidedText(text, Qt::ElideRight, box.width()));
        }
        p->restore();
    }

    // Every slide has the same size whatever the index: 136 + 280 = 416 pixels wide and
    // kSlideHeight tall.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {InputGrid::kTextLeft + InputGrid::kTextWidth, InputGrid::kSlideHeight};
    }
};

// Column 0's flag of a file without video.
constexpr int kAudioOnlyRole = Qt::UserRole + 1;

} // namespace

InputGrid::InputGrid(QWidget* parent) : QTableWidget(0, kInputColumnCount, parent) {
    setObjectName("NextGrid");
    setAccessibleName("Files to convert");
    QStringList headers;
    for (int c = 0; c < kInputColumnCount; ++c)
        headers << QString::fromLatin1(InputColumnName(c));
    setHorizontalHeaderLabels(headers);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Rows are fixed at the slide height, matching the delegate's sizeHint, so a slide is never
    // clipped or stretched.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kSlideHeight);
    // Columns from 1 on stay in the model but are never shown; the delegate and runInput read
    // them.
    for (int c = 1; c < kInputColumnCount; ++c)
        setColumnHidden(c, true);
    horizontalHeader()->setStretchLastSection(true);
    setItemDelegateForColumn(0, new SlideDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    // Dragging and dropping are on so rows can be reordered; the overrides of startDrag and
    // dropEvent below decide what actually moves.
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(true);
    // A selection change also counts as a list change, so listeners learn of it through the single
    // listChanged signal.
    connect(this, &QTableWidget::itemSelectionChanged, this, &InputGrid::listChanged);
}

QString InputGrid::shortenedName(const QString& path) const {
    QFont bold = font();
    bold.setBold(true);
    // The same font and eliding as the name cell in appendItems, so a name shortened here matches
    // the one in the list.
    return QFontMetrics(bold).elidedText(path, Qt::ElideMiddle, kNameWidth);
}

QImage InputGrid::PictureImage(const TBitmap24& bitmap) {
    // Empty bitmaps and buffers shorter than Stride * Height are rejected, so the view below never
    // reads past the end of Bits.
    if (bitmap.Width <= 0 || bitmap.Height <= 0 ||
        bitmap.Bits.size() < static_cast<size_t>(bitmap.Stride) * bitmap.Height)
        return {};
    // Blue, green, red bytes: as RGB888 the red and blue channels are swapped back.
    const QImage view(bitmap.Bits.data(), bitmap.Width, bitmap.Height, bitmap.Stride,
                      QImage::Format_RGB888);
    // The view only wraps the bitmap's bytes; rgbSwapped returns a new image, so the result does
    // not refer to bitmap.Bits after this returns.
    return view.rgbSwapped();
}

QSize InputGrid::pictureFit() const {
    // The ratio is never below 1: at 1.5 the fit is 192 x 132, at 1.0 or less it is 128 x 88.
    const qreal ratio = std::max<qreal>(1.0, devicePixelRatioF());
    return QSize(qRound(kPictureWidth * ratio), qRound(kPictureHeight * ratio));
}

void InputGrid::setPicture(const QString& path, const QImage& picture) {
    // operator[] also creates an entry for a picture nobody asked for, such as one handed in by
    // appendItems.
    KeptPicture& kept = m_pictures[path];
    const QSize fit = pictureFit();
    // Kept no larger than the row shows it.
    kept.image = picture.width() > fit.width() || picture.height() > fit.height()
                     ? picture.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                     : picture;
    kept.made = true;
    // Stamped as just used so the trim that follows does not drop the picture that has only now
    // arrived.
    kept.used = ++m_pictureClock;
    dropOldPictures();
    viewport()->update();
}

void InputGrid::forgetPictureRequest(const QString& path) {
    auto it = m_pictures.find(path);
    // Only a pending request is removed; a picture already made stays. The next paint of that row
    // misses and asks the source again.
    if (it != m_pictures.end() && !it->made)
        m_pictures.erase(it);
}

void InputGrid::clearPictures() {
    m_pictures.clear();
}

void InputGrid::dropOldPictures() const {
    // Pending requests count toward the size but are never dropped, so the cache can stay above
    // kKeptPictures while many are outstanding.
    if (m_pictures.size() <= kKeptPictures)
        return;
    // The least recently asked-for half of the margin goes at once, so that this runs
    // seldom; pictures still being made stay.
    std::vector<quint64> used;
    used.reserve(static_cast<size_t>(m_pictures.size()));
    for (const KeptPicture& k : m_pictures)
        if (k.made)
            used.push_back(k.used);
    // Trims the made pictures to 3/4 of kKeptPictures, which is 192: with 257 made pictures, 257 -
    // 192 = 65 are dropped.
    const size_t drop = used.size() - std::min(used.size(), size_t(kKeptPictures * 3 / 4));
    if (drop == 0)
        return;
    // Finds the drop-th smallest stamp without a full sort. Each stamp comes from ++m_pictureClock
    // and is unique, so exactly drop pictures have a stamp at or below the limit.
    std::nth_element(used.begin(), used.begin() + static_cast<long>(drop - 1), used.end());
    const quint64 limit = used[drop - 1];
    for (auto it = m_pictures.begin(); it != m_pictures.end();) {
        if (it->made && it->used <= limit)
            it = m_pictures.erase(it);
        else
            ++it;
    }
}

void InputGrid::appendItem(const TInputItem& item) {
    appendItems({item});
}

void InputGrid::appendItems(const QList<TInputItem>& items) {
    // An empty list returns before the row count changes, so no signal is sent for it.
    if (items.isEmpty())
        return;
    const int first = rowCount();
    // Rows are added before signals are blocked, so the view is still told of the inserted rows;
    // only the per-cell changes are held back.
    setRowCount(first + static_cast<int>(items.size()));
    QFont boldFont = font();
    boldFont.setBold(true);
    const QFontMetrics bold(boldFont);
    // The cells of the new rows are filled without a change signal each: one for all of
    // them follows (a long list is filled a few dozen rows at a time).
    const bool blocked = model()->blockSignals(true);
    int row = first;
    for (const TInputItem& item : items) {
        auto* image = new QTableWidgetItem;
        image->setData(kAudioOnlyRole, item.audioOnly);
        // Only probes with a picture fill the cache; audio-only rows always show m_audioPicture
        // instead.
        if (!item.audioOnly && item.picture.Width > 0)
            setPicture(item.fullPath, PictureImage(item.picture));
        image->setToolTip(item.fullPath);
        setItem(row, icMainImage, image);
        for (int c = icFileMinName; c < kInputColumnCount; ++c) {
            auto* cell = new QTableWidgetItem;
            switch (c) {
            case icFileMinName:
                cell->setText(bold.elidedText(item.fullPath, Qt::ElideMiddle, kNameWidth));
                break;
            case icWidth:
                cell->setData(Qt::DisplayRole, item.width);
                break;
            case icHeight:
                cell->setData(Qt::DisplayRole, item.height);
                break;
            case icAspectRatio:
                cell->setData(Qt::DisplayRole, item.aspectRatio);
                break;
            case icRealDuration:
                // A negative duration is stored as 0; runInput turns 0 back into -1, meaning
                // unknown.
                cell->setData(Qt::DisplayRole,
                              static_cast<qlonglong>(item.durationUs < 0 ? 0 : item.durationUs));
                break;
            default:
                cell->setText(item.columnText(c));
            }
            setItem(row, c, cell);
        }
        ++row;
    }
    model()->blockSignals(blocked);
    // One change notice spans every new row and column, standing for the cell changes held back
    // above.
    emit model()->dataChanged(model()->index(first, 0),
                              model()->index(row - 1, kInputColumnCount - 1));
    emit listChanged();
}

QString InputGrid::cellText(int row, int column) const {
    if (column == icMainImage)
        return {};
    const QTableWidgetItem* cell = item(row, column);
    if (!cell)
        return {};
    if (column == icAspectRatio)
        return QString::number(static_cast<double>(cell->data(Qt::DisplayRole).toFloat()), 'g', 15);
    return cell->data(Qt::DisplayRole).toString();
}

QImage InputGrid::picture(int row) const {
    const QTableWidgetItem* cell = item(row, icMainImage);
    if (!cell)
        return {};
    // Audio-only rows share one picture and never touch the cache.
    if (cell->data(kAudioOnlyRole).toBool())
        return m_audioPicture;
    const QString path = cellText(row, icFileFullName);
    auto it = m_pictures.find(path);
    if (it == m_pictures.end()) {
        if (!m_pictureSource)
            return {};
        // A placeholder is recorded before the source is asked, so repaints during the wait do not
        // ask again. Without a source, nothing is recorded and the row stays without a picture.
        it = m_pictures.insert(path, KeptPicture());
        it->used = ++m_pictureClock;
        m_pictureSource(path, pictureFit());
        return {};
    }
    // A hit refreshes the stamp even while the picture is still pending, whose image is then null.
    it->used = ++m_pictureClock;
    return it->image;
}

TRunInput InputGrid::runInput(int row) const {
    // A row without its hidden values (inserted by other code) reads as empty values
    // rather than crashing; the run then reports that file as failed.
    auto value = [this, row](int column) {
        const QTableWidgetItem* cell = item(row, column);
        return cell ? cell->data(Qt::DisplayRole) : QVariant();
    };
    TRunInput in;
    in.path = cellText(row, icFileFullName);
    const qlonglong duration = value(icRealDuration).toLongLong();
    // The list keeps 0 for an unknown duration.
    in.durationUs = duration > 0 ? duration : -1;
    in.width = value(icWidth).toInt();
    in.height = value(icHeight).toInt();
    in.aspectRatio = value(icAspectRatio).toFloat();
    return in;
}

QList<TRunInput> InputGrid::runInputs() const {
    QList<TRunInput> inputs;
    for (int r = 0; r < rowCount(); ++r)
        inputs << runInput(r);
    return inputs;
}

QStringList InputGrid::paths() const {
    QStringList list;
    for (int r = 0; r < rowCount(); ++r)
        list << cellText(r, icFileFullName);
    return list;
}

int InputGrid::selectedRow() const {
    const QList<QTableWidgetItem*> items = selectedItems();
    // Selection is single and by row, so the first selected cell gives the row; -1 means nothing
    // is selected.
    return items.isEmpty() ? -1 : items.first()->row();
}

void InputGrid::selectRow(int row) {
    // An index out of range clears the selection instead of selecting anything.
    if (row < 0 || row >= rowCount()) {
        clearSelection();
        return;
    }
    QTableWidget::selectRow(row);
    setCurrentCell(row, 0);
}

void InputGrid::moveRow(int from, int to) {
    if (from < 0 || from >= rowCount() || to < 0 || to >= rowCount() || from == to)
        return;
    QList<QTableWidgetItem*> cells;
    // Cells are taken out first so that removeRow does not delete them.
    for (int c = 0; c < columnCount(); ++c)
        cells << takeItem(from, c);
    removeRow(from);
    // After the removal, to is the row's final index: moving A from 0 to 2 in A B C D leaves B C A
    // D.
    insertRow(to);
    for (int c = 0; c < columnCount(); ++c)
        setItem(to, c, cells[c]);
    selectRow(to);
    viewport()->update();
    emit listChanged();
}

void InputGrid::dropSelectedRowAt(const QPoint& pos) {
    const int from = selectedRow();
    if (from < 0)
        return;
    // Below every row, rowAt gives -1 and the row goes last.
    int target = rowAt(pos.y());
    if (target < 0) {
        target = rowCount() - 1;
    } else {
        const QRect r = visualRect(model()->index(target, 0));
        const bool lowerHalf = pos.y() > r.center().y();
        // Indices are final positions after the move. From 0, the lower half of row 2 keeps 2 and
        // lands behind it, while the upper half gives 1, in front of it. From 3, the upper half of
        // row 1 keeps 1, and the lower half gives 2.
        if (lowerHalf && target < from)
            ++target;
        else if (!lowerHalf && target > from)
            --target;
    }
    moveRow(from, target);
}

void InputGrid::startDrag(Qt::DropActions) {
    const int row = selectedRow();
    if (row < 0)
        return;
    // The rows stay where they are until the drop moves them: the view must not remove
    // anything when the drag ends.
    auto* drag = new QDrag(this);
    // Only the selected row's first cell is packed; dropEvent moves the selected row itself and
    // does not read this data.
    drag->setMimeData(model()->mimeData({model()->index(row, 0)}));
    drag->exec(Qt::MoveAction);
}

void InputGrid::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    // Only a drag of this grid's own rows with item-model data and no URLs is taken; anything
    // else, files from outside included, is ignored here.
    const bool internal = event->source() == this && mime && !mime->hasUrls() &&
                          mime->hasFormat("application/x-qabstractitemmodeldatalist");
    const int from = selectedRow();
    if (!internal || from < 0) {
        event->ignore();
        return;
    }
    dropSelectedRowAt(event->position().toPoint());
    // The row has already been moved by moveRow, so the drop is reported as a copy, not a move
    // that would have the source row removed as well.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

} // namespace quillet
