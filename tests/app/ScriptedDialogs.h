/*
 * Test double for the Dialogs interface that never opens a window. Each override first appends one
 * "kind: text" entry to calls, then takes the next answer from its own queue, or falls back to a
 * fixed default once that queue is empty. Tests fill the queues before the code under test asks,
 * then read calls afterwards to check order and wording.
 */
#pragma once

#include "Dialogs.h"

#include <QStringList>

#include <deque>

namespace quillet {

// Dialogs with scripted answers: every call is recorded as "kind: text", and
// confirmations take their answers from a queue (No when it runs dry).
class ScriptedDialogs : public Dialogs {
public:
    QStringList calls;
    std::deque<bool> confirmAnswers;
    std::deque<QString> folderAnswers;
    std::deque<QStringList> openAnswers;
    std::deque<QString> saveAnswers;

    void notice(const QString& text) override { calls << "notice: " + text; }
    bool confirm(const QString& text) override {
        calls << "confirm: " + text;
        // The answer is used up, so a test that triggers two confirmations must queue two answers.
        if (confirmAnswers.empty())
            return false;
        const bool answer = confirmAnswers.front();
        confirmAnswers.pop_front();
        return answer;
    }
    void error(const QString& text) override { calls << "error: " + text; }
    // OK unless told otherwise.
    std::deque<bool> okCancelAnswers;
    bool okCancel(const QString& text) override {
        calls << "okcancel: " + text;
        // Unlike confirm, an empty queue here means acceptance, so code that only needs OK runs
        // without any setup.
        if (okCancelAnswers.empty())
            return true;
        const bool answer = okCancelAnswers.front();
        okCancelAnswers.pop_front();
        return answer;
    }
    std::deque<Answer> askAnswers;
    Answer ask(const QString& caption, const QString& text) override {
        calls << "ask: " + caption + " / " + text;
        // An empty queue answers Cancel.
        if (askAnswers.empty())
            return Answer::Cancel;
        const Answer answer = askAnswers.front();
        askAnswers.pop_front();
        return answer;
    }
    bool browseForFolder(QString* folder, const QString& title) override {
        calls << "folder: " + title;
        // With no queued folder, the out-parameter is left untouched and false is returned.
        if (folderAnswers.empty())
            return false;
        *folder = folderAnswers.front();
        folderAnswers.pop_front();
        return true;
    }
    QStringList openFiles(const QString& title, const QString&, const QString&) override {
        calls << "open: " + title;
        // An empty queue gives an empty list, just as saveFile gives an empty string.
        if (openAnswers.empty())
            return {};
        QStringList answer = openAnswers.front();
        openAnswers.pop_front();
        return answer;
    }
    QString saveFile(const QString& title, const QString&, const QString&,
                     const QString&) override {
        calls << "save: " + title;
        if (saveAnswers.empty())
            return {};
        QString answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
};

} // namespace quillet
