#include "ProgressPage.h"

#include "InputGrid.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTreeWidget>

namespace quillet {

ProgressPage::ProgressPage(TFFEncoder& encoder, const ProgressWidgets& widgets, QWidget* window,
                           TSettings* settings)
    : QObject(window), m_encoder(encoder), m_w(widgets),
      m_settings(settings ? *settings : Settings()),
      m_run(std::make_unique<TConversionRun>(encoder)) {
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
        if (m_preview && m_encoder.Preview())
            m_preview->ShowPicture(task, picture);
    });
    if (m_w.checkBoxPreview) {
        m_w.checkBoxPreview->setChecked(m_encoder.Preview());
        // At once, also while a run goes on.
        connect(m_w.checkBoxPreview, &QCheckBox::toggled, this, [this](bool on) {
            m_encoder.SetPreview(on);
            if (!on && m_preview)
                m_preview->Reset();
        });
        // Closing the window is how a user says "no preview": the box follows.
        connect(m_preview, &TFormPreview::closedByUser, m_w.checkBoxPreview,
                [box = m_w.checkBoxPreview] { box->setChecked(false); });
    }
    if (m_w.progressBar)
        m_w.progressBar->setRange(0, 100);
    ShowList();
    ShowStatus();
}

ProgressPage::~ProgressPage() {
    m_encoder.SetOnPreview(nullptr);
    m_run.reset(); // detaches the run's handlers and stops a running batch
    delete m_preview;
}

void ProgressPage::BeginConversion(const InputGrid& grid, bool join) {
    BeginConversion(grid.runInputs(), join);
}

void ProgressPage::BeginConversion(const QList<TRunInput>& inputs, bool join) {
    if (m_preview)
        m_preview->Reset();
    m_run->Begin(inputs, m_settings, join);
}

void ProgressPage::CancelConversion() {
    m_run->Cancel();
}

void ProgressPage::ShowList() {
    if (m_w.labelCurrentFileTitle)
        m_w.labelCurrentFileTitle->setText(m_run->currentFileTitle());
    QTreeWidget* list = m_w.listViewConverting;
    if (!list)
        return;
    list->clear();
    list->setHeaderLabels(ConversionListCaptions(m_run->joinRun()));
    for (int c = 0; c < 5; ++c)
        list->setColumnWidth(c, kConversionListWidths[c]);
    for (const TRunRow& row : m_run->rows())
        list->addTopLevelItem(new QTreeWidgetItem(
            QStringList{row.name, row.duration, row.third, row.fourth, row.path}));
}

void ProgressPage::ShowRow(int row) {
    QTreeWidget* list = m_w.listViewConverting;
    if (!list || row < 0 || row >= m_run->rows().size())
        return;
    QTreeWidgetItem* item = list->topLevelItem(row);
    if (!item)
        return;
    const TRunRow& r = m_run->rows()[row];
    item->setText(2, r.third);
    item->setText(3, r.fourth);
}

void ProgressPage::ShowStatus() {
    if (m_w.labelCurrentFile) {
        // A long path is cut at the page's edge: the whole path is its tooltip.
        m_w.labelCurrentFile->setText(m_run->currentFile());
        m_w.labelCurrentFile->setToolTip(m_run->currentFile());
    }
    if (m_w.progressBar)
        m_w.progressBar->setValue(m_run->progressPosition());
    if (m_w.labelProgress)
        m_w.labelProgress->setText(m_run->progressText());
    if (m_w.labelElapsed)
        m_w.labelElapsed->setText(m_run->elapsedText());
    if (m_w.labelEstimated)
        m_w.labelEstimated->setText(m_run->estimatedText());
    if (m_w.labelTimeLeft)
        m_w.labelTimeLeft->setText(m_run->timeLeftText());
}

} // namespace quillet
