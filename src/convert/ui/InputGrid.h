#pragma once

// The file list's grid ("NextGrid"): one row per input file with the 17 columns of an input
// row. Only the first column is on screen, drawn as a slide of 90 pixels: the picture at the
// left (in 128 x 88), the shortened file name in bold and three lines beside it. The other
// columns are hidden and keep the row's values, which the conversion run reads back. Rows
// can be dragged to new places.
//
// Pictures are not kept in the rows: a row's picture is asked for when the row is painted (or
// read), made in the background at the size the row shows, and kept among the most recently
// used few hundred; a picture dropped from them is made again when its row comes back.

#include "ConversionRun.h"
#include "ProbeItem.h"

#include <QHash>
#include <QImage>
#include <QTableWidget>
#include <functional>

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

    // How many pictures are kept at most.
    static constexpr int kKeptPictures = 256;

    // What makes a picture: asked with the file's path and the size to fit it into; it
    // answers later through setPicture (or forgetPictureRequest when it gives up).
    using PictureSource = std::function<void(const QString& path, const QSize& fit)>;
    void setPictureSource(PictureSource source) { m_pictureSource = std::move(source); }
    // The picture of a file, fitted into the row's picture area (null: none can be made).
    void setPicture(const QString& path, const QImage& picture);
    // The request for a file's picture was dropped: it is asked for again when needed.
    void forgetPictureRequest(const QString& path);
    // Drops every kept picture (the list was cleared).
    void clearPictures();
    // How many pictures are kept now.
    int keptPictures() const { return static_cast<int>(m_pictures.size()); }
    // A probe's picture as an image.
    static QImage PictureImage(const TBitmap24& bitmap);
    // The size a picture is made at: the picture area in the screen's pixels.
    QSize pictureFit() const;

    // Appends a row for a probed file; appendItems, rows for several at once.
    void appendItem(const TInputItem& item);
    void appendItems(const QList<TInputItem>& items);
    // The text of a cell (column 0: empty) and the row's values for the run.
    QString cellText(int row, int column) const;
    // The row's picture: the audio picture for a file without video, else the kept picture
    // (null until it is made; asking for it has it made).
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
    struct KeptPicture {
        QImage image;
        bool made = false;
        quint64 used = 0; // when it was last asked for
    };
    void dropOldPictures() const;

    QImage m_audioPicture;
    PictureSource m_pictureSource;
    // Pictures by path (one file added twice shares one), asked for or made.
    mutable QHash<QString, KeptPicture> m_pictures;
    mutable quint64 m_pictureClock = 0;
};

} // namespace quillet
