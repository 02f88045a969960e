#pragma once

// The pieces the wizard's pages are made of, shared by the pages of both modes: named
// controls, list views, value labels, the "Open folder" link, and the summary page that
// ends a run.

#include "RunFailure.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

namespace quillet {

class Dialogs;

template <typename T> T* Named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A page of the wizard: the page widget's object name and a column with the pages' margins.
QVBoxLayout* PageColumn(QWidget* page, const char* name);
// A picture label drawn over the skin.
QLabel* PictureLabel(QWidget* parent, const char* name);
// A list without a tree. accessibleName: what a screen reader calls the list (its rows read
// their cells' text).
QTreeWidget* ListView(QWidget* parent, const char* name, const QStringList& columns,
                      const QString& accessibleName);
// A label showing a value that can be selected with the mouse.
QLabel* ValueLabel(QWidget* parent, const char* name, const QString& text = "...");
// A titled box with a folder's field and its "Select..." button, added to the page's column.
// Returns the box's row, for controls that go beside them.
QHBoxLayout* FolderField(QVBoxLayout* column, const QString& title, const char* editName,
                         const char* buttonName, QLineEdit*& edit, QPushButton*& select);

// The summary page at the end of a run: two sentences, the totals, the "Open folder" link
// and the list of what the run could not do (hidden while it is empty). The pages of both
// modes add their own controls below it.
class RunSummaryPage : public QWidget {
    Q_OBJECT
public:
    // The object names of the page and its controls.
    struct Names {
        const char* page;
        const char* firstLine;
        const char* secondLine;
        const char* total;
        const char* succeeded;
        const char* failed;
        const char* openFolder;
        const char* failures;
    };
    // firstLine and secondLine may hold "%s" for the application's title. folder: what the
    // link opens, read when it is used.
    RunSummaryPage(const Names& names, const QString& firstLine, const QString& secondLine,
                   const QString& failureItem, const QString& failuresName, Dialogs& dialogs,
                   std::function<QString()> folder, QWidget* parent = nullptr);

    // Puts the application's title into the sentences, shown as written, never as markup.
    void SetApplicationTitle(const QString& title);
    void ShowCounts(int total, int succeeded, int failed);
    // Each item the run could not finish, with its reason.
    void ShowFailures(const TRunFailures& failures);

    QLabel* firstLine() const { return m_firstLine; }
    QLabel* labelTotal() const { return m_total; }
    QLabel* labelSucceeded() const { return m_succeeded; }
    QLabel* labelFailed() const { return m_failed; }
    QLabel* labelOpenFolder() const { return m_openFolder; }
    QTreeWidget* failureList() const { return m_failures; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    QVBoxLayout* column() const { return m_column; }

private:
    Dialogs& m_dialogs;
    std::function<QString()> m_folder;
    QVBoxLayout* m_column;
    QLabel* m_firstLine;
    QLabel* m_secondLine;
    QLabel* m_total;
    QLabel* m_succeeded;
    QLabel* m_failed;
    QLabel* m_openFolder;
    QTreeWidget* m_failures;
};

} // namespace quillet
