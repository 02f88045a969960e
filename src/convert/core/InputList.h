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

// What adding files needs from its surroundings: where the rows go. The window implements
// it over its grid; the command line and the tests implement it over plain lists. Every call
// comes on the thread that reads the files in (TInputReader's owner).
class TAddFilesHost {
public:
    virtual ~TAddFilesHost() = default;
    // The rows of one hand-over come between these two (a list may hold its repainting).
    virtual void beginUpdate() {}
    virtual void endUpdate() {}
    virtual void appendRow(const TInputItem& item) = 0;
    // A file that could not be added, in its place among the rows (its log line is written
    // already).
    virtual void rowFailed(const QString& /*reason*/) {}
    // The reasons of the files of one adding that could not be added, once its last file is
    // done, when there are any.
    virtual void showFailed(const QStringList& failed) = 0;
    // The media libraries are not loaded: the files of that adding still unread are left
    // out; the rows added before stay.
    virtual void mediaError(const QString& text);
};

// Every file the probe opens becomes a row; every other one gives the log line "File load
// error: " + reason and its reason goes to the failed list, shown at the end. The reading
// itself is TInputReader's (InputReader.h).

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
