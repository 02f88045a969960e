/*
 * Builds the progress page and keeps its widgets in step with the run it owns: listReset rebuilds
 * the list, rowChanged rewrites one row and statusChanged refreshes the status group. The
 * encoder's preview callback feeds pictures to a preview window owned by the main window and held
 * through a QPointer. The Preview box, the preview's close box and the encoder's preview switch
 * are tied together, so turning off any one of them turns off the others. StopRun lets go of the
 * run and the preview, and the destructor calls it.
 */
#include "ProgressPage.h"

#include "InputGrid.h"
#include "PageParts.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quillet {

ProgressPage::ProgressPage(TFFEncoder& encoder, QWidget* window, TSettings* settings)
    : m_encoder(encoder), m_settings(settings ? *settings : Settings()),
      m_run(std::make_unique<TConversionRun>(encoder)) {
    // build() comes first, because the connections and the initial Preview state below use the
    // widgets it creates.
    build();
    connect(m_run.get(), &TConversionRun::listReset, this, &ProgressPage::ShowList);
    connect(m_run.get(), &TConversionRun::rowChanged, this, &ProgressPage::ShowRow);
    connect(m_run.get(), &TConversionRun::statusChanged, this, &ProgressPage::ShowStatus);
    // The preview belongs to the run: it closes when the run ends, finished or cancelled.
    connect(m_run.get(), &TConversionRun::runEnded, this, [this] {
        if (m_preview)
            m_preview->Reset();
    });
    connect(m_run.get(), &TConversionRun::runEnded, this, &ProgressPage::runEnded);

    m_preview = new TFormPreview(window);
    m_encoder.SetOnPreview([this](QObject*, int task, const TPreviewPicture& picture) {
        // The switch is checked again here, so a picture that arrives after the box went off is
        // dropped instead of reopening the window.
        if (m_preview && m_encoder.Preview())
            m_preview->ShowPicture(task, picture);
    });
    // The box is set before its toggled handler is connected, so the start-up state does not call
    // SetPreview.
    m_previewBox->setChecked(m_encoder.Preview());
    // At once, also while a run goes on.
    connect(m_previewBox, &QCheckBox::toggled, this, [this](bool on) {
        m_encoder.SetPreview(on);
        // Reset closes the window with its resetting flag raised, so closedByUser is not emitted
        // and this handler is not entered again.
        if (!on && m_preview)
            m_preview->Reset();
    });
    // Closing the window is how a user says "no preview": the box follows.
    connect(m_preview, &TFormPreview::closedByUser, m_previewBox,
            [box = m_previewBox] { box->setChecked(false); });
    // Every click writes the choice at once, so a change during a run counts at its end.
    connect(m_playASound, &QCheckBox::clicked, this,
            [this](bool on) { m_settings.playASoundWhenFinished = on; });
    // Like the sound box, this listens to clicked rather than toggled, so the setChecked calls in
    // ShowCompletionChoices show the stored choice without writing it back.
    connect(m_shutdown, &QCheckBox::clicked, this,
            [this](bool on) { m_settings.shutDownWhenFinished = on; });
    ShowList();
    ShowStatus();
}

ProgressPage::~ProgressPage() {
    // StopRun returns early once m_run is gone, so an earlier call from the window leaves the
    // destructor nothing to do.
    StopRun();
}

