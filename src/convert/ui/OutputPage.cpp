#include "OutputPage.h"

#include "Branding.h"
#include "Dialogs.h"
#include "Shell.h"
#include "SkinButton.h"
#include "SkinButtonGroup.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>

// The button pictures are compiled into this static library; without an explicit
// initialisation the linker would drop them, as nothing refers to them by symbol.
static void InitOutputPageResources() {
    Q_INIT_RESOURCE(OutputPage);
}

namespace quillet {

namespace {

// Left edge and width of the class pages inside the output page.
constexpr int kClassPagesLeft = 10;
constexpr int kClassPagesRightMargin = 10;
// The preset lists: all at one place on their class page, dropping down 10 rows.
constexpr QRect kPresetListRect{10, 170, 418, 24};
constexpr int kPresetListRows = 10;

// A picture scaled to fit a cell at the screen's pixel ratio, keeping its proportions:
// centred on a transparent cell, or (leftAligned) alone, so that the button is only as wide
// as its picture and a row of wide cells lines up with the text above it.
QPixmap FitToCell(const QPixmap& source, QSize cell, bool leftAligned, qreal dpr) {
    if (source.isNull())
        return {};
    const QSize pixels = (QSizeF(cell) * dpr).toSize();
    QPixmap scaled = source.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(dpr);
    if (leftAligned)
        return scaled;
    QPixmap out(pixels);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    QPainter p(&out);
    const QSizeF shown = scaled.deviceIndependentSize();
    p.drawPixmap(QPointF((cell.width() - shown.width()) / 2, (cell.height() - shown.height()) / 2),
                 scaled);
    return out;
}

// One look of a button: the twice-as-large picture on a screen scaled above 100 %, so that
// it stays sharp; the normal one otherwise or when there is no larger one.
QPixmap LoadLook(const QString& base, int state, qreal dpr) {
    const QString large = QStringLiteral("%1_%2@2x.png").arg(base).arg(state);
    if (dpr > 1.0 && QFile::exists(large))
        return QPixmap(large);
    return QPixmap(QStringLiteral("%1_%2.png").arg(base).arg(state));
}

// Normal, mouse over, pressed and selected looks. A chosen button is disabled, which
// SkinButton draws with its fourth picture: the selected look. Pressing shows it too.
std::array<QPixmap, 4> ButtonLooks(const char* imageName, QSize cell, bool leftAligned) {
    const QString base = QStringLiteral(":/quillet/buttons/") + QLatin1String(imageName);
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    const QPixmap normal = FitToCell(LoadLook(base, 1, dpr), cell, leftAligned, dpr);
    const QPixmap hover = FitToCell(LoadLook(base, 2, dpr), cell, leftAligned, dpr);
    const QPixmap selected = FitToCell(LoadLook(base, 3, dpr), cell, leftAligned, dpr);
    return {normal, hover, selected, selected};
}

// The name is painted into the pictures; screen readers read it from the accessible name.
SkinButton* MakeButton(QWidget* parent, const char* name, const char* imageName, QSize cell,
                       const QString& tip, const QString& description, bool leftAligned = false) {
    auto* b = new SkinButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setAccessibleName(tip);
    b->setAccessibleDescription(description);
    const std::array<QPixmap, 4> looks = ButtonLooks(imageName, cell, leftAligned);
    b->setImages(looks);
    b->setFixedSize(looks[0].isNull() || !leftAligned ? cell
                                                      : looks[0].deviceIndependentSize().toSize());
    b->setToolTip(tip);
    return b;
}

} // namespace

OutputPage::OutputPage(QWidget* parent, TSettings* settings)
    : QWidget(parent), m_settings(settings ? *settings : Settings()) {
    InitOutputPageResources();
    setObjectName("PanelFormatChoice");
    build();
    FillPresetLists();
    LayoutFormatButtons(TFormatSwitches::AllOn());
    syncSelectionLooks();
}

void OutputPage::build() {
    m_labelConvertTo = new QLabel("Convert to:", this);
    m_labelConvertTo->setObjectName("LabelConvertTo");

    const auto& classes = FormatClasses();
    m_pageControl = new QStackedWidget(this);
    m_pageControl->setObjectName("RzPageControlToFormat");
    m_classGroup = new SkinButtonGroup(this);
    for (int c = 0; c < kFormatClassCount; ++c) {
        const TFormatClassInfo& info = classes[static_cast<size_t>(c)];
        const QString className = QString::fromLatin1(info.name);
        SkinButton* button = MakeButton(
            this, info.buttonName, info.imageName, QSize(kClassCellWidth, kClassCellHeight),
            className, QStringLiteral("Shows the %1 formats").arg(className.toLower()), true);
        connect(button, &QAbstractButton::clicked, this, [this, c] { SelectFormatClass(c); });
        m_classButtons[static_cast<size_t>(c)] = button;
        m_classGroup->addButton(button);
        m_formatGroups[static_cast<size_t>(c)] = new SkinButtonGroup(this);

        auto* page = new QWidget(m_pageControl);
        page->setObjectName(QLatin1String(info.pageName));
        m_pageControl->addWidget(page);
        m_classPages[static_cast<size_t>(c)] = page;
        auto* presets = new QLabel("Presets:", page);
        presets->setObjectName(QStringLiteral("LabelPresets%1").arg(info.name));
        presets->move(kPresetListRect.left(), kPresetListRect.top() - 20);
        m_presetLabels[static_cast<size_t>(c)] = presets;

        auto& formats = m_formats[static_cast<size_t>(c)];
        formats.resize(info.formats.size());
        for (int f = 0; f < FormatCount(c); ++f) {
            const TFormatInfo& fmt = info.formats[static_cast<size_t>(f)];
            FormatControls& fc = formats[static_cast<size_t>(f)];
            const QString formatName = QString::fromLatin1(fmt.name);
            fc.button = MakeButton(page, fmt.buttonName, fmt.imageName,
                                   QSize(kFormatCellWidth, kFormatCellHeight), formatName,
                                   QStringLiteral("Converts to %1 (%2 files)")
                                       .arg(formatName, QLatin1String(fmt.extension)));
            connect(fc.button, &QAbstractButton::clicked, this,
                    [this, c, f] { SelectFormat(c, f); });
            m_formatGroups[static_cast<size_t>(c)]->addButton(fc.button);
            fc.list = new QComboBox(page);
            fc.list->setObjectName(QLatin1String(fmt.listName));
            // Screen readers read a list's selected entry as its name, the "Presets:" label
            // (its buddy while it shows) as its label, and this as its description.
            fc.list->setAccessibleDescription(QStringLiteral("%1 presets").arg(formatName));
            fc.list->setGeometry(kPresetListRect);
            fc.list->setMaxVisibleItems(kPresetListRows);
            fc.list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            connect(fc.list, &QComboBox::currentIndexChanged, this, [this, c, f](int index) {
                if (m_restoring)
                    return;
                quillet::SelectPreset(m_state, c, f, index);
                emit presetChanged();
            });
            // A long preset label is cut in the closed box: the whole label is its tooltip.
            QComboBox* list = fc.list;
            connect(list, &QComboBox::currentTextChanged, list, &QWidget::setToolTip);
        }
    }
}

OutputPage::FormatControls& OutputPage::controls(int formatClass, int format) {
    return m_formats[static_cast<size_t>(formatClass)][static_cast<size_t>(format)];
}

void OutputPage::attachFolderControls(QLineEdit* edit, QAbstractButton* selectButton,
                                      Dialogs* dialogs) {
    m_editOutputDir = edit;
    m_dialogs = dialogs;
    if (edit) {
        connect(edit, &QLineEdit::textChanged, this,
                [this](const QString& text) { m_state.folderText = text; });
    }
    if (selectButton)
        connect(selectButton, &QAbstractButton::clicked, this, &OutputPage::ChooseOutputFolder);
}

void OutputPage::FillPresetLists() {
    const auto& classes = FormatClasses();
    m_restoring = true;
    for (int c = 0; c < kFormatClassCount; ++c) {
        for (int f = 0; f < FormatCount(c); ++f) {
            QComboBox* list = controls(c, f).list;
            list->clear();
            for (const char* label :
                 classes[static_cast<size_t>(c)].formats[static_cast<size_t>(f)].presets)
                list->addItem(QString::fromLatin1(label));
            list->setCurrentIndex(m_state.presetOf(c, f));
        }
    }
    m_restoring = false;
}

void OutputPage::LayoutFormatButtons(const TBranding& branding) {
    LayoutFormatButtons(TFormatSwitches::FromBranding(branding));
}

void OutputPage::LayoutFormatButtons(const TFormatSwitches& switches) {
    m_switches = switches;
    relayout();
}

QWidget* OutputPage::pageAncestor() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (w->objectName() == QLatin1String("TabSheetStep2"))
            return w;
    }
    return nullptr;
}

