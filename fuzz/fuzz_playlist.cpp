// A master playlist as a server may send it: the variant addresses chosen from it.
// Property: every address handed on is an absolute http or https address, in both orders.

#include "FFRemux.h"
#include "FuzzSupport.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray master = fuzz::Bytes(data, size);
    const QString base = QStringLiteral("https://media.example/streams/master.m3u8");
    for (bool preferHigh : {true, false}) {
        for (const QString& url : quillet::HlsVariantUrls(master, base, preferHigh)) {
            const QUrl parsed(url);
            const QString scheme = parsed.scheme().toLower();
            fuzz::Check((scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
                            !parsed.host().isEmpty(),
                        "variant address is http or https with a host", url);
        }
    }
    return 0;
}
