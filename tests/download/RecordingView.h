/*
 * Records everything a download run shows through its view so tests can check it afterwards. Rows
 * are replaced whole by ResetRows and overwritten one at a time by UpdateRow. Labels and progress
 * positions keep every value in arrival order. total and succeeded stay -1 until RunEnded fills
 * them, so a run that never ended can be told apart. RecordingDialogs answers every question
 * without user input and collects notices and errors in one list.
 */
#pragma once
// A download view that keeps what the run shows, for the tests.
#include "Dialogs.h"
#include "DownloadRun.h"

#include <QMap>

namespace downloadtest {

struct RecordingView : quillet::TDownloadView {
    QList<quillet::TDownloadRow> rows;
    QMap<quillet::TDownloadLabel, QStringList> labels; // every text each label showed
    QList<int> positions;
    bool ended = false;
    int total = -1;
    int succeeded = -1;
    // Called after the row is stored, so a hook that reads rows already sees the update.
    std::function<void(int, const quillet::TDownloadRow&)> onRow;

    void ResetRows(const QList<quillet::TDownloadRow>& r) override { rows = r; }
    void UpdateRow(int index, const quillet::TDownloadRow& row) override {
        // index must lie within the rows given by the last ResetRows.
        rows[index] = row;
        if (onRow)
            onRow(index, row);
    }
    void SetLabel(quillet::TDownloadLabel label, const QString& text) override {
        labels[label] << text;
    }
    void SetProgressPosition(int percent) override { positions << percent; }
    void RunEnded(int t, int s) override {
        ended = true;
        total = t;
        succeeded = s;
    }
    QStringList Statuses() const {
        QStringList s;
        for (const auto& r : rows)
            s << r.Status;
        return s;
    }
};

// Dialogs with scripted answers; only the notice is used by the download logic.
struct RecordingDialogs : quillet::Dialogs {
    QStringList notices;
    void notice(const QString& text) override { notices << text; }
    bool confirm(const QString&) override { return true; }
    bool okCancel(const QString&) override { return true; }
    // Errors land in notices too, so one list shows both kinds of message.
    void error(const QString& text) override { notices << text; }
    Answer ask(const QString&, const QString&) override { return Answer::Yes; }
    bool browseForFolder(QString*, const QString&) override { return false; }
    QStringList openFiles(const QString&, const QString&, const QString&) override { return {}; }
    QString saveFile(const QString&, const QString&, const QString&, const QString&) override {
        return {};
    }
};

} // namespace downloadtest