void OutputPage::relayout() {
    // Page coordinates: the output page when the widget sits inside one, else the widget.
    QWidget* page = pageAncestor();
    const QPoint offset = page ? mapTo(page, QPoint(0, 0)) : QPoint(0, 0);
    const QSize pageSize = page ? page->size() : (size().isEmpty() ? kPageSize : size());
    const int classPageWidth = pageSize.width() - kClassPagesLeft - kClassPagesRightMargin;
    m_layout = quillet::LayoutFormatButtons(m_switches, classPageWidth, pageSize.width());

    auto toWidget = [&](int left, int top) { return QPoint(left, top) - offset; };
    for (int c = 0; c < kFormatClassCount; ++c) {
        const TButtonPlace& p = m_layout.classes[static_cast<size_t>(c)];
        SkinButton* b = m_classButtons[static_cast<size_t>(c)];
        b->move(toWidget(p.left, p.top));
        b->setVisible(p.visible);
        for (int f = 0; f < FormatCount(c); ++f) {
            const TButtonPlace& fp =
                m_layout.formats[static_cast<size_t>(c)][static_cast<size_t>(f)];
            controls(c, f).button->move(fp.left, fp.top);
            controls(c, f).button->setVisible(fp.visible);
        }
    }
    const bool anyClassButton =
        m_layout.classes[0].visible || m_layout.classes[1].visible || m_layout.classes[2].visible;
    m_labelConvertTo->setVisible(anyClassButton);
    m_labelConvertTo->move(toWidget(18, 135 - m_labelConvertTo->sizeHint().height() - 4));
    const QPoint pagesAt = toWidget(kClassPagesLeft, m_layout.classPagesTop);
    m_pageControl->setGeometry(pagesAt.x(), pagesAt.y(), classPageWidth,
                               std::max(0, pageSize.height() - m_layout.classPagesTop));
}

void OutputPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    relayout();
}

void OutputPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void OutputPage::syncSelectionLooks() {
    // The chosen class and format buttons are checked (drawn with their selected look).
    m_classGroup->setCheckedButton(m_state.formatClass >= 0
                                       ? m_classButtons[static_cast<size_t>(m_state.formatClass)]
                                       : nullptr);
    for (int c = 0; c < kFormatClassCount; ++c) {
        const int chosen = m_state.format[static_cast<size_t>(c)];
        m_formatGroups[static_cast<size_t>(c)]->setCheckedButton(
            chosen >= 0 ? controls(c, chosen).button : nullptr);
        // The lists share one place: only the chosen format's list is shown, so that neither
        // the eye nor a screen reader meets the others.
        for (int f = 0; f < FormatCount(c); ++f)
            controls(c, f).list->setVisible(f == chosen);
        m_presetLabels[static_cast<size_t>(c)]->setBuddy(chosen >= 0 ? controls(c, chosen).list
                                                                     : nullptr);
    }
    if (m_state.formatClass >= 0)
        m_pageControl->setCurrentIndex(m_state.formatClass);
    emit presetChanged();
}

void OutputPage::SelectFormatClass(int formatClass) {
    quillet::SelectFormatClass(m_state, m_settings, formatClass);
    syncSelectionLooks();
}

void OutputPage::SelectFormat(int formatClass, int format) {
    quillet::SelectFormat(m_state, m_settings, formatClass, format);
    syncSelectionLooks();
}

void OutputPage::RestoreOutputChoice() {
    quillet::RestoreOutputChoice(m_state, m_settings);
    m_restoring = true;
    if (m_editOutputDir)
        m_editOutputDir->setText(m_state.folderText);
    for (int c = 0; c < kFormatClassCount; ++c) {
        for (int f = 0; f < FormatCount(c); ++f)
            controls(c, f).list->setCurrentIndex(m_state.presetOf(c, f));
    }
    m_restoring = false;
    syncSelectionLooks();
}

void OutputPage::StoreOutputChoice() {
    if (m_editOutputDir)
        m_state.folderText = m_editOutputDir->text();
    for (int c = 0; c < kFormatClassCount; ++c) {
        for (int f = 0; f < FormatCount(c); ++f)
            quillet::SelectPreset(m_state, c, f, controls(c, f).list->currentIndex());
    }
    quillet::StoreOutputChoice(m_state, m_settings);
}

void OutputPage::ChooseOutputFolder() {
    QString folder = m_settings.outputFileDir;
    const QString title = QString::fromLatin1(kSelectFolderTitle);
    const bool chosen = m_dialogs ? m_dialogs->browseForFolder(&folder, title)
                                  : BrowseForFolder(window(), &folder, title);
    if (!chosen)
        return;
    quillet::OutputFolderChosen(m_state, m_settings, folder);
    if (m_editOutputDir)
        m_editOutputDir->setText(m_state.folderText);
}

TPresetIdentity OutputPage::currentPresetIdentity() const {
    TPresetIdentity id;
    id.formatClass = m_state.formatClass;
    if (id.formatClass < 0)
        return id;
    id.format = m_state.format[static_cast<size_t>(id.formatClass)];
    if (id.format >= 0)
        id.preset = m_formats[static_cast<size_t>(id.formatClass)][static_cast<size_t>(id.format)]
                        .list->currentIndex();
    return id;
}

} // namespace quillet
