#pragma once

// The preview window of a running conversion: the output pictures of the current task, at
// most ten a second, in a small framed window beside the main window (never over it), kept on
// its screen. Its caption is the picture's time. Closing it switches previewing off (the page
// unticks Preview); the conversion goes on. The run's end closes it.
//
// Like the skinned main window it draws its own frame: an edge, a title strip with the
// caption and a close box, so that it looks and works the same with or without a window
// manager. The strip and the picture drag the window.

#include "FFEncode.h"

#include <QImage>
#include <QWidget>

class QLabel;
class QToolButton;

namespace quillet {

// Where a window of the given size goes beside owner (both in screen coordinates): to its
// right, else to its left, else below, else above, whichever lies inside available first;
// when none does, the place to the right pulled inside available.
QPoint PlaceBeside(const QRect& owner, const QSize& size, const QRect& available);

class TFormPreview : public QWidget {
    Q_OBJECT
public:
    explicit TFormPreview(QWidget* parent = nullptr);

    // Shows a picture of a task; pictures of a task whose window the user closed are dropped.
    // A picture larger than the screen's free area is shown smaller, keeping its shape.
    void ShowPicture(int taskIndex, const TPreviewPicture& picture);
    // The Preview switch went off, or a new run begins: the window closes and every task may
    // show pictures again.
    void Reset();

    const QImage& image() const { return m_image; }
    int closedTask() const { return m_closedTask; }

    // "%.2d:%.2d:%.2d.%.3d" of the picture's time, "N/A" without one.
    static QString CaptionFor(int64_t timeUs);

    // The frame drawn around the picture, and the title strip above it.
    static constexpr int kFrame = 2;
    static constexpr int kTitle = 20;

signals:
    // The user closed the window.
    void closedByUser();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* m_caption = nullptr;
    QToolButton* m_close = nullptr;
    QImage m_image;
    QSize m_shown; // the picture's size in the window
    int m_task = -1;
    int m_closedTask = -1;
    bool m_resetting = false;
};

} // namespace quillet
