#include "Promotion.h"

#include "Branding.h"
#include "Dialogs.h"
#include "HttpClient.h"
#include "Log.h"
#include "Paths.h"
#include "QtPromoQuestions.h"
#include "Shell.h"
#include "ShellOpen.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QProcess>
#include <QProgressBar>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

namespace quillet {

namespace {
// The cached picture is refused above this size: a promotion picture is small.
constexpr qint64 kMaxPictureSize = 16 * 1024 * 1024;
constexpr int kProgressBarHeight = 12;
} // namespace

TPromotionConfig DefaultPromotionConfig(const QString& appDataFolder) {
    TPromotionConfig c;
    c.promotionBase = Branding().promotionBase;
    c.homePageLink = Branding().helpHomePageLink;
    c.appDataFolder = appDataFolder;
    c.programFolder = QCoreApplication::applicationDirPath();
    c.offerFlagsFile = OfferFlagsPath(GetShellFolder(QStringLiteral("AppData")));
    return c;
}

TPromotion::TPromotion(const TPromotionConfig& config, QLabel* imageAd, Dialogs* dialogs,
                       PromoQuestions* questions, QObject* parent)
    : QObject(parent), config_(config), imageAd_(imageAd), dialogs_(dialogs), questions_(questions),
      client_(new THttpClient(this)), probe_(new TDownloader(this)),
      picture_(new TDownloader(this)), offer_(new TDownloader(this)) {
    if (!questions_)
        questions_ = ownQuestions_ = new QtPromoQuestions(imageAd ? imageAd->window() : nullptr);
    // A page or file that no application opens is named in a message, not dropped silently.
    openWithShell = [this](const QString& target) {
        if (dialogs_)
            OpenOrReport(*dialogs_, target);
        else
            OpenWithShell(target);
    };
    for (TDownloader* d : {probe_, picture_, offer_}) {
        d->CaInfo = config_.caInfo;
        d->ThreadCount = 2;
        d->BlockSize = 4096;
    }
    client_->CaInfo = config_.caInfo;
    picture_->MaxSize = kMaxPictureSize;
    // An offered file is a program: it must come over https all the way.
    offer_->HttpsOnly = true;

    // Hidden until a picture is shown; the progress bar sits along the picture's foot.
    imageAd_->hide();
    imageAd_->setToolTip(QString());
    imageAd_->installEventFilter(this);
    progressBar_ = new QProgressBar(imageAd_);
    progressBar_->setObjectName(QStringLiteral("ProgressBarOffer"));
    progressBar_->setRange(0, 100);
    progressBar_->setTextVisible(false);
    progressBar_->hide();

    connect(client_, &THttpClient::linesReady, this, &TPromotion::applyLines);
    connect(client_, &THttpClient::failed, this, [this](const QString&) { applyLines({}); });
    connect(probe_, &TDownloader::resourceInfo, this, &TPromotion::onResourceInfo);
    connect(picture_, &TDownloader::statusChanged, this, [this](TProcessStatus s) {
        if (s == TProcessStatus::psSuccess)
            pictureReady_ = true;
    });
    connect(picture_, &TDownloader::processCompleted, this, &TPromotion::onPictureCompleted);
    connect(offer_, &TDownloader::statusChanged, this, [this](TProcessStatus s) {
        if (s == TProcessStatus::psSuccess)
            offerReady_ = true;
    });
    connect(offer_, &TDownloader::progress, this, [this](qint64 done, qint64 total) {
        if (total > 0) {
            progressBar_->setRange(0, 100);
            progressBar_->setValue(int(done * 100 / total));
        } else {
            progressBar_->setRange(0, 0); // size unknown: a busy bar
        }
    });
    connect(offer_, &TDownloader::processCompleted, this, &TPromotion::onOfferCompleted);
}

TPromotion::~TPromotion() {
    // The downloaders stop and join their threads as our children. The bar goes with us
    // unless the label (its parent) has already taken it.
    delete progressBar_.data();
    delete ownQuestions_;
}

QString TPromotion::picturePath() const {
    return WithTrailingSeparator(config_.appDataFolder) + QString::fromLatin1(kPictureFileName);
}

QString TPromotion::offerPath() const {
    return WithTrailingSeparator(config_.appDataFolder) + QString::fromLatin1(kOfferFileName);
}

QString TPromotion::updaterPath() const {
    return WithTrailingSeparator(config_.programFolder) + QString::fromLatin1(kUpdaterFileName);
}

void TPromotion::ScheduleStart() {
    if (startScheduled_)
        return;
    startScheduled_ = true;
    QMetaObject::invokeMethod(this, &TPromotion::Start, Qt::QueuedConnection);
}

void TPromotion::Start() {
    if (closing_)
        return;
    record_ = {};
    offerTrusted_ = false;
    if (IsValidPromotionBase(config_.promotionBase)) {
        bundle_ = PromotionBundle(ReadOfferFlags(config_.offerFlagsFile));
        const QString key = SiteKey(config_.homePageLink);
        dataAddress_ = PromotionDataAddress(config_.promotionBase, bundle_, key);
        pictureAddress_ = PromotionPictureAddress(config_.promotionBase, bundle_, key);
    } else if (!config_.promotionBase.isEmpty()) {
        AppendLog(QStringLiteral("Promotions are off: \"%1\" is not an http or https address "
                                 "ending in \"/ad/\".")
                      .arg(config_.promotionBase));
    }
    // Both requests run at once; each answer is applied when it comes.
    if (!dataAddress_.isEmpty()) {
        if (!client_->Get(dataAddress_))
            applyLines({});
        probe_->Url = pictureAddress_;
        probe_->RequestInfo();
    }
    startUpdater();
}

void TPromotion::startUpdater() {
    const QFileInfo info(updaterPath());
    // A missing or non-executable updater is not reported.
    if (!info.isFile() || !info.isExecutable())
        return;
    updaterStarted_ = QProcess::startDetached(info.absoluteFilePath(), {}, info.absolutePath());
}

void TPromotion::applyLines(const QStringList& lines) {
    record_ = ParsePromotionData(lines);
    offerTrusted_ =
        !lines.isEmpty() && IsTrustedOfferSource(client_->FinalAddress(), config_.promotionBase);
    imageAd_->setToolTip(lines.isEmpty() ? QString() : PlainToolTip(record_.hint));
    emit recordApplied();
}

QString PlainToolTip(const QString& text) {
    // A tooltip that looks like markup is shown as rich text, which would let the server's
    // hint format itself, link or load pictures; such a hint is shown as the characters it
    // holds.
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

bool TPromotion::showPicture() {
    QPixmap pixmap;
    if (!pixmap.load(picturePath(), "PNG"))
        return false;
    imageAd_->setPixmap(pixmap);
    imageAd_->setCursor(Qt::PointingHandCursor);
    imageAd_->show();
    return true;
}

void TPromotion::onResourceInfo(bool hasInfo, qint64 remoteSize) {
    if (closing_) {
        // The check was stopped for the close: no picture download starts now.
        emit pictureSettled(false);
        return;
    }
    const QFileInfo cached(picturePath());
    if (hasInfo && cached.isFile() && cached.size() == remoteSize && showPicture()) {
        pictureReady_ = true;
        emit pictureSettled(true);
        return;
    }
    pictureReady_ = false;
    picture_->Url = pictureAddress_;
    picture_->LocalFile = picturePath();
    if (!picture_->Start())
        emit pictureSettled(false);
}

void TPromotion::onPictureCompleted() {
    if (pictureReady_ && QFileInfo(picturePath()).isFile() && showPicture()) {
        emit pictureSettled(true);
        return;
    }
    // A picture that is missing or does not load stays hidden and cannot be clicked.
    pictureReady_ = false;
    emit pictureSettled(false);
}

void TPromotion::ImageAdClick() {
    if (!pictureReady_ || closing_)
        return;
    const bool exeFile = record_.kind == QLatin1String(kKindExeFile);
    QString question = record_.question1;
    if (!record_.question2.isEmpty())
        question += QStringLiteral("\n") + record_.question2;
    if (exeFile) {
        if (!offerTrusted_) {
            AppendLog(QStringLiteral("The offered file \"%1\" is not downloaded: its promotion "
                                     "data did not come over https from the promotion server.")
                          .arg(record_.target));
            return;
        }
        if (!IsSecureOfferAddress(record_.target)) {
            AppendLog(QStringLiteral("The offered file \"%1\" is not on an https address; it is "
                                     "not downloaded.")
                          .arg(record_.target));
            return;
        }
        // An offered file is only fetched and opened once the user has agreed to it, and the
        // question always says which file from which host, whatever the data's own text.
        const QUrl url(record_.target);
        const QString name = url.fileName().isEmpty() ? url.host() : url.fileName();
        const QString what =
            QStringLiteral("Download \"%1\" from %2 and open it?").arg(name, url.host());
        question = question.isEmpty() ? what : question + QStringLiteral("\n\n") + what;
    }
    if (!question.isEmpty() && !questions_->askStart(question))
        return;
    if (exeFile) {
        if (offer_->Busy()) {
            dialogs_->notice(QString::fromLatin1(kOfferBusyNotice));
            return;
        }
        offerReady_ = false;
        offer_->Url = record_.target;
        offer_->ThreadCount = 5;
        offer_->LocalFile = offerPath();
        if (offer_->Start()) {
            progressBar_->setRange(0, 100);
            progressBar_->setValue(0);
            progressBar_->setGeometry(0, imageAd_->height() - kProgressBarHeight, imageAd_->width(),
                                      kProgressBarHeight);
            progressBar_->show();
        }
    } else if (record_.kind == QLatin1String(kKindWebPage)) {
        if (IsWebPageAddress(record_.target))
            openWithShell(record_.target);
        else
            AppendLog(QStringLiteral("The promoted page \"%1\" is not an http or https address; "
                                     "it is not opened.")
                          .arg(record_.target));
    }
}

void TPromotion::onOfferCompleted() {
    if (!offerReady_) {
        // The bar stays up and nothing is opened.
        if (offer_->Status() == TProcessStatus::psFailure)
            AppendLog(QStringLiteral("The offered file could not be downloaded: %1")
                          .arg(offer_->LastError()));
        return;
    }
    progressBar_->hide();
    openWithShell(offerPath());
}

void TPromotion::pumpUntilIdle(const std::function<bool()>& busy) {
    // The answers are posted to this thread; the timer only bounds each wait. User input waits
    // so that no second close or click starts while the transfers settle.
    QTimer tick;
    tick.start(50);
    while (busy())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::WaitForMoreEvents);
}

bool TPromotion::SettleForClose() {
    if (settling_)
        return false;
    settling_ = true;
    if (offer_->Busy()) {
        if (!questions_->askStop(QString::fromLatin1(kStopQuestion))) {
            settling_ = false;
            return false;
        }
        offer_->Stop();
        pumpUntilIdle([this] { return offer_->Busy(); });
    }
    // From here on nothing new starts: a stopped check must not lead to a picture download.
    closing_ = true;
    client_->Close();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (probe_->Busy())
        probe_->Stop();
    if (picture_->Busy())
        picture_->Stop();
    pumpUntilIdle([this] { return probe_->Busy() || picture_->Busy(); });
    settling_ = false;
    return true;
}

bool TPromotion::eventFilter(QObject* watched, QEvent* event) {
    if (watched == imageAd_) {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
            imageAd_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
            ImageAdClick();
            return true;
        }
        if (event->type() == QEvent::Resize)
            progressBar_->setGeometry(0, imageAd_->height() - kProgressBarHeight, imageAd_->width(),
                                      kProgressBarHeight);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillet
