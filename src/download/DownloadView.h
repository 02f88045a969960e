#pragma once

// What a download run shows: the rows of the download list, the status area of the progress
// page and the view interface through which the window, the command line and the tests show a
// run. Qt Core only.

#include <QList>
#include <QString>

namespace quillet {

// One row of the download list.
struct TDownloadRow {
    QString Name; // the link, then the video's title
    QString Status = QStringLiteral("Waiting...");
    QString Size = QStringLiteral("0 KB");
    QString Speed = QStringLiteral("0 KB/s");
    QString Progress = QStringLiteral("0%");
    QString URL = QStringLiteral("..."); // then the video's info URL
};

// The status area of the download progress page.
enum class TDownloadLabel { CurrentFile, Status, Speed, ElapsedTime, TimeLeft, Quality, Percent };

inline constexpr const char* kStatusGettingUrls = "Getting YouTube URLs, please wait...";
inline constexpr const char* kStatusAnalyzed = "Analyzing finished, ready to download...";
inline constexpr const char* kStatusDownloading = "Downloading...";
inline constexpr const char* kStatusAskingLink = "Asking the server what the link is...";
inline constexpr const char* kStatusFinish = "Finish.";
inline constexpr const char* kLinkFailed = "Failed.";
inline constexpr const char* kTimeLeftUnknown = "Unknown";
inline constexpr const char* kNoFileDownloadedText = "No file downloaded! Please try again.";

// The most of a watch page and of an info text the run takes. Real watch pages are a few
// hundred kilobytes and info texts tens of kilobytes; a larger body fails the link.
inline constexpr qint64 kMaxPageBytes = 4 * 1024 * 1024;
inline constexpr qint64 kMaxInfoBytes = 2 * 1024 * 1024;

// Where the run shows itself. Every call comes on the main thread.
class TDownloadView {
public:
    virtual ~TDownloadView() = default;
    virtual void ResetRows(const QList<TDownloadRow>& rows) = 0;
    virtual void UpdateRow(int index, const TDownloadRow& row) = 0;
    virtual void SetLabel(TDownloadLabel label, const QString& text) = 0;
    virtual void SetProgressPosition(int percent) = 0;
    // A link has ended; file is the saved file's full path (empty when it failed).
    virtual void LinkEnded(int /*index*/, bool /*succeeded*/, const QString& /*file*/) {}
    // The run has ended, finished or cancelled: the window shows the download summary.
    virtual void RunEnded(int total, int succeeded) = 0;
};

} // namespace quillet
