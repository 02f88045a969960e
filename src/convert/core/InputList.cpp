/*
 * Holds the file list page's rules that need no widget. A drop keeps each path that is not a
 * folder and whose last extension is in a fixed lower-case list. The dialog filter and its four
 * groups are both built from the same two upper-case pattern strings. The action states and the
 * selection after a delete are worked out from the row count and the selected row alone.
 */
#include "InputList.h"

#include "Log.h"

#include <QFileInfo>
#include <algorithm>
#include <array>

namespace quillet {

namespace {

// Dropped files are taken only with these extensions. The dialog's filter has ".mpeg" and
// ".webm" besides, which a drop does not take.
constexpr std::array<const char*, 41> kMediaExtensions = {
    ".mp3", ".aac", ".wav",  ".wma", ".cda", ".flac", ".m4a", ".mid", ".mka", ".mp2", ".mpa",
    ".mpc", ".ape", ".ofr",  ".ogg", ".ra",  ".wv",   ".tta", ".ac3", ".dts", ".avi", ".avm",
    ".asf", ".wmv", ".avs",  ".flv", ".mkv", ".mov",  ".3gp", ".mp4", ".mpg", ".dat", ".ogm",
    ".vob", ".rm",  ".rmvb", ".ts",  ".tp",  ".ifo",  ".nsv", ".swf"};

// Each pattern string ends with ';', so video + audio joins into one valid list.
constexpr const char* kVideoPatterns = "*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;"
                                       "*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;*.TS;"
                                       "*.TP;*.IFO;*.NSV;*.SWF;*.WEBM;";
constexpr const char* kAudioPatterns = "*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;"
                                       "*.MP2;*.MPA;*.MPC;*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;"
                                       "*.AC3;*.DTS;";

// The trailing ';' leaves an empty part that SkipEmptyParts drops; each pattern is followed by its
// lower-case form, e.g. "*.AVI;*.MKV;" gives "*.AVI *.avi *.MKV *.mkv".
QString DialogGroup(const QString& caption, const QString& patterns) {
    QStringList both;
    for (const QString& p : patterns.split(';', Qt::SkipEmptyParts))
        both << p << p.toLower();
    return QStringLiteral("%1 (%2)").arg(caption, both.join(' '));
}

} // namespace

// Lower-casing first lets ".MKV" match ".mkv".
bool IsMediaExtension(const QString& extension) {
    const QString lower = extension.toLower();
    return std::any_of(kMediaExtensions.begin(), kMediaExtensions.end(),
                       [&](const char* e) { return lower == QLatin1String(e); });
}

// Only the part after the last '/' is searched, so in "/a.b/file" the folder's dot is not taken
// and the result is empty.
QString FileExtension(const QString& path) {
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    const int dot = name.lastIndexOf('.');
    return dot < 0 ? QString() : name.mid(dot);
}

QStringList AddFilesFilterGroups() {
    const QString video = QString::fromLatin1(kVideoPatterns);
    const QString audio = QString::fromLatin1(kAudioPatterns);
    // '|' separates a group's caption from its patterns.
    return {QStringLiteral("All Supported Formats|") + video + audio,
            QStringLiteral("All Video Formats (all types)|") + video,
            QStringLiteral("All Audio Formats (all types)|") + audio,
            QStringLiteral("All Files|*.*")};
}

QString AddFilesDialogFilter() {
    const QString video = QString::fromLatin1(kVideoPatterns);
    const QString audio = QString::fromLatin1(kAudioPatterns);
    return QStringList{DialogGroup("All Supported Formats", video + audio),
                       DialogGroup("All Video Formats (all types)", video),
                       DialogGroup("All Audio Formats (all types)", audio),
                       QStringLiteral("All Files (*)")}
        .join(";;");
}

void TAddFilesHost::mediaError(const QString& text) {
    AppendLog(text);
}

QStringList FilterDroppedFiles(const QStringList& paths) {
    QStringList kept;
    for (const QString& path : paths) {
        // Checked before the extension, so a folder named "clip.mp4" is still left out.
        if (QFileInfo(path).isDir())
            continue;
        if (IsMediaExtension(FileExtension(path)))
            kept << path;
    }
    return kept;
}

// Example: 3 rows, row 2 selected gives moveUp true and moveDown false; row -1 leaves only add and
// clear enabled.
TFileListActions FileListActionsFor(int rowCount, int selectedRow) {
    TFileListActions a;
    const bool selected = selectedRow >= 0 && selectedRow < rowCount;
    a.remove = selected;
    a.clear = rowCount > 0;
    a.moveUp = selected && selectedRow > 0;
    a.moveDown = selected && selectedRow < rowCount - 1;
    a.play = selected;
    return a;
}

// Example: 3 rows, deleting row 2 gives min(2, 1) = 1; deleting row 0 gives 0; deleting the only
// row gives -1.
int RowAfterDelete(int deletedRow, int rowCountBefore) {
    const int after = rowCountBefore - 1;
    if (after <= 0)
        return -1;
    return std::min(deletedRow, after - 1);
}

} // namespace quillet
