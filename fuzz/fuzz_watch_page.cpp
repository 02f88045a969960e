// A watch page and the site's video information as a server may send them: the title, the
// video identifier, the information address, the stream map script and its stream lines.
// Property: an information address, when one is made, is an http or https address.

#include "DownloadText.h"
#include "FuzzSupport.h"
#include "StreamMap.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray page = fuzz::Bytes(data, size);
    (void)quillet::ExtractPageTitle(page);
    (void)quillet::ExtractVideoId(page);
    const QString info = quillet::MakeInfoUrl(page);
    if (!info.isEmpty()) {
        const QString scheme = QUrl(info).scheme().toLower();
        fuzz::Check(scheme == QLatin1String("http") || scheme == QLatin1String("https"),
                    "information address is http or https", info);
    }

    const QString text = fuzz::Text(data, size);
    (void)quillet::FillStreamMapScript(text);
    quillet::TStreamUrlTable table;
    try {
        quillet::ParseStreamLines(text, table);
    } catch (const quillet::EStreamLineError&) {
        // A line with a format number that is not an integer: reported to the caller.
    }
    // The script itself runs in its own engine; keep inputs small so that the fuzzer spends
    // its time on the texts rather than on the engine's start.
    if (size < 4096)
        (void)quillet::RunStreamMapScript(text);
    return 0;
}
