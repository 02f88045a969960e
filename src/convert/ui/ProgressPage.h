#pragma once

// The conversion progress page (TabSheetStep3): shows a conversion run's list, current file,
// times and percentage, the choices for the run's end (sound, shutdown), and switches the
// encoder's preview with the "Preview" box. It owns the run; the window starts and cancels
// it here and learns its end from runEnded.

#include "ConversionRun.h"
#include "Preview.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QTreeWidget;

namespace quillet {

class InputGrid;

class ProgressPage : public QWidget {
    Q_OBJECT
public:
    // settings: the record the run takes its output choice and folder from, and the end-of-run
    // choices go to (the process-wide one when null). window: owner of the preview window.
    ProgressPage(TFFEncoder& encoder, QWidget* window, TSettings* settings = nullptr);
    ~ProgressPage() override;

    // The run, while hasRun(): StopRun lets it go.
    TConversionRun& run() { return *m_run; }
    bool hasRun() const { return m_run != nullptr; }
    TFormPreview* preview() const { return m_preview; }

    // BeginConversion over the grid's rows; join for a join run (the branding's Merge).
    void BeginConversion(const InputGrid& grid, bool join);
    void BeginConversion(const QList<TRunInput>& inputs, bool join);
    // CancelConversion: the run ends through its termination events.
    void CancelConversion();
    // The window closes: the run lets go of the encoder's events and stops its tasks, and
    // the preview goes.
    void StopRun();
    // The sound and shutdown boxes show the stored choices.
    void ShowCompletionChoices();

    QTreeWidget* listViewConverting() const { return m_list; }
    QLabel* labelCurrentFileTitle() const { return m_currentFileTitle; }
    QLabel* labelCurrentFile() const { return m_currentFile; }
    QLabel* labelEstimated() const { return m_estimated; }
    QLabel* labelElapsed() const { return m_elapsed; }
    QLabel* labelTimeLeft() const { return m_timeLeft; }
    QLabel* labelProgress() const { return m_progress; }
    QProgressBar* progressBar() const { return m_bar; }
    QCheckBox* checkBoxPlayASound() const { return m_playASound; }
    QCheckBox* checkBoxShutdown() const { return m_shutdown; }
    QCheckBox* checkBoxPreview() const { return m_previewBox; }

signals:
    // A run starts from these inputs with the settings' output choice and folder (its journal
    // and the sleep lock are taken here).
    void runStarting(const QList<TRunInput>& inputs, bool join);
    // The run is over: the window runs the completion actions and shows the summary. Emitted
    // on the main thread, after every file's end has been shown.
    void runEnded(int totalFiles, int succeeded, const QStringList& errors);

private:
    void build();
    void ShowList();
    void ShowRow(int row);
    void ShowStatus();

    TFFEncoder& m_encoder;
    TSettings& m_settings;
    std::unique_ptr<TConversionRun> m_run;
    QPointer<TFormPreview> m_preview;

    QTreeWidget* m_list;
    QLabel* m_currentFileTitle;
    QLabel* m_currentFile;
    QLabel* m_estimated;
    QLabel* m_elapsed;
    QLabel* m_timeLeft;
    QLabel* m_progress;
    QProgressBar* m_bar;
    QCheckBox* m_playASound;
    QCheckBox* m_shutdown;
    QCheckBox* m_previewBox;
};

} // namespace quillet
