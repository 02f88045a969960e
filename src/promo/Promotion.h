#pragma once
// Promotions and updates on the main window: the promotion record and picture fetched when
// the window is shown, the picture's click (a web page, or an offered file downloaded and
// opened after the user agreed), the updater started beside the executable, and the settling
// of the transfers when the window closes.
//
// Everything here runs on the window thread; the downloads run on the library's threads and
// come back as signals.
//
// Promotions are fetched only when the branding names a promotion server (PromotionBase, an
// http or https address ending in "/ad/"); without one nothing goes on the network and the
// picture stays hidden.

#include "Downloader.h"
#include "PromoRules.h"

#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <functional>

class QLabel;
class QProgressBar;

namespace quillet {

class Dialogs;
class THttpClient;

// The two questions of promotions, with their own buttons. The window's implementation is
// QtPromoQuestions (message boxes captioned with the application title); tests script them.
class PromoQuestions {
public:
    virtual ~PromoQuestions() = default;
    // Information icon, "&Start" and "&Cancel"; true on "&Start".
    virtual bool askStart(const QString& text) = 0;
    // Question icon, OK and Cancel; true on OK.
    virtual bool askStop(const QString& text) = 0;
};

struct TPromotionConfig {
    QString promotionBase;  // branding PromotionBase
    QString homePageLink;   // branding HelpHomePageLink
    QString appDataFolder;  // where "img.png" and "exe.exe" are kept
    QString programFolder;  // where the updater "goup" lies (the executable's folder)
    QString offerFlagsFile; // the installer's offer flags (OfferFlagsPath of "AppData")
    QString caInfo;         // extra certificate authority file for https; empty: system's
};

// The config for the running program: branding, application data folder, the executable's
// folder and the user's configuration folder.
TPromotionConfig DefaultPromotionConfig(const QString& appDataFolder);

// A tooltip that shows text from the network as it is, never as markup.
QString PlainToolTip(const QString& text);

inline constexpr const char* kPictureFileName = "img.png";
inline constexpr const char* kOfferFileName = "exe.exe";
inline constexpr const char* kUpdaterFileName = "goup";
inline constexpr const char* kOfferBusyNotice = "Download in progress. Please wait a few seconds.";
inline constexpr const char* kStopQuestion =
    "Downloading is in progress. Do you wish to stop the process?";

class TPromotion : public QObject {
    Q_OBJECT
public:
    // imageAd: the window's "ImageAd" label (hidden until a picture is shown); dialogs: the
    // window's dialogs, for the notice; questions: null uses QtPromoQuestions.
    TPromotion(const TPromotionConfig& config, QLabel* imageAd, Dialogs* dialogs,
               PromoQuestions* questions = nullptr, QObject* parent = nullptr);
    ~TPromotion() override;

    // Posts Start once; the window calls it from its show handler so that the fetch begins
    // after the window is on screen.
    void ScheduleStart();
    // The fetch of the record and the picture, and the updater start.
    void Start();
    // The click on ImageAd (also reached by a left click on the label).
    void ImageAdClick();
    // The first step of closing: false refuses the close (the user keeps a running offer
    // download). Otherwise every transfer has ended when it returns.
    bool SettleForClose();

    // Opens a web page or file with the desktop, with a message naming it when no application
    // does; replaceable because tests must not launch a browser.
    std::function<void(const QString&)> openWithShell;

    const TPromotionRecord& record() const { return record_; }
    // The record may offer a file: it came over https from the promotion server's own host.
    bool offerTrusted() const { return offerTrusted_; }
    bool pictureReady() const { return pictureReady_; }
    bool offerReady() const { return offerReady_; }
    QString bundle() const { return bundle_; }
    QString dataAddress() const { return dataAddress_; }
    QString pictureAddress() const { return pictureAddress_; }
    QString picturePath() const;
    QString offerPath() const;
    QString updaterPath() const;
    // Whether Start found an updater to start, and started it.
    bool updaterStarted() const { return updaterStarted_; }

    TDownloader& probe() { return *probe_; }
    TDownloader& pictureDownloader() { return *picture_; }
    TDownloader& offerDownloader() { return *offer_; }
    THttpClient& client() { return *client_; }
    QProgressBar* offerProgressBar() const { return progressBar_.data(); }

signals:
    // The data file's answer has been applied (or its fetch failed).
    void recordApplied();
    // The picture is shown, or the picture could not be had.
    void pictureSettled(bool shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyLines(const QStringList& lines);
    void onResourceInfo(bool hasInfo, qint64 remoteSize);
    void onPictureCompleted();
    void onOfferCompleted();
    bool showPicture();
    void startUpdater();
    void pumpUntilIdle(const std::function<bool()>& busy);

    TPromotionConfig config_;
    QLabel* imageAd_;
    Dialogs* dialogs_;
    PromoQuestions* questions_;
    PromoQuestions* ownQuestions_ = nullptr;
    THttpClient* client_;
    TDownloader* probe_;
    TDownloader* picture_;
    TDownloader* offer_;
    QPointer<QProgressBar> progressBar_; // a child of the label

    QString bundle_;
    QString dataAddress_;
    QString pictureAddress_;
    TPromotionRecord record_;
    bool pictureReady_ = false;
    bool offerReady_ = false;
    bool startScheduled_ = false;
    bool settling_ = false;
    bool closing_ = false;      // the close has begun: no transfer starts any more
    bool offerTrusted_ = false; // the record came over https from the promotion server
    bool updaterStarted_ = false;
};

} // namespace quillet
