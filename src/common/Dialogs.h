#pragma once

#include <QString>
#include <QStringList>

namespace quillet {

// Every message box and file dialog the program shows goes through this interface, so
// that page logic can be driven by tests with scripted answers. The window implements
// it with Qt; every box carries the application title as its caption.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Information icon, OK.
    virtual void notice(const QString& text) = 0;
    // Question icon, Yes and No; true on Yes.
    virtual bool confirm(const QString& text) = 0;
    // Information icon, OK and Cancel; true on OK.
    virtual bool okCancel(const QString& text) = 0;
    // Error icon, OK.
    virtual void error(const QString& text) = 0;
    // A question with its own caption and the buttons Yes, No and Cancel.
    enum class Answer { Yes, No, Cancel };
    virtual Answer ask(const QString& caption, const QString& text) = 0;
    // Folder picker; on confirmation the chosen folder replaces *folder.
    virtual bool browseForFolder(QString* folder, const QString& title) = 0;
    // Open dialog for several files; an empty list when cancelled.
    virtual QStringList openFiles(const QString& title, const QString& folder,
                                  const QString& filter) = 0;
    // Save dialog asking before replacing a file; an empty text when cancelled. The
    // default suffix is added when the typed name has none.
    virtual QString saveFile(const QString& title, const QString& folder, const QString& filter,
                             const QString& defaultSuffix) = 0;
};

} // namespace quillet
