#pragma once

// The link list of the URL page: which pasted texts are added, which are refused with a
// message, and which row is selected after rows are removed. The rows themselves live in the
// page's list control (or any other holder) behind TUrlRows.

#include <QList>
#include <QString>

namespace quillet {

// The rows of the link list, each a link exactly as pasted.
class TUrlRows {
public:
    virtual ~TUrlRows() = default;
    virtual int Count() const = 0;
    virtual QString Caption(int row) const = 0;
    virtual void Append(const QString& link) = 0;
    virtual void RemoveAt(int row) = 0;
};

// Message boxes of the link list: an information box with OK and Cancel; true on OK.
class TUrlPrompt {
public:
    virtual ~TUrlPrompt() = default;
    virtual bool OkCancel(const QString& text) = 0;
};

inline constexpr const char* kNotVideoLinkText = "This is not a YouTube video link.";
inline constexpr const char* kAlreadyListedText = "This video is already in the download list.";

// Checks and appends one link. A text that is neither a watch link nor a direct web link
// (IsDirectLink: http or https with a host), or a link listed with exactly
// the same text, is reported (the link, "\n\r\n\r", then the reason) and not added. Rows that
// differ only in letter case do not count as the same link. The result is false when the user
// answered Cancel: the caller stops adding further links.
bool AddLink(TUrlRows& rows, TUrlPrompt& prompt, const QString& link);

// Adds every line of pasted text (SplitPastedLines) in order, stopping at the first Cancel.
// Returns the number of rows added.
int PasteLinks(TUrlRows& rows, TUrlPrompt& prompt, const QString& text);

// Removes the given rows, from the last to the first, and returns the row to select: the one
// now at the smallest removed index, or the last row when that index is past the end; -1 when
// nothing was selected or the list is now empty.
int RemoveRows(TUrlRows& rows, QList<int> selected);

} // namespace quillet
