/*
 * Implements the promotion rules: reads the installer's offer flags from an INI file, picks a
 * bundle from them, derives the site key, builds percent-escaped promotion addresses, and turns a
 * data file's bytes into lines and a record. IsWebAddress is the one QUrl check behind the base,
 * trust, offer and web-page tests.
 */
#include "PromoRules.h"

#include "IniFile.h"

#include <QUrl>

namespace quillet {

QString OfferFlagsPath(const QString& configFolder) {
    QString folder = configFolder;
    // Trailing slashes are dropped so that "cfg/" and "cfg" both give "cfg/Tavrin/Settings".
    while (folder.endsWith(u'/'))
        folder.chop(1);
    return folder + QStringLiteral("/Tavrin/Settings");
}

TOfferFlags ReadOfferFlags(const QString& path) {
    TOfferFlags flags;
    const auto ini = IniFile::load(path);
    if (!ini)
        return flags;
    const QString section = QStringLiteral("Settings");
    auto accepted = [&](const char* key) {
        return ini->readString(section, QString::fromLatin1(key)) == QLatin1String("Yes");
    };
    flags.bundleCO = accepted("bundleCO");
    flags.bundleOP = accepted("bundleOP");
    flags.bundleCS = accepted("bundleCS");
    return flags;
}

QString PromotionBundle(const TOfferFlags& flags) {
    // Example: CO and OP accepted, CS not, gives "bundleCS".
    if (!flags.bundleCO)
        return QStringLiteral("bundleCO");
    if (flags.bundleOP)
        return flags.bundleCS ? QStringLiteral("bundleALL") : QStringLiteral("bundleCS");
    return QStringLiteral("bundleOP");
}

QString SiteKey(const QString& homePageLink) {
    QString key = homePageLink;
    key.remove(QStringLiteral("http://"), Qt::CaseInsensitive);
    key.remove(QStringLiteral("www."), Qt::CaseInsensitive);
    key.remove(u'/');
    return key;
}

namespace {

bool IsWebAddress(const QString& text, bool httpsOnly) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || (!httpsOnly && scheme == QLatin1String("http"));
}

QString Address(const QString& base, const QString& bundle, const QString& key,
                const char* extension) {
    if (!IsValidPromotionBase(base) || bundle.isEmpty() || key.isEmpty())
        return {};
    // Each part is one escaped segment: a key "a b?" becomes "a%20b%3F", and "/" becomes "%2F".
    return base + QString::fromLatin1(QUrl::toPercentEncoding(bundle)) + u'/' +
           QString::fromLatin1(QUrl::toPercentEncoding(key + QString::fromLatin1(extension)));
}

} // namespace

bool IsValidPromotionBase(const QString& base) {
    if (!IsWebAddress(base, false))
        return false;
    const QUrl url(base, QUrl::StrictMode);
    return !url.hasQuery() && !url.hasFragment() && url.path().endsWith(QLatin1String("/ad/"));
}

QString PromotionDataAddress(const QString& base, const QString& bundle, const QString& key) {
    return Address(base, bundle, key, ".dat");
}

QString PromotionPictureAddress(const QString& base, const QString& bundle, const QString& key) {
    return Address(base, bundle, key, ".png");
}

QStringList SplitDataLines(const QByteArray& body) {
    QString text = QString::fromUtf8(body);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // CR LF is replaced first; otherwise it would become two breaks and an extra empty line.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    // An empty body splits to one empty line, which is dropped here, so it yields an empty list.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

TPromotionRecord ParsePromotionData(const QStringList& lines) {
    // An index past the end reads as an empty string.
    auto line = [&](int i) { return i < lines.size() ? lines[i] : QString(); };
    TPromotionRecord r;
    r.target = line(0);
    r.hint = line(1);
    r.kind = line(2);
    r.question1 = line(3).trimmed();
    r.question2 = line(4).trimmed();
    return r;
}

bool IsTrustedOfferSource(const QString& dataAddress, const QString& promotionBase) {
    if (!IsWebAddress(dataAddress, true) || !IsWebAddress(promotionBase, true))
        return false;
    const QUrl data(dataAddress, QUrl::StrictMode);
    const QUrl base(promotionBase, QUrl::StrictMode);
    return data.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
           data.port(443) == base.port(443);
}

bool IsSecureOfferAddress(const QString& target) {
    return IsWebAddress(target, true);
}

bool IsWebPageAddress(const QString& target) {
    return IsWebAddress(target, false);
}

} // namespace quillet
