#pragma once

// The format part of the wizard's output page: the label "Convert to:", the three class
// buttons, and the class pages (RzPageControlToFormat) with their format buttons and preset
// lists. It also drives the page's output folder controls when the window hands them over.
//
// The widget may sit anywhere inside the output page (TabSheetStep2): the catalogue's layout
// is in page coordinates, and the widget places its children at those page positions minus
// its own offset inside the page.

#include "Catalogue.h"

#include <QPixmap>
#include <QWidget>
#include <array>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;

namespace quillet {

class Dialogs;
class SkinButton;
class SkinButtonGroup;
struct TBranding;

class OutputPage : public QWidget {
    Q_OBJECT
public:
    // settings: the record the page reads and writes (the process-wide one when null).
    explicit OutputPage(QWidget* parent = nullptr, TSettings* settings = nullptr);

    // The folder edit and "Select..." button of the output page. The button opens the
    // folder picker through dialogs (Qt's own picker when null).
    void attachFolderControls(QLineEdit* edit, QAbstractButton* selectButton, Dialogs* dialogs);

    // Fills the preset lists of every format with their labels (again, when called twice).
    void FillPresetLists();
    // Shows, hides and places the class and format buttons for the branding's switches.
    void LayoutFormatButtons(const TBranding& branding);
    void LayoutFormatButtons(const TFormatSwitches& switches);

    void SelectFormatClass(int formatClass);
    void SelectFormat(int formatClass, int format);
    // Entering the page with Next / leaving it with Next.
    void RestoreOutputChoice();
    void StoreOutputChoice();
    // "Select..." pressed.
    void ChooseOutputFolder();

    // What the page shows now: the chosen class, that class's chosen format and the entry
    // selected in its preset list.
    TPresetIdentity currentPresetIdentity() const;
    const TOutputPageState& state() const { return m_state; }
    const TFormatButtonLayout& buttonLayout() const { return m_layout; }

    // The page size the layout assumes when the widget is not inside an output page.
    static constexpr QSize kPageSize{550, 425};

signals:
    // The chosen class, format or preset changed (currentPresetIdentity() tells which it is).
    void presetChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct FormatControls {
        SkinButton* button = nullptr;
        QComboBox* list = nullptr;
    };

    void build();
    void relayout();
    void syncSelectionLooks();
    QWidget* pageAncestor() const;
    FormatControls& controls(int formatClass, int format);

    TSettings& m_settings;
    TOutputPageState m_state;
    TFormatSwitches m_switches = TFormatSwitches::AllOn();
    TFormatButtonLayout m_layout;
    bool m_restoring = false;

    QLabel* m_labelConvertTo = nullptr;
    std::array<SkinButton*, kFormatClassCount> m_classButtons{};
    SkinButtonGroup* m_classGroup = nullptr;
    std::array<SkinButtonGroup*, kFormatClassCount> m_formatGroups{};
    QStackedWidget* m_pageControl = nullptr;
    std::array<QWidget*, kFormatClassCount> m_classPages{};
    std::array<QLabel*, kFormatClassCount> m_presetLabels{};
    std::array<std::vector<FormatControls>, kFormatClassCount> m_formats;

    QLineEdit* m_editOutputDir = nullptr;
    Dialogs* m_dialogs = nullptr;
};

} // namespace quillet
