#pragma once

// The conversion summary page (TabSheetStep4): the run's totals, each file that was not
// converted with its reason, and the run's error lines.

#include "PageParts.h"

class QPlainTextEdit;

namespace quillet {

struct TRunCounters;

class ConvertSummaryPage : public RunSummaryPage {
    Q_OBJECT
public:
    // folder: the output folder the "Open folder" link opens.
    ConvertSummaryPage(Dialogs& dialogs, std::function<QString()> folder,
                       QWidget* parent = nullptr);

    // total and succeeded: the run's figures; run: its counters (which tell a cancelled run
    // and its cancelled files). The failed files are shown with ShowFailures.
    void ShowRun(const QString& applicationTitle, int total, int succeeded,
                 const QStringList& errors, const TRunCounters& run);

    QPlainTextEdit* memoErrorLog() const { return m_errors; }

private:
    QPlainTextEdit* m_errors;
};

} // namespace quillet
