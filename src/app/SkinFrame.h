#pragma once

// The main window's frame: its skin picture and outline, the logos (the window's handles),
// the page title, the promotion picture, the minimise and close buttons and the five bottom
// buttons, placed by the skin's layout, or by the compact layout when the skin is too large
// for the screen.

#include "SkinLayout.h"

#include <QBitmap>
#include <QColor>
#include <QObject>
#include <QPixmap>

class QLabel;
class QPainter;

namespace quillet {

class SkinButton;

class SkinFrame : public QObject {
    Q_OBJECT
public:
    // window: the frame's window; pageArea: the page stack, placed by the layout.
    SkinFrame(QWidget* window, QWidget* pageArea);

    // The window's title on the logos' accessible names; the page title shows text as written.
    void SetApplicationTitle(const QString& title);
    // Loads the skin's pictures from folder (ending in a separator) for the layout; the
    // pictures that could not be loaded are added to *missing.
    void LoadSkin(const QString& folder, const SkinLayout& layout, QStringList* missing);
    // A picture of the skin's folder: the "name@2x" one on a screen scaled above 100 % when
    // the skin has it.
    QPixmap LoadPicture(const QString& file, QStringList* missing) const;
    // The skin's size and layout when the skin fits the screen's free area; otherwise the
    // compact layout: the window as large as that area, every control inside it.
    void LayoutForScreen();
    void Paint(QPainter& painter) const;
    // Where the Help menu opens for the current placement and skin.
    QPoint HelpMenuPosition() const;

    bool compact() const { return m_compact; }
    const QPixmap& picture() const { return m_skinPicture; }
    QLabel* title() const { return m_title; }
    QLabel* promotion() const { return m_ad; }
    SkinButton* buttonHelp() const { return m_help; }
    SkinButton* buttonLog() const { return m_log; }
    SkinButton* buttonBack() const { return m_back; }
    SkinButton* buttonNext() const { return m_next; }
    SkinButton* buttonExit() const { return m_exit; }
    // Help, Log, Back, Next and Exit.
    QList<SkinButton*> bottomButtons() const { return {m_help, m_log, m_back, m_next, m_exit}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // With normalSize, only a picture of exactly twice that size.
    QPixmap LoadPicture2x(const QString& file, const QSize& normalSize) const;
    void ApplySkinLayout();
    void ApplyCompactLayout(const QSize& size);

    QWidget* m_window;
    QWidget* m_pageArea;
    const SkinLayout* m_layout;
    QString m_folder;
    QPixmap m_skin;        // the skin at its normal size: outline, size and colours
    QPixmap m_skinPicture; // what is drawn: the skin at the screen's pixel ratio when it has it
    QBitmap m_skinMask;
    bool m_compact = false;
    QColor m_compactBand; // the skin's colour behind the title and the bottom buttons

    QLabel* m_topLogo;
    QLabel* m_leftLogo;
    QLabel* m_title;
    QLabel* m_ad;
    SkinButton* m_min;
    SkinButton* m_close;
    SkinButton* m_help;
    SkinButton* m_log;
    SkinButton* m_back;
    SkinButton* m_next;
    SkinButton* m_exit;
};

} // namespace quillet
