/*
 * Builds the About dialog from the branding record: a logo panel on the left and a two-tab page
 * area (About, Update) with OK below it, placed at fixed geometries. The logo and the two link
 * labels send their events to this dialog's eventFilter. A left-button release on any of them, or
 * Enter/Space on a focused link, opens the matching branding link through OpenLinkOrReport, which
 * reports failures via Dialogs. With layout 3 the picture is hidden and the window narrowed.
 * Otherwise leftlogo.png is loaded from the image folder and drawn on a dark card by framedLogo.
 */
#include "FormAbout.h"

#include "Branding.h"
#include "Dialogs.h"
#include "ShellOpen.h"

#include <QDate>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quillet {

namespace {

// Makes a focusable label that looks like a link. It starts with whatever text it is given; the
// constructor passes empty text and fills it in later.
QLabel* linkLabel(const QString& target, const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Branding texts are shown as written, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(target);
    // Clicked, or reached with Tab and opened with Enter or Space; the focused link is framed.
    label->setStyleSheet("QLabel { color: #1a5fb4; text-decoration: underline;"
                         " border: 1px solid transparent; }"
                         " QLabel:focus { border: 1px dotted #1a5fb4; }");
    label->setCursor(Qt::PointingHandCursor);
    // With TabFocus only, Tab reaches the link and shows its dotted frame, but a click does not
    // move focus to it.
    label->setFocusPolicy(Qt::TabFocus);
    return label;
}

// The skin's logo is drawn for the window's dark side panel; on the About window's
// white panel it sits on a card of the same deep colours so that it stays visible.
QPixmap framedLogo(const QPixmap& logo, const QSize& size) {
    // The white fill covers the corners outside the rounded card, matching the panel's white
    // background.
    QPixmap card(size);
    card.fill(Qt::white);
    QPainter p(&card);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, QColor(0x14, 0x2a, 0x4c));
    g.setColorAt(1, QColor(0x10, 0x5e, 0x6e));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(4, 4, size.width() - 8, size.height() - 8), 8, 8);
    // The card is inset 4 px and the logo 8 px on each side, keeping its aspect and centred. For
    // the 171x238 label the card is 163x230 and the logo fits within 155x222.
    const QPixmap scaled =
        logo.scaled(size - QSize(16, 16), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawPixmap((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2,
                 scaled);
    return card;
}

} // namespace

