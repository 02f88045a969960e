#pragma once

#include "AppContext.h"
#include "SkinLayout.h"

#include <QPixmap>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QRadioButton;

namespace quillet {

class SkinButton;
class TFormLog;

// The main window: borderless, shaped by its skin, holding the wizard's page area and
// its buttons. Construction runs the creation sequence in its fixed order; the window
// shows itself when the queued start-up call runs.
class TFormMain : public QWidget {
    Q_OBJECT
public:
    TFormMain(const AppContext& context, TFormLog* log, QWidget* parent = nullptr);
    ~TFormMain() override;

    const QString& appDataFolder() const { return m_appDataFolder; }
    QString settingsPath() const;
    QStackedWidget* pageControl() const { return m_pageControl; }
    const SkinLayout& layout() const { return *m_layout; }
    bool settingsExisted() const { return m_settingsExisted; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildModePage(QWidget* page);

    // The creation sequence, in order.
    void ApplyBranding();
    void CheckEdition();
    void ComputeAppDataFolder();
    void SetDefaultFolders();
    void SetSettingsDefaults();
    void LoadUserSettings();
    void ChooseFirstPage();
    void StartupMessage();

    void LoadSkinImages(QStringList* missing);
    void ApplySkinLayout();
    QPixmap loadSkinImage(const QString& file, QStringList* missing) const;
    QString imageFolder() const;

    AppContext m_context;
    TFormLog* m_log;
    const SkinLayout* m_layout;
    QString m_appDataFolder;
    bool m_settingsExisted = false;
    QPixmap m_skin;

    QLabel* m_imageTopLogo = nullptr;
    QLabel* m_imageLeftLogo = nullptr;
    QLabel* m_labelTitle = nullptr;
    QStackedWidget* m_pageControl = nullptr;
    SkinButton* m_buttonMin = nullptr;
    SkinButton* m_buttonClose = nullptr;
    SkinButton* m_buttonHelp = nullptr;
    SkinButton* m_buttonLog = nullptr;
    SkinButton* m_buttonBack = nullptr;
    SkinButton* m_buttonNext = nullptr;
    SkinButton* m_buttonExit = nullptr;

    QWidget* m_tabSheetMode = nullptr;
    QWidget* m_tabSheetStep1 = nullptr;
    QWidget* m_tabSheetStep2 = nullptr;
    QWidget* m_tabSheetStep3 = nullptr;
    QWidget* m_tabSheetStep4 = nullptr;
    QWidget* m_tabSheetStep5 = nullptr;
    QWidget* m_tabSheetStep6 = nullptr;
    QWidget* m_tabSheetStep7 = nullptr;
    QLabel* m_imageDownloadVideo = nullptr;
    QLabel* m_imageConvertVideo = nullptr;
    QRadioButton* m_radioButtonDownloadVideo = nullptr;
    QRadioButton* m_radioButtonConvertVideo = nullptr;
    QLabel* m_labelFinishTitle1 = nullptr;
    QLabel* m_labelFinishTitle2 = nullptr;
    QLabel* m_labelFinishedDownloading1 = nullptr;
    QLabel* m_labelFinishedDownloading2 = nullptr;
};

} // namespace quillet
