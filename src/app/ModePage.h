#pragma once

// The mode page (TabSheetMode): download videos or convert files, each a picture with its
// radio button below it; a click on the picture chooses it too.

#include <QWidget>

class QLabel;
class QPixmap;
class QRadioButton;

namespace quillet {

class ModePage : public QWidget {
    Q_OBJECT
public:
    explicit ModePage(QWidget* parent = nullptr);

    bool downloadChosen() const;
    void choose(bool download);
    // The chosen button, which takes the focus when the page is shown.
    QWidget* focusTarget() const;
    void setPictures(const QPixmap& download, const QPixmap& convert);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_imageDownload;
    QLabel* m_imageConvert;
    QRadioButton* m_download;
    QRadioButton* m_convert;
};

} // namespace quillet
