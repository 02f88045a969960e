#pragma once
// The small rules of promotions: which bundle the installer's offer flags select, the site
// key taken from the home-page link, the promotion addresses and the promotion record read
// from a data file. Qt Core only; no I/O except reading the offer flags file.

#include <QString>
#include <QStringList>

namespace quillet {

// The installer records which of its offers the user accepted in an INI file "Settings" in
// the folder "Tavrin" under the user's configuration folder, section [Settings], values
// bundleCO, bundleOP and bundleCS. An offer counts as accepted when its value is exactly
// "Yes"; a missing file or value counts as not accepted.
struct TOfferFlags {
    bool bundleCO = false;
    bool bundleOP = false;
    bool bundleCS = false;
};
// "<configFolder>/Tavrin/Settings".
QString OfferFlagsPath(const QString& configFolder);
TOfferFlags ReadOfferFlags(const QString& path);

// "bundleCO" while bundleCO is not accepted; then "bundleALL" or "bundleCS" when bundleOP is
// accepted (with or without bundleCS); otherwise "bundleOP".
QString PromotionBundle(const TOfferFlags& flags);

// The home-page link without any "http://" or "www." (in any case) and without any "/".
QString SiteKey(const QString& homePageLink);

// An absolute http or https address with a host whose path ends in "/ad/", without query or
// fragment. Anything else (the empty default included) means that no promotion is fetched.
bool IsValidPromotionBase(const QString& base);

// base + bundle + "/" + site key + ".dat" (or ".png"). The bundle and key are put in as
// escaped path segments, so a key holding "?", "#" or blanks cannot change the address's
// meaning. Empty when the base is not valid.
QString PromotionDataAddress(const QString& base, const QString& bundle, const QString& key);
QString PromotionPictureAddress(const QString& base, const QString& bundle, const QString& key);

// What a promotion data file says.
struct TPromotionRecord {
    QString target;    // line 1: the web page or the offered file
    QString hint;      // line 2: the picture's hint
    QString kind;      // line 3: "EXEFILE" or "WEBPAGE"
    QString question1; // line 4, trimmed
    QString question2; // line 5, trimmed

    bool empty() const {
        return target.isEmpty() && hint.isEmpty() && kind.isEmpty() && question1.isEmpty() &&
               question2.isEmpty();
    }
};
inline constexpr const char* kKindExeFile = "EXEFILE";
inline constexpr const char* kKindWebPage = "WEBPAGE";

// Splits a data file into lines (CR LF, LF or CR; a leading UTF-8 byte-order mark and
// trailing empty lines dropped).
QStringList SplitDataLines(const QByteArray& body);
// The lines present fill the record in order; missing lines leave their fields empty, lines
// after the fifth are ignored.
TPromotionRecord ParsePromotionData(const QStringList& lines);

// A data file may offer an executable only when it came (after any redirect) over https from
// the promotion server's own host and port, and that server is itself an https address: data
// that travelled over plain http, or from another host, can show a picture and a web page only.
bool IsTrustedOfferSource(const QString& dataAddress, const QString& promotionBase);

// An offered file is fetched only from an https address with a host.
bool IsSecureOfferAddress(const QString& target);
// A web page is opened only when it is an http or https address with a host.
bool IsWebPageAddress(const QString& target);

} // namespace quillet
