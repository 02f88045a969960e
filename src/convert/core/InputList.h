#pragma once

// The rules of the file list page that need no widget: which files a drop keeps, the "Add
// File(s)..." dialog's filter, the adding of files through the probe, and when the page's
// actions are enabled.

#include "ProbeItem.h"

#include <QString>
#include <QStringList>

namespace quillet {

// Whether a dropped file's extension (with its dot, any case) is one the converter takes.
bool IsMediaExtension(const QString& extension);
// The extension of a path as IsMediaExtension wants it: from the last dot of the file name
// on, or empty.
QString FileExtension(const QString& path);

// The filter of the "Add File(s)..." dialog in the dialog's own notation ("Caption (*.a
// *.b);;..."); every pattern in upper and lower case, since file names here are case
// sensitive.
QString AddFilesDialogFilter();
// The same list in its four groups of upper-case patterns, for tests and help texts.
QStringList AddFilesFilterGroups();

// What adding files needs from its surroundings. The window implements it over its grid; the
// command line and the tests implement it over plain lists.
class TAddFilesHost {
public:
    virtual ~TAddFilesHost() = default;
    // Let waiting events run before the work starts.
    virtual void processPendingEvents() {}
    // Repainting of the list is suspended between these two.
    virtual void beginUpdate() {}
    virtual void endUpdate() {}
    virtual void appendRow(const TInputItem& item) = 0;
    // The reasons of the files that could not be added, once at the end, when there are any.
    virtual void showFailed(const QStringList& failed) = 0;
    // Whether the rows need the picture from the middle of each video (a list that shows no
    // pictures is spared decoding them).
    virtual bool wantsPictures() const { return true; }
};

// Adds the files in list order: every file the probe opens becomes a row; every other one
// gives the log line "File load error: " + reason and its reason goes to the failed list,
// shown at the end. An empty list does nothing. TMediaError (media libraries not loaded)
// stops the adding at that file; the rows added before stay.
// Returns the failed list.
QStringList AddFiles(TFFDecoder& probe, const QStringList& fileNames, TAddFilesHost& host);

// Dropped paths: folders and files without a media extension are left out, the rest keep
// their order.
QStringList FilterDroppedFiles(const QStringList& paths);

// Enabled rules of the page's actions for a list of rowCount rows with the given row
// selected (-1: none).
struct TFileListActions {
    bool add = true;
    bool remove = false;
    bool clear = false;
    bool moveUp = false;
    bool moveDown = false;
    bool play = false;
};
TFileListActions FileListActionsFor(int rowCount, int selectedRow);
// The row to select after the selected row was deleted from a list that had rowCount rows
// before: the same position, or the new last row; -1 when the list is now empty.
int RowAfterDelete(int deletedRow, int rowCountBefore);

} // namespace quillet
