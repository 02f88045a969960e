#pragma once

#include <QPoint>
#include <QSize>

namespace quillet {

// Where the window's controls sit in each of the four skin layouts (client
// coordinates). The frame buttons and the bottom buttons size themselves to their
// images; the page area has one size in every layout.
struct SkinLayout {
    QPoint buttonMin;
    QPoint buttonClose;
    QPoint buttonHelp;
    QPoint buttonLog;
    QPoint buttonBack;
    QPoint buttonNext;
    QPoint buttonExit;
    QPoint pageControl;
    QPoint labelTitle;
    int helpMenuOffset = 0;
    bool frameButtons = true;      // layout 3 hides minimise and close
    bool transparentBottom = false; // layout 3 draws the bottom buttons as white text
    bool boldTitle = true;          // layout 3 draws the page title in regular weight
};

inline constexpr QSize kPageAreaSize{550, 425};
inline constexpr QSize kDesignWindowSize{772, 547};

// Layout 0 to 3; any other number gives layout 0.
const SkinLayout& SkinLayoutFor(int skin);

} // namespace quillet
