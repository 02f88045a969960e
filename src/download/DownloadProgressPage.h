#pragma once

// The download progress page (TabSheetStep6), the view a download run reports to, and the
// download summary page (TabSheetStep7) with its hand-over button.

#include "DownloadRun.h"
#include "PageParts.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace quillet {

class DownloadProgressPage : public QWidget, public TDownloadView {
    Q_OBJECT
public:
    explicit DownloadProgressPage(QWidget* parent = nullptr);

    // Back to an empty list and "..." everywhere, for the next run.
    void Reset();

    QTreeWidget* listViewURLDownload() const { return m_list; }
    QLabel* label(TDownloadLabel label) const;
    QProgressBar* progressBarDownload() const { return m_bar; }

signals:
    // The current link's bar moved.
    void progressMoved(int percent);
    // The run has ended, finished or cancelled.
    void runEnded(int total, int succeeded);

private:
    // TDownloadView
    void ResetRows(const QList<TDownloadRow>& rows) override;
    void UpdateRow(int index, const TDownloadRow& row) override;
    void SetLabel(TDownloadLabel label, const QString& text) override;
    void SetProgressPosition(int percent) override;
    void RunEnded(int total, int succeeded) override;

    QTreeWidget* m_list;
    // Indexed by TDownloadLabel.
    std::array<QLabel*, 7> m_labels{};
    QProgressBar* m_bar;
};

class DownloadSummaryPage : public RunSummaryPage {
    Q_OBJECT
public:
    // folder: the download folder the "Open folder" link opens.
    DownloadSummaryPage(Dialogs& dialogs, std::function<QString()> folder,
                        QWidget* parent = nullptr);

    QPushButton* buttonConvertDownloaded() const { return m_convert; }

private:
    QPushButton* m_convert;
};

} // namespace quillet
