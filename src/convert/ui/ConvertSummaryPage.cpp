#include "ConvertSummaryPage.h"

#include "ConversionRun.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace quillet {

ConvertSummaryPage::ConvertSummaryPage(Dialogs& dialogs, std::function<QString()> folder,
                                       QWidget* parent)
    : RunSummaryPage({"TabSheetStep4", "LabelFinishTitle1", "LabelFinishTitle2", "LabelTotalFiles",
                      "LabelSuccessed", "LabelFailed", "LabelOpenFolder", "ListViewFailures"},
                     "%s has finished the conversion.",
                     "To convert other files, click \"Finish\". Click \"Exit\" to quit %s.", "File",
                     "Files not converted", dialogs, std::move(folder), parent) {
    column()->addWidget(failureList(), 2);
    m_errors = Named(new QPlainTextEdit(this), "MemoErrorLog");
    m_errors->setReadOnly(true);
    m_errors->setAccessibleName("Error messages");
    m_errors->hide();
    column()->addWidget(m_errors, 1);
    column()->addStretch(0);
}

void ConvertSummaryPage::ShowRun(const QString& applicationTitle, int total, int succeeded,
                                 const QStringList& errors, const TRunCounters& run) {
    // The error lines, then what the converted files left out of their tracks.
    const QStringList lines = errors + run.notes;
    m_errors->setPlainText(lines.join('\n'));
    m_errors->setVisible(!lines.isEmpty());
    // Cancelled files are not failures: the failed count leaves them out and the first line
    // says that the run was cancelled and how many files it left unconverted.
    const int cancelled = run.cancelledRun ? std::min(run.cancelled, total - succeeded) : 0;
    firstLine()->setText(
        run.cancelledRun
            ? QStringLiteral("%1: the conversion was cancelled; %2 of %3 files were not converted.")
                  .arg(applicationTitle)
                  .arg(cancelled)
                  .arg(total)
            : QStringLiteral("%1 has finished the conversion.").arg(applicationTitle));
    ShowCounts(total, succeeded, std::max(total - succeeded - cancelled, 0));
}

} // namespace quillet
