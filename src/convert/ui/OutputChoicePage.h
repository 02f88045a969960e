#pragma once

// The output page (TabSheetStep2): the output folder with its "Select..." button, the number
// of simultaneous conversions, below them the format classes, formats and presets
// (OutputPage), and at the foot "Normalise loudness". Entering the page with Next shows the
// stored choice; leaving it with Next stores what the page shows.

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace quillet {

class Dialogs;
class OutputPage;
struct TSettings;

class OutputChoicePage : public QWidget {
    Q_OBJECT
public:
    // settings: the record the page reads and writes (the process-wide one when null).
    explicit OutputChoicePage(Dialogs& dialogs, TSettings* settings = nullptr,
                              QWidget* parent = nullptr);

    void RestoreOutputChoice();
    void StoreOutputChoice();

    OutputPage* formats() const { return m_formats; }
    QLineEdit* editOutputDir() const { return m_edit; }
    QPushButton* buttonSelectDir() const { return m_select; }
    // "Auto", then 1 up to the number of cores: item i is the setting's value i.
    QComboBox* comboBoxSimultaneous() const { return m_simultaneous; }
    // Ticked: the outputs' sound is normalised to kWindowLoudness LUFS. It cannot be ticked
    // for a preset that copies the sound as it is.
    QCheckBox* checkBoxNormaliseLoudness() const { return m_normalise; }

private:
    void presetChanged();

    TSettings& m_settings;
    QLineEdit* m_edit;
    QPushButton* m_select;
    QComboBox* m_simultaneous;
    OutputPage* m_formats;
    QCheckBox* m_normalise;
};

} // namespace quillet
