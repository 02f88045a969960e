/*
 * Gives each page's title and button states, for the page and the two switches. On FileList, Back
 * is enabled and Exit reads "Cancel" only with the download switch. On Output, Next reads "Join
 * Now" with the merge switch. Next is disabled on both progress pages.
 */
#include "WizardPages.h"

namespace quillet {

PageCaptions CaptionsFor(WizardPage page, bool downloadSwitch, bool mergeSwitch,
                         const QString& applicationTitle) {
    switch (page) {
    case WizardPage::Mode:
        // %1 takes the application title.
        return {QStringLiteral("Welcome to %1! What do you want to do?").arg(applicationTitle),
                false, "Next", true, "Exit"};
    case WizardPage::FileList:
        return {"Select the file(s) you want to convert. Use \"Move Up\" and \"Move Down\" to "
                "change the order.",
                downloadSwitch, "Next", true, downloadSwitch ? "Cancel" : "Exit"};
    case WizardPage::Output:
        return {"Select an output mode and specify a path for the output files.", true,
                mergeSwitch ? "Join Now" : "Convert", true, "Cancel"};
    case WizardPage::ConvertProgress:
        return {"Conversion information.", false, "Next", false, "Cancel"};
    case WizardPage::ConvertSummary:
        return {"The conversion is finished.", false, "Finish", true, "Exit"};
    case WizardPage::UrlList:
        return {"Copy a YouTube link from your browser address bar and Paste here", true,
                "Download", true, "Cancel"};
    case WizardPage::DownloadProgress:
        return {"Downloading information.", false, "Next", false, "Cancel"};
    case WizardPage::DownloadSummary:
        return {"The downloading is finished.", false, "Finish", true, "Exit"};
    }
    // Reached only for a value outside the eight pages: empty texts, Back off, Next on.
    return {};
}

} // namespace quillet
