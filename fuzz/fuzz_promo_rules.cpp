// A promotion data file and the addresses built around it, as a promotion server may send
// them. Properties: an executable offer is trusted only from the promotion server's own
// https origin, and the addresses built from a valid base stay under that base.

#include "FuzzSupport.h"
#include "PromoRules.h"
#include "Promotion.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body = fuzz::Bytes(data, size);
    const QStringList lines = quillet::SplitDataLines(body);
    const quillet::TPromotionRecord record = quillet::ParsePromotionData(lines);
    (void)quillet::PlainToolTip(record.hint);
    (void)quillet::IsWebPageAddress(record.target);
    if (quillet::IsSecureOfferAddress(record.target))
        fuzz::Check(QUrl(record.target).scheme().toLower() == QLatin1String("https"),
                    "offered file only over https", record.target);

    // The first lines as a base, a site link and a data address.
    const QString base = lines.value(0), site = lines.value(1), from = lines.value(2);
    const QString key = quillet::SiteKey(site);
    fuzz::Check(!key.contains(QLatin1Char('/')), "site key holds no slash", key);
    const QString address = quillet::PromotionDataAddress(base, QStringLiteral("bundleOP"), key);
    if (quillet::IsValidPromotionBase(base) && !key.isEmpty()) {
        fuzz::Check(address.startsWith(base), "data address under its base", address);
        const QUrl parsed(address);
        fuzz::Check(parsed.host() == QUrl(base).host() && !parsed.hasQuery() &&
                        !parsed.hasFragment(),
                    "data address keeps the base's host, no query", address);
    } else {
        fuzz::Check(address.isEmpty(), "no address from an invalid base or no key", address);
    }
    if (quillet::IsTrustedOfferSource(from, base)) {
        const QUrl a(from), b(base);
        fuzz::Check(a.scheme().toLower() == QLatin1String("https") &&
                        b.scheme().toLower() == QLatin1String("https") &&
                        a.host().compare(b.host(), Qt::CaseInsensitive) == 0,
                    "trusted offer only from the server's own https origin", from);
    }
    return 0;
}
