#pragma once

#include "AppContext.h"
#include "ConvertSummaryPage.h"
#include "DownloadPages.h"
#include "FileListPage.h"
#include "FormMain.h"
#include "OutputChoicePage.h"
#include "OutputPage.h"
#include "ProgressPage.h"
#include "ScriptedDialogs.h"
#include "WaitUntil.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace quillet {

// A private program folder for one window test: a coded branding file written from
// the given plain text, the shipped skins, sounds and icon beside it, and empty
// per-user folders.
struct TestInstall {
    QTemporaryDir root;
    ScriptedDialogs dialogs;
    AppContext context;

    explicit TestInstall(const QByteArray& brandingText);
    // The default branding with some keys replaced ("Key=Value" lines appended to
    // [SYSTEM] win only when the key was not there before, so they are substituted).
    static QByteArray brandingWith(const QList<QPair<QByteArray, QByteArray>>& changes);
    QString exeDir() const { return context.exeDir; }
};

// The main window of a private install (download mode on or off), shown and made the active
// window.
struct ShownWindow {
    TestInstall install;
    TFormMain form;
    explicit ShownWindow(bool download = true);
};

// Short media files made once per test run with the ffmpeg program: n files of two
// seconds of test pattern and tone, 160x120. Returns their paths.
QStringList MediaFixtures(int n);

// Writes a screenshot of the widget into the build tree's screenshots folder; fails the test
// when it cannot be made or written, and returns the picture as read back from the file.
QImage SaveScreenshot(class QWidget* widget, const QString& name);

} // namespace quillet
