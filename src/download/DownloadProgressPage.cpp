/*
 * Builds the progress page as a list of per-link rows, a form of value labels, and a bar with its
 * percent label, and carries out the TDownloadView calls a run makes on it. The run first fills
 * the list with ResetRows, then changes one row at a time with UpdateRow, keyed by the row's index
 * in that list. The summary page takes its layout and captions from RunSummaryPage and adds the
 * hand-over button below the failure list.
 */
#include "DownloadProgressPage.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quillet {

namespace {

// Turns a label kind into its slot in m_labels, so the enum's order decides the array positions.
size_t at(TDownloadLabel label) {
    return static_cast<size_t>(label);
}

} // namespace

DownloadProgressPage::DownloadProgressPage(QWidget* parent) : QWidget(parent) {
    QVBoxLayout* layout = PageColumn(this, "TabSheetStep6");
    m_list =
        ListView(this, "ListViewURLDownload",
                 {"Name", "Status", "Size", "Speed", "Progress", "URL", QString()}, "Downloads");
    const int widths[] = {380, 250, 80, 70, 70, 600};
    for (int c = 0; c < 6; ++c)
        m_list->setColumnWidth(c, widths[c]);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_list, 1);
    auto* info = new QFormLayout;
    // Each kind is paired with the object name of its label. captions[i] is the caption of
    // rows[i], so the two arrays must stay in the same order.
    const std::pair<TDownloadLabel, const char*> rows[] = {
        {TDownloadLabel::CurrentFile, "LabelURLCurrentFile"},
        {TDownloadLabel::Status, "LabelURLStatus"},
        {TDownloadLabel::Speed, "LabelSpeed"},
        {TDownloadLabel::ElapsedTime, "LabelURLElapsedTime"},
        {TDownloadLabel::TimeLeft, "LabelURLTimeLeft"},
        {TDownloadLabel::Quality, "LabelQuality"}};
    const char* captions[] = {
        "Current file:", "Status:", "Speed:", "Elapsed time:", "Time left:", "Quality:"};
    for (size_t i = 0; i < std::size(rows); ++i) {
        QLabel* value = ValueLabel(this, rows[i].second);
        m_labels[at(rows[i].first)] = value;
        info->addRow(captions[i], value);
    }
    layout->addLayout(info);
    auto* bar = new QHBoxLayout;
    m_bar = Named(new QProgressBar(this), "ProgressBarDownload");
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName("Download progress");
    m_bar->setRange(0, 100);
    // The percent label sits beside the bar rather than in the form, so it is made and stored
    // outside the loop.
    m_labels[at(TDownloadLabel::Percent)] = ValueLabel(this, "LabelProgressBarDownload", "0%");
    bar->addWidget(m_bar, 1);
    bar->addWidget(m_labels[at(TDownloadLabel::Percent)]);
    layout->addLayout(bar);
}

QLabel* DownloadProgressPage::label(TDownloadLabel label) const {
    return m_labels[at(label)];
}

void DownloadProgressPage::Reset() {
    m_list->clear();
    // Every stored label, the percent one included, is set to "..." first. The percent is then put
    // back to "0%" to match the emptied bar.
    for (QLabel* l : m_labels)
        l->setText("...");
    m_bar->setValue(0);
    label(TDownloadLabel::Percent)->setText("0%");
}

void DownloadProgressPage::ResetRows(const QList<TDownloadRow>& rows) {
    m_list->clear();
    for (int i = 0; i < rows.size(); ++i) {
        // Each row gets an empty top-level item first, so UpdateRow(i) can find it by index.
        new QTreeWidgetItem(m_list);
        UpdateRow(i, rows[i]);
    }
}

void DownloadProgressPage::UpdateRow(int index, const TDownloadRow& row) {
    QTreeWidgetItem* item = m_list->topLevelItem(index);
    // An index past the list's rows is ignored.
    if (!item)
        return;
    // The cell order follows the column headers; the seventh column stays empty.
    const QString cells[] = {row.Name, row.Status, row.Size, row.Speed, row.Progress, row.URL};
    for (int c = 0; c < 6; ++c)
        item->setText(c, cells[c]);
}

void DownloadProgressPage::SetLabel(TDownloadLabel which, const QString& text) {
    QLabel* target = label(which);
    target->setText(text);
    // A long title is cut at the page's edge: the whole text is its tooltip.
    if (which == TDownloadLabel::CurrentFile || which == TDownloadLabel::Quality)
        target->setToolTip(text);
}

void DownloadProgressPage::SetProgressPosition(int percent) {
    m_bar->setValue(percent);
    // The signal lets TDownloadPages turn this link's percent into the whole run's percent.
    emit progressMoved(percent);
}

void DownloadProgressPage::RunEnded(int total, int succeeded) {
    // Re-emitted as a signal so TDownloadPages can forward it as its own runEnded.
    emit runEnded(total, succeeded);
}

DownloadSummaryPage::DownloadSummaryPage(Dialogs& dialogs, std::function<QString()> folder,
                                         QWidget* parent)
    : RunSummaryPage({"TabSheetStep7", "LabelFinishedDownloading1", "LabelFinishedDownloading2",
                      "LabelURLTotal", "LabelURLSuccessed", "LabelURLFailed", "LabelURLOpenFolder",
                      "ListViewURLFailures"},
                     "%s has finished the downloading.",
                     "To convert other files, click \"Finish\". Click \"Exit\" to quit %s.", "Link",
                     "Links not downloaded", dialogs, std::move(folder), parent) {
    // The failure list takes the spare height. The button keeps its own width on the left, and the
    // stretch under it holds the block to the top.
    column()->addWidget(failureList(), 1);
    m_convert = Named(new QPushButton("Convert the downloaded file(s) now! ", this),
                      "ButtonConvertDownloaded");
    column()->addSpacing(12);
    column()->addWidget(m_convert, 0, Qt::AlignLeft);
    column()->addStretch(1);
}

} // namespace quillet