void ProgressPage::build() {
    QVBoxLayout* layout = PageColumn(this, "TabSheetStep3");
    m_list =
        ListView(this, "ListViewConverting", {"File", "Output", "Status"}, "Files being converted");
    layout->addWidget(m_list, 1);
    auto* status = Named(new QGroupBox("Status", this), "GroupBoxStatus");
    auto* info = new QFormLayout(status);
    info->setVerticalSpacing(3);
    m_currentFile = ValueLabel(status, "LabelCurrentFile");
    m_elapsed = ValueLabel(status, "LabelElapsed");
    m_estimated = ValueLabel(status, "LabelEstimated");
    m_timeLeft = ValueLabel(status, "LabelTimeLeft");
    m_currentFileTitle = Named(new QLabel("Current file:", status), "LabelCurrentFileTitle");
    info->addRow(m_currentFileTitle, m_currentFile);
    info->addRow("Estimated overall time:", m_estimated);
    info->addRow("Elapsed time:", m_elapsed);
    info->addRow("Time left:", m_timeLeft);
    auto* bar = new QHBoxLayout;
    m_bar = Named(new QProgressBar(status), "ProgressBar");
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName("Overall progress");
    m_progress = ValueLabel(status, "LabelProgress", "0%");
    bar->addWidget(m_bar, 1);
    bar->addWidget(m_progress);
    info->addRow("Overall Progress:", bar);
    layout->addWidget(status);
    auto* options = Named(new QGroupBox("Post-Progress Options", this), "GroupBoxOptions");
    auto* box = new QVBoxLayout(options);
    m_playASound = Named(new QCheckBox("&Play a sound when conversion is finished", options),
                         "CheckBoxPlayASound");
    m_shutdown =
        Named(new QCheckBox("&Shut down the computer after all tasks are finished", options),
              "CheckBoxShutdown");
    box->addWidget(m_playASound);
    box->addWidget(m_shutdown);
    layout->addWidget(options);
    m_previewBox = Named(new QCheckBox("Preview", this), "CheckBoxPreview");
    layout->addWidget(m_previewBox);
}

void ProgressPage::BeginConversion(const InputGrid& grid, bool join) {
    BeginConversion(grid.runInputs(), join);
}

void ProgressPage::BeginConversion(const QList<TRunInput>& inputs, bool join) {
    if (!m_run)
        return;
    // This forgets the task the user closed in the last run, so every task of the new run may show
    // pictures.
    if (m_preview)
        m_preview->Reset();
    // runStarting is emitted only when the run is not already preparing; Begin is called either
    // way.
    if (!m_run->preparing())
        emit runStarting(inputs, join);
    m_run->Begin(inputs, m_settings, join);
}

void ProgressPage::CancelConversion() {
    if (m_run)
        m_run->Cancel();
}

void ProgressPage::StopRun() {
    if (!m_run)
        return;
    // The callback is cleared before the run and the preview go, so the encoder no longer calls
    // into this page.
    m_encoder.SetOnPreview(nullptr);
    m_run.reset(); // detaches the run's handlers and stops a running batch
    // If the window already deleted the preview, the QPointer is null here and the delete does
    // nothing.
    delete m_preview;
}

void ProgressPage::ShowCompletionChoices() {
    m_playASound->setChecked(m_settings.playASoundWhenFinished);
    m_shutdown->setChecked(m_settings.shutDownWhenFinished);
}

void ProgressPage::ShowList() {
    m_currentFileTitle->setText(m_run->currentFileTitle());
    m_list->clear();
    m_list->setHeaderLabels(ConversionListCaptions(m_run->joinRun()));
    // The five column widths match the five texts of each row: name, duration, third, fourth and
    // path.
    for (int c = 0; c < 5; ++c)
        m_list->setColumnWidth(c, kConversionListWidths[c]);
    for (const TRunRow& row : m_run->rows())
        m_list->addTopLevelItem(new QTreeWidgetItem(
            QStringList{row.name, row.duration, row.third, row.fourth, row.path}));
}

void ProgressPage::ShowRow(int row) {
    // Indexes outside the run's rows are ignored, and so is a row the list does not hold yet.
    if (row < 0 || row >= m_run->rows().size())
        return;
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (!item)
        return;
    const TRunRow& r = m_run->rows()[row];
    // Only these two columns change during a run; the name, duration and path stay as ShowList
    // wrote them.
    item->setText(2, r.third);
    item->setText(3, r.fourth);
}

void ProgressPage::ShowStatus() {
    // A long path is cut at the page's edge: the whole path is its tooltip.
    m_currentFile->setText(m_run->currentFile());
    m_currentFile->setToolTip(m_run->currentFile());
    m_bar->setValue(m_run->progressPosition());
    m_progress->setText(m_run->progressText());
    m_elapsed->setText(m_run->elapsedText());
    m_estimated->setText(m_run->estimatedText());
    m_timeLeft->setText(m_run->timeLeftText());
}

} // namespace quillet