TFormAbout::TFormAbout(const QString& imageFolder, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_dialogs(dialogs) {
    const TBranding& b = Branding();
    setObjectName("FormAbout");
    setWindowTitle("About ");
    // This fixed size is narrowed later when layout 3 hides the picture.
    setFixedSize(535, 298);

    m_panel = new QFrame(this);
    m_panel->setObjectName("PanelImage");
    m_panel->setGeometry(12, 12, 175, 242);
    m_panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_panel->setLineWidth(2);
    m_panel->setStyleSheet("#PanelImage { background: white; }");
    m_imageLeft = new QLabel(m_panel);
    m_imageLeft->setObjectName("ImageLeft");
    m_imageLeft->setAlignment(Qt::AlignCenter);
    // The label sits 2 px inside the panel, matching the panel's 2 px frame line.
    m_imageLeft->setGeometry(2, 2, 171, 238);
    m_imageLeft->setCursor(Qt::PointingHandCursor);
    m_imageLeft->setAccessibleName(QStringLiteral("%1 logo").arg(ApplicationTitle()));
    m_imageLeft->setAccessibleDescription("Click to check for updates");
    // Through eventFilter, a click on the logo opens the check-for-updates link.
    m_imageLeft->installEventFilter(this);

    m_pages = new QTabWidget(this);
    m_pages->setObjectName("PageControl");
    m_pages->setGeometry(199, 12, 324, 242);

    auto* about = new QWidget;
    auto* aboutLayout = new QVBoxLayout(about);
    aboutLayout->setContentsMargins(12, 12, 12, 12);
    auto* title = new QLabel(about);
    title->setObjectName("LabalTitle");
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 2);
    title->setFont(bold);
    title->setWordWrap(true);
    title->setTextFormat(Qt::PlainText);
    auto* rights = new QLabel(about);
    rights->setTextFormat(Qt::PlainText);
    rights->setObjectName("LabelCopyright");
    rights->setWordWrap(true);
    // The year comes from today's date each time the dialog is built; the first arg fills %1 and
    // the second %2.
    rights->setText(QStringLiteral("Copyright \u00A9 %1 %2. All rights reserved.")
                        .arg(QDate::currentDate().year())
                        .arg(b.copyright));
    // Both links start empty and get their texts after the picture branch, so a failed image load
    // still leaves them filled.
    auto* web = linkLabel(QString(), "LabelWeb", about);
    auto* support = linkLabel(QString(), "LabelSupportEmail", about);
    aboutLayout->addWidget(title);
    aboutLayout->addSpacing(6);
    aboutLayout->addWidget(rights);
    aboutLayout->addSpacing(12);
    aboutLayout->addWidget(new QLabel("Web site:", about));
    aboutLayout->addWidget(web);
    aboutLayout->addWidget(new QLabel("Support:", about));
    aboutLayout->addWidget(support);
    aboutLayout->addStretch(1);
    m_pages->addTab(about, "About");

    auto* update = new QWidget;
    auto* updateLayout = new QVBoxLayout(update);
    updateLayout->setContentsMargins(12, 12, 12, 12);
    auto* info = new QGroupBox("Product information", update);
    auto* infoLayout = new QVBoxLayout(info);
    auto* version = new QLabel(info);
    version->setObjectName("LabelVersion");
    version->setTextFormat(Qt::PlainText);
    version->setText(b.version);
    infoLayout->addWidget(version);
    auto* check = new QGroupBox("Check for update", update);
    auto* checkLayout = new QVBoxLayout(check);
    auto* checkText = new QLabel(
        "To ensure you're using the latest version, click on the \nUpdates button below.", check);
    checkText->setObjectName("LabelCheckUpdate");
    // The tab is narrower than the text's first line: it wraps instead of being cut.
    checkText->setWordWrap(true);
    checkLayout->addWidget(checkText);
    auto* updates = new QPushButton("&Updates...", check);
    updates->setObjectName("ButtonUpdates");
    checkLayout->addWidget(updates, 0, Qt::AlignLeft);
    updateLayout->addWidget(info);
    updateLayout->addWidget(check);
    updateLayout->addStretch(1);
    m_pages->addTab(update, "Update");

    m_ok = new QPushButton("&OK", this);
    m_ok->setObjectName("ButtonOK");
    m_ok->setDefault(true);
    // The OK button's right edge lines up with the page area's: 199 + 324 - 75 = 448.
    m_ok->setGeometry(m_pages->x() + m_pages->width() - 75, 262, 75, 25);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(updates, &QPushButton::clicked, this,
            [this] { OpenLinkOrReport(m_dialogs, Branding().helpCheckForUpdatesLink); });

    // Moving the pages to x 10 makes the width 10 + 324 + 15 = 349, and OK keeps its right-aligned
    // place.
    if (b.layout() == 3) {
        // The dark skin's About has no picture: a narrower window.
        m_panel->hide();
        m_pages->move(10, m_pages->y());
        m_ok->move(m_pages->x() + m_pages->width() - m_ok->width(), m_ok->y());
        setFixedSize(m_pages->x() + m_pages->width() + 15, height());
    } else {
        // The file name is appended directly, so imageFolder must end with a separator.
        const QString path = imageFolder + "leftlogo.png";
        const QPixmap logo(path);
        // A failed load is reported, and the dialog is still built without a picture.
        if (logo.isNull())
            dialogs.error(QStringLiteral("Cannot load the image \"%1\".").arg(path));
        else
            m_imageLeft->setPixmap(framedLogo(logo, m_imageLeft->size()));
    }
    // A missing picture is reported above; the texts and links are filled regardless.
    web->setText(b.helpHomePageLink);
    support->setText(b.helpSupportLink);
    // The filters are installed after the texts are set.
    web->installEventFilter(this);
    support->installEventFilter(this);
    title->setText(ApplicationTitle() + " " + b.version);
}

void TFormAbout::placeOver(const QWidget* owner) {
    // For an owner at (100, 50) sized 800x600, the 535x298 dialog goes to (232, 201).
    move((owner->width() - width()) / 2 + owner->x(),
         (owner->height() - height()) / 2 + owner->y());
}

bool TFormAbout::eventFilter(QObject* watched, QEvent* event) {
    // A left-button release activates any watched object: the logo or either link.
    bool activated = event->type() == QEvent::MouseButtonRelease &&
                     static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    // The focused links open with Enter or Space too (and the dialog's OK does not).
    bool keyed = false;
    // Keys count only on the two link labels; the logo takes no focus.
    if (event->type() == QEvent::KeyPress &&
        (watched->objectName() == "LabelWeb" || watched->objectName() == "LabelSupportEmail")) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        keyed = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    }
    if (activated || keyed) {
        // Each target opens a different link: the logo opens the update link, the web link opens
        // its own label text, and the support link opens the branding value rather than its text.
        if (watched == m_imageLeft)
            OpenLinkOrReport(m_dialogs, Branding().helpCheckForUpdatesLink);
        else if (watched->objectName() == "LabelWeb")
            OpenLinkOrReport(m_dialogs, static_cast<QLabel*>(watched)->text());
        else if (watched->objectName() == "LabelSupportEmail")
            OpenLinkOrReport(m_dialogs, Branding().helpSupportLink);
    }
    // Consuming the key keeps Enter from also pressing the default OK button; mouse events go on
    // to the normal handling.
    if (keyed)
        return true;
    return QDialog::eventFilter(watched, event);
}

} // namespace quillet
