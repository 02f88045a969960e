#pragma once

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class QWidget;

namespace quillet {

// The controls of the wizard's pages that the window itself reads and writes. The
// subsystems that own a page's work add their own controls to these pages.
struct PageWidgets {
    // File list page
    QTableWidget* nextGrid = nullptr;
    // Output page
    QLineEdit* editOutputDir = nullptr;
    QPushButton* buttonSelectDir = nullptr;
    // "Auto", then 1 up to the number of cores: item i is the setting's value i.
    QComboBox* comboBoxSimultaneous = nullptr;
    QWidget* formatArea = nullptr; // the format classes, formats and presets go here
    // Conversion progress page
    QTreeWidget* listViewConverting = nullptr;
    QCheckBox* checkBoxPlayASound = nullptr;
    QCheckBox* checkBoxShutdown = nullptr;
    QCheckBox* checkBoxPreview = nullptr;
    QLabel* labelCurrentFile = nullptr;
    QLabel* labelElapsed = nullptr;
    QLabel* labelEstimated = nullptr;
    QLabel* labelTimeLeft = nullptr;
    QLabel* labelProgress = nullptr;
    QProgressBar* progressBar = nullptr;
    // Conversion summary page
    QLabel* labelTotalFiles = nullptr;
    QLabel* labelSuccessed = nullptr;
    QLabel* labelFailed = nullptr;
    QLabel* labelOpenFolder = nullptr;
    QPlainTextEdit* memoErrorLog = nullptr;
    QTreeWidget* listViewFailures = nullptr; // each file not converted, with its reason
    // URL page
    QTreeWidget* listViewInputURL = nullptr;
    QLineEdit* editURLOutput = nullptr;
    QPushButton* buttonURLSelect = nullptr;
    QPushButton* buttonURLPaste = nullptr;
    QCheckBox* checkBoxYouTubeQuality = nullptr;
    QPushButton* buttonYouTubeQualityConfig = nullptr;
    QLabel* labelYouTubeQuality = nullptr;
    // Download progress page
    QTreeWidget* listViewURLDownload = nullptr;
    QLabel* labelURLCurrentFile = nullptr;
    QLabel* labelURLStatus = nullptr;
    QLabel* labelSpeed = nullptr;
    QLabel* labelURLElapsedTime = nullptr;
    QLabel* labelURLTimeLeft = nullptr;
    QLabel* labelQuality = nullptr;
    QProgressBar* progressBarDownload = nullptr;
    QLabel* labelProgressBarDownload = nullptr;
    // Download summary page
    QLabel* labelURLTotal = nullptr;
    QLabel* labelURLSuccessed = nullptr;
    QLabel* labelURLFailed = nullptr;
    QLabel* labelURLOpenFolder = nullptr;
    QPushButton* buttonConvertDownloaded = nullptr;
    QTreeWidget* listViewURLFailures = nullptr; // each link not downloaded, with its reason
};

// Builds the contents of the pages (all but the mode page) into the given pages.
void BuildPages(PageWidgets& w, QWidget* step1, QWidget* step2, QWidget* step3, QWidget* step4,
                QWidget* step5, QWidget* step6, QWidget* step7);

} // namespace quillet
