#pragma once

// The URL page (TabSheetStep5): the link list with Paste, Remove, Empty and double click, the
// download folder with its picker, and the quality preference with its "Config..." dialog.

#include "UrlList.h"

#include <QWidget>
#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace quillet {

class Dialogs;
struct TSettings;

// Message boxes of the link list: information icon, OK and Cancel, the application title.
class TQtUrlPrompt : public TUrlPrompt {
public:
    explicit TQtUrlPrompt(QWidget* owner) : owner_(owner) {}
    bool OkCancel(const QString& text) override;

private:
    QWidget* owner_;
};

class UrlListPage : public QWidget, private TUrlRows {
    Q_OBJECT
public:
    // prompt: the link list's OK/Cancel boxes; null means TQtUrlPrompt over the page.
    UrlListPage(Dialogs& dialogs, TSettings& settings, TUrlPrompt* prompt = nullptr,
                QWidget* parent = nullptr);
    ~UrlListPage() override;

    // Entering the page with Next shows the stored folder, preference and connections;
    // leaving it with Next stores them.
    void RestoreDownloadPage();
    void StoreDownloadPage();
    // The links of the list, in order.
    QStringList Links() const;
    int LinkCount() const { return Count(); }

    // Actions.
    void PasteText(const QString& text);
    void Paste(); // from the clipboard
    void RemoveSelected();
    void Empty();
    void SelectFolder();
    void ConfigQuality();
    void SetClipboardHasText(bool hasText);
    void UpdateActions();

    QTreeWidget* listViewInputURL() const { return m_list; }
    QLineEdit* editURLOutput() const { return m_folder; }
    QPushButton* buttonURLSelect() const { return m_select; }
    QPushButton* buttonURLPaste() const { return m_paste; }
    QCheckBox* checkBoxYouTubeQuality() const { return m_prefer; }
    QPushButton* buttonYouTubeQualityConfig() const { return m_config; }
    QLabel* labelYouTubeQuality() const { return m_summary; }
    QSpinBox* spinEditConnections() const { return m_connections; }

private:
    // TUrlRows over ListViewInputURL
    int Count() const override;
    QString Caption(int row) const override;
    void Append(const QString& link) override;
    void RemoveAt(int row) override;

    void build();
    void bindActions();
    void RefreshSummary();

    Dialogs& m_dialogs;
    TSettings& m_settings;
    std::unique_ptr<TUrlPrompt> m_ownPrompt;
    TUrlPrompt* m_prompt;
    bool m_clipboardHasText = true;

    QTreeWidget* m_list = nullptr;
    QPushButton* m_paste = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_empty = nullptr;
    QLineEdit* m_folder = nullptr;
    QPushButton* m_select = nullptr;
    QCheckBox* m_prefer = nullptr;
    QPushButton* m_config = nullptr;
    QLabel* m_summary = nullptr;
    QSpinBox* m_connections = nullptr;
    QAction* m_actionPaste = nullptr;
    QAction* m_actionRemove = nullptr;
    QAction* m_actionEmpty = nullptr;
    QAction* m_actionSelect = nullptr;
};

} // namespace quillet
