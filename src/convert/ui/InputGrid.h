#pragma once

// The file list's grid ("NextGrid"): one row per input file with the 17 columns of an input
// row. Only the first column is on screen, drawn as a slide of 90 pixels: the picture at the
// left (in 128 x 88), the shortened file name in bold and three lines beside it. The other
// columns are hidden and keep the row's values, which the conversion run reads back. Rows
// can be dragged to new places.

#include "ConversionRun.h"
#include "ProbeItem.h"

#include <QImage>
#include <QTableWidget>

namespace quillet {

class InputGrid : public QTableWidget {
    Q_OBJECT
public:
    static constexpr int kSlideHeight = 90;
    static constexpr int kPictureWidth = 128;
    static constexpr int kPictureHeight = 88;
    static constexpr int kTextLeft = 136;
    static constexpr int kTextWidth = 280;
    static constexpr int kNameWidth = 255;
    static constexpr int kLineTops[4] = {0, 33, 49, 65};

    explicit InputGrid(QWidget* parent = nullptr);

    // The picture audio-only rows show (the window's ImageAudioIcon).
    void setAudioPicture(const QImage& picture) { m_audioPicture = picture; }
    const QImage& audioPicture() const { return m_audioPicture; }

    // Appends a row for a probed file.
    void appendItem(const TInputItem& item);
    // The text of a cell (column 0: empty) and the row's values for the run.
    QString cellText(int row, int column) const;
    QImage picture(int row) const;
    TRunInput runInput(int row) const;
    QList<TRunInput> runInputs() const;
    QStringList paths() const;

    int selectedRow() const;
    void selectRow(int row);
    // Moves a row, keeping it selected.
    void moveRow(int from, int to);
    // The selected row dropped at a point of the viewport: in front of the row under the
    // upper half of a row, behind it on the lower half, last below every row.
    void dropSelectedRowAt(const QPoint& pos);

    // The full path shortened with an ellipsis to fit kNameWidth pixels in the bold font.
    QString shortenedName(const QString& path) const;

signals:
    // Rows were added, removed or moved, or the selection changed.
    void listChanged();

protected:
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    QImage m_audioPicture;
};

} // namespace quillet
