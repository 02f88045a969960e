#pragma once

#include "Dialogs.h"

class QWidget;

namespace quillet {

// The window's dialogs: Qt message boxes captioned with the application title, Qt's
// file dialogs and the folder picker.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* owner = nullptr) : m_owner(owner) {}
    void setOwner(QWidget* owner) { m_owner = owner; }

    void notice(const QString& text) override;
    bool confirm(const QString& text) override;
    bool okCancel(const QString& text) override;
    void error(const QString& text) override;
    Answer ask(const QString& caption, const QString& text) override;
    bool browseForFolder(QString* folder, const QString& title) override;
    QStringList openFiles(const QString& title, const QString& folder,
                          const QString& filter) override;
    QString saveFile(const QString& title, const QString& folder, const QString& filter,
                     const QString& defaultSuffix) override;

private:
    QWidget* m_owner;
};

} // namespace quillet
