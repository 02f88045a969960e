#pragma once

// The conversion progress page (TabSheetStep3): shows a conversion run's list, current file,
// times and percentage, and switches the encoder's preview with the "Preview" box. It owns
// the run; the window starts and cancels it here and learns its end from runEnded.

#include "ConversionRun.h"
#include "Preview.h"

#include <QObject>
#include <QPointer>

class QCheckBox;
class QLabel;
class QProgressBar;
class QTreeWidget;

namespace quillet {

class InputGrid;

// The page's controls; LabelCurrentFileTitle may be null.
struct ProgressWidgets {
    QTreeWidget* listViewConverting = nullptr;
    QLabel* labelCurrentFileTitle = nullptr;
    QLabel* labelCurrentFile = nullptr;
    QLabel* labelEstimated = nullptr;
    QLabel* labelElapsed = nullptr;
    QLabel* labelTimeLeft = nullptr;
    QLabel* labelProgress = nullptr;
    QProgressBar* progressBar = nullptr;
    QCheckBox* checkBoxPreview = nullptr;
};

class ProgressPage : public QObject {
    Q_OBJECT
public:
    // settings: the record the run takes its output choice and folder from (the process-wide
    // one when null). window: owner of the preview window.
    ProgressPage(TFFEncoder& encoder, const ProgressWidgets& widgets, QWidget* window,
                 TSettings* settings = nullptr);
    ~ProgressPage() override;

    TConversionRun& run() { return *m_run; }
    TFormPreview* preview() const { return m_preview; }

    // BeginConversion over the grid's rows; join for a join run (the branding's Merge).
    void BeginConversion(const InputGrid& grid, bool join);
    void BeginConversion(const QList<TRunInput>& inputs, bool join);
    // CancelConversion: the run ends through its termination events.
    void CancelConversion();

signals:
    // The run is over: the window runs the completion actions and shows the summary. Emitted
    // on the main thread, after every file's end has been shown.
    void runEnded(int totalFiles, int succeeded, const QStringList& errors);

private:
    void ShowList();
    void ShowRow(int row);
    void ShowStatus();

    TFFEncoder& m_encoder;
    ProgressWidgets m_w;
    TSettings& m_settings;
    std::unique_ptr<TConversionRun> m_run;
    QPointer<TFormPreview> m_preview;
};

} // namespace quillet
