#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <array>

namespace quillet {

class SkinButtonGroup;

// A push button drawn from skin images: normal, mouse over, pressed and (optionally)
// disabled. The caption, when there is one, is drawn centred over the image. A button
// without images is drawn transparent with its caption only (the dark skin's look). A checked
// button shows its pressed picture; the focused one a ring in the palette's highlight colour.
//
// A button that shows only a picture needs an accessible name (setAccessibleName); screen
// readers otherwise read the caption. A member of a SkinButtonGroup is read as a radio button.
class SkinButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SkinButton(QWidget* parent = nullptr);
    ~SkinButton() override;

    // States: 0 normal, 1 mouse over, 2 pressed, 3 disabled. A missing disabled image
    // falls back to the normal one drawn faded. The button takes the size of the
    // normal image.
    void setImages(const std::array<QPixmap, 4>& images);
    void clearImages();
    // The picture of a state (0 to 3); null when there is none.
    const QPixmap& image(int state) const { return m_images.at(static_cast<size_t>(state)); }
    void setCaptionColor(const QColor& normal, const QColor& disabled);
    // The page's default button (the one Enter presses) shows a bold caption.
    void setDefaultButton(bool on);
    bool isDefaultButton() const { return m_default; }

    QSize sizeHint() const override;
    // The group the button belongs to; null when it stands alone.
    SkinButtonGroup* group() const { return m_group; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void nextCheckState() override;

private:
    friend class SkinButtonGroup;
    SkinButtonGroup* m_group = nullptr;
    std::array<QPixmap, 4> m_images;
    bool m_hover = false;
    bool m_default = false;
    QColor m_caption{0x20, 0x2a, 0x36};
    QColor m_captionDisabled{0xf2, 0xf4, 0xf7};
};

} // namespace quillet
