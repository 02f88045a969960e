#pragma once

// The preview window of a running conversion: the output pictures of the current task, at
// most ten a second, in a small tool window that stays on top. Its caption is the picture's
// time. Closing it ends the previewing of that task; the conversion goes on.

#include "FFEncode.h"

#include <QImage>
#include <QWidget>

namespace quillet {

class TFormPreview : public QWidget {
    Q_OBJECT
public:
    explicit TFormPreview(QWidget* parent = nullptr);

    // Shows a picture of a task; pictures of a task whose window the user closed are dropped.
    void ShowPicture(int taskIndex, const TPreviewPicture& picture);
    // The Preview switch went off, or a new run begins: the window closes and every task may
    // show pictures again.
    void Reset();

    const QImage& image() const { return m_image; }
    int closedTask() const { return m_closedTask; }

    // "%.2d:%.2d:%.2d.%.3d" of the picture's time, "N/A" without one.
    static QString CaptionFor(int64_t timeUs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QImage m_image;
    int m_task = -1;
    int m_closedTask = -1;
    bool m_placed = false;
    bool m_resetting = false;
};

} // namespace quillet
