/*
 * Builds the output page's column: the folder field with the simultaneous-conversions box beside
 * it, OutputPage's formats filling the middle, and the loudness box at the foot, all over one
 * settings record. OutputPage is given the folder edit and button, so it handles choosing the
 * folder and keeps its state in step with the edit's text. This page itself keeps only the combo
 * box and the check box in step with the settings. presetChanged enables the check box only for
 * presets that do not copy the sound, and is run once at construction so the first state is right.
 */
#include "OutputChoicePage.h"

#include "OutputPage.h"
#include "PageParts.h"
#include "Paths.h"
#include "Presets.h"
#include "Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

namespace quillet {

OutputChoicePage::OutputChoicePage(Dialogs& dialogs, TSettings* settings, QWidget* parent)
    : QWidget(parent), m_settings(settings ? *settings : Settings()) {
    QVBoxLayout* layout = PageColumn(this, "TabSheetStep2");
    QHBoxLayout* row = FolderField(layout, "Output directory:", "EditOutputDir", "ButtonSelectDir",
                                   m_edit, m_select);
    QWidget* folder = m_edit->parentWidget();
    row->addSpacing(12);
    row->addWidget(Named(new QLabel("Simultaneous conversions:", folder), "LabelSimultaneous"));
    m_simultaneous = Named(new QComboBox(folder), "ComboBoxSimultaneous");
    m_simultaneous->addItem("Auto");
    // Item 0 is Auto, then 1 up to the core count, with at least one number even when
    // idealThreadCount gives 0 or less; with 8 cores there are 9 items.
    for (int n = 1; n <= std::max(1, QThread::idealThreadCount()); ++n)
        m_simultaneous->addItem(QString::number(n));
    // As on the preset lists, the closed box's choice is also its tooltip.
    connect(m_simultaneous, &QComboBox::currentTextChanged, m_simultaneous, &QWidget::setToolTip);
    m_simultaneous->setToolTip(m_simultaneous->currentText());
    row->addWidget(m_simultaneous);

    auto* area = Named(new QWidget(this), "PanelFormat");
    layout->addWidget(area, 1);
    auto* formatLayout = new QVBoxLayout(area);
    formatLayout->setContentsMargins(0, 0, 0, 0);
    m_formats = new OutputPage(area, &m_settings);
    formatLayout->addWidget(m_formats);
    m_formats->attachFolderControls(m_edit, m_select, &dialogs);

    m_normalise = Named(new QCheckBox("Normalise loudness", this), "CheckBoxNormaliseLoudness");
    m_normalise->setAccessibleDescription(
        QStringLiteral("Brings the sound of the outputs to %1 LUFS (EBU R128)")
            .arg(kWindowLoudness));
    layout->addWidget(m_normalise, 0, Qt::AlignLeft);
    connect(m_formats, &OutputPage::presetChanged, this, &OutputChoicePage::presetChanged);
    presetChanged();
}

void OutputChoicePage::presetChanged() {
    // "Same as source" copies the sound untouched; its outputs keep their loudness.
    const TPresetIdentity id = m_formats->currentPresetIdentity();
    // With no preset chosen (preset below 0) the box stays enabled.
    const bool copies = id.preset >= 0 && IsStreamCopy(BuildPresetOptions(id, -1, {}));
    m_normalise->setEnabled(!copies);
    m_normalise->setToolTip(copies ? QStringLiteral("This preset copies the sound as it is")
                                   : m_normalise->accessibleDescription());
}

void OutputChoicePage::RestoreOutputChoice() {
    m_edit->setText(m_settings.outputFileDir);
    // A stored value beyond the list is clamped: 12 on a 4-core machine selects the last item,
    // "4".
    m_simultaneous->setCurrentIndex(
        std::clamp(m_settings.simultaneousConversions, 0, m_simultaneous->count() - 1));
    // Any non-zero stored target ticks the box.
    m_normalise->setChecked(m_settings.loudnessTarget != 0);
    m_formats->RestoreOutputChoice();
}

void OutputChoicePage::StoreOutputChoice() {
    m_settings.outputFileDir = WithTrailingSeparator(m_edit->text());
    // currentIndex is -1 only on an empty box; it is stored as 0, Auto.
    m_settings.simultaneousConversions = std::max(m_simultaneous->currentIndex(), 0);
    m_formats->StoreOutputChoice();
    // Kept while a copying preset greys it out: the run leaves such outputs' sound alone.
    m_settings.loudnessTarget = m_normalise->isChecked() ? kWindowLoudness : 0;
}

} // namespace quillet
