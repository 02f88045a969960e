/*
 * Holds the rules of the link list over any TUrlRows holder and any TUrlPrompt, so the page's
 * widgets and other holders share one behaviour. PasteLinks feeds each pasted line to AddLink and
 * stops when AddLink reports a Cancel. RemoveRows cleans up the selected indices, removes those
 * rows, and works out which row should be selected next.
 */
#include "UrlList.h"

#include "DirectLink.h"
#include "DownloadText.h"

#include <algorithm>

namespace quillet {

namespace {
const QString kSeparator = QStringLiteral("\n\r\n\r");
}

// A refused link returns the user's answer, not false: OK lets PasteLinks go on to the next line,
// and only Cancel stops it.
bool AddLink(TUrlRows& rows, TUrlPrompt& prompt, const QString& link) {
    // Watch links, and plain web links to a media file or a playlist.
    if (!IsVideoLink(link) && !IsDirectLink(link))
        return prompt.OkCancel(link + kSeparator + QLatin1String(kNotVideoLinkText));
    for (int i = 0; i < rows.Count(); ++i) {
        const QString caption = rows.Caption(i);
        // The case-insensitive compare only filters out rows that cannot match. A row counts as
        // already listed only when the exact compare below also holds.
        if (caption.compare(link, Qt::CaseInsensitive) != 0)
            continue;
        if (caption == link)
            return prompt.OkCancel(link + kSeparator + QLatin1String(kAlreadyListedText));
        // Same link in other letter case: a different row, keep looking.
    }
    rows.Append(link);
    return true;
}

int PasteLinks(TUrlRows& rows, TUrlPrompt& prompt, const QString& text) {
    // Refused links add no row, so the difference counts only the links that were actually
    // appended.
    const int before = rows.Count();
    for (const QString& line : SplitPastedLines(text)) {
        if (!AddLink(rows, prompt, line))
            break;
    }
    return rows.Count() - before;
}

int RemoveRows(TUrlRows& rows, QList<int> selected) {
    // Sorting, removing duplicates and dropping out-of-range indices leave ascending valid rows.
    // For example, {3, 1, 3, 9} with 5 rows becomes {1, 3}.
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    selected.removeIf([&](int r) { return r < 0 || r >= rows.Count(); });
    if (selected.isEmpty())
        return -1;
    // Rows are removed from the highest index down, so the indices still waiting to be removed
    // keep pointing at the same rows. For {1, 3} of 5 rows, 3 goes first, then 1, leaving 3 rows,
    // and the row to select is min(1, 2) = 1; for {3, 4} it is min(3, 2) = 2, the last row.
    for (auto it = selected.crbegin(); it != selected.crend(); ++it)
        rows.RemoveAt(*it);
    if (rows.Count() == 0)
        return -1;
    return std::min(selected.front(), rows.Count() - 1);
}

} // namespace quillet
