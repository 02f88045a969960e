#pragma once

#include <QString>

namespace quillet {

// The wizard's eight pages, in the order of the page area.
enum class WizardPage {
    Mode = 0,             // TabSheetMode
    FileList = 1,         // TabSheetStep1
    Output = 2,           // TabSheetStep2
    ConvertProgress = 3,  // TabSheetStep3
    ConvertSummary = 4,   // TabSheetStep4
    UrlList = 5,          // TabSheetStep5
    DownloadProgress = 6, // TabSheetStep6
    DownloadSummary = 7,  // TabSheetStep7
};

// What the page title and the three wizard buttons show on a page.
struct PageCaptions {
    QString title;
    bool backEnabled = false;
    QString nextCaption;
    bool nextEnabled = true;
    QString exitCaption;
    // Exit is always enabled and Back always reads "Back".
};

PageCaptions CaptionsFor(WizardPage page, bool downloadSwitch, bool mergeSwitch,
                         const QString& applicationTitle);

} // namespace quillet
