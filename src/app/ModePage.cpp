/*
 * Builds the mode page as a centred column: the download picture and its radio button, a gap, then
 * the convert picture and its button, with equal stretch above and below. Download starts checked.
 * The page filters presses on its two picture labels, so a press on a picture checks and focuses
 * the matching button. downloadChosen, choose and focusTarget read or set the two buttons, and
 * setPictures fills the labels after construction.
 */
#include "ModePage.h"

#include "PageParts.h"

#include <QEvent>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quillet {

ModePage::ModePage(QWidget* parent) : QWidget(parent) {
    setObjectName("TabSheetMode");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(4);
    m_imageDownload = PictureLabel(this, "ImageDownloadVideo");
    m_imageConvert = PictureLabel(this, "ImageConvertVideo");
    m_download =
        Named(new QRadioButton("Download video from YouTube", this), "RadioButtonDownloadVideo");
    m_convert =
        Named(new QRadioButton("Convert audio/video (previously downloaded) from file", this),
              "RadioButtonConvertVideo");
    // Both buttons share this parent, so Qt's auto-exclusivity unchecks the other one whenever one
    // is checked; download is the default.
    m_download->setChecked(true);
    // Each picture carries its button's text as its accessible name, so a screen reader names the
    // choice that a click on the picture makes.
    m_imageDownload->setAccessibleName(m_download->text());
    m_imageConvert->setAccessibleName(m_convert->text());
    for (QLabel* image : {m_imageDownload, m_imageConvert}) {
        image->setAlignment(Qt::AlignCenter);
        image->setCursor(Qt::PointingHandCursor);
        image->installEventFilter(this);
    }
    for (QRadioButton* radio : {m_download, m_convert}) {
        QFont f = radio->font();
        f.setPointSize(10);
        radio->setFont(f);
    }
    column->addStretch(1);
    column->addWidget(m_imageDownload, 0, Qt::AlignHCenter);
    column->addWidget(m_download, 0, Qt::AlignHCenter);
    column->addSpacing(18);
    column->addWidget(m_imageConvert, 0, Qt::AlignHCenter);
    column->addWidget(m_convert, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

bool ModePage::downloadChosen() const {
    return m_download->isChecked();
}

void ModePage::choose(bool download) {
    (download ? m_download : m_convert)->setChecked(true);
}

QWidget* ModePage::focusTarget() const {
    // When neither button is checked, the download button is returned.
    return m_convert->isChecked() ? m_convert : m_download;
}

void ModePage::setPictures(const QPixmap& download, const QPixmap& convert) {
    m_imageDownload->setPixmap(download);
    m_imageConvert->setPixmap(convert);
}

bool ModePage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        (watched == m_imageDownload || watched == m_imageConvert)) {
        QRadioButton* radio = watched == m_imageDownload ? m_download : m_convert;
        radio->setChecked(true);
        radio->setFocus();
        // Returning true consumes the press, so the label does not handle it any further.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quillet
