// The coded branding file: decoding any bytes into the branding record, and the coding's
// round trip.

#include "Branding.h"
#include "FuzzSupport.h"
#include "MemFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzz::Bytes(data, size);

    // What start-up does with the file beside the executable.
    fuzz::MemFile file(data, size);
    if (file.ok()) {
        QString error;
        if (auto ini = quillet::ReadBrandingFile(file.path(), &error))
            (void)quillet::ParseBranding(*ini);
    }

    // A line codes and decodes back to itself.
    const QByteArray line = bytes.left(bytes.indexOf('\n') < 0 ? bytes.size() : bytes.indexOf('\n'));
    fuzz::Check(quillet::DecodeBrandingLine(quillet::EncodeBrandingLine(line)) == line,
                "line coding round trip");

    // A whole plain text that can be coded reads back as the same document.
    if (auto coded = quillet::EncodeBrandingText(bytes)) {
        const QString plain = QString::fromUtf8(bytes.left(bytes.indexOf('\0') < 0 ? bytes.size()
                                                                                  : bytes.indexOf('\0')));
        const quillet::IniFile direct = quillet::IniFile::fromText(plain);
        fuzz::MemFile codedFile(reinterpret_cast<const uint8_t*>(coded->constData()),
                                static_cast<size_t>(coded->size()));
        if (codedFile.ok()) {
            auto decoded = quillet::ReadBrandingFile(codedFile.path());
            fuzz::Check(decoded.has_value(), "a coded text can be read");
            for (const QString& key : direct.keys(QString::fromLatin1(quillet::kBrandingSection)))
                fuzz::Check(decoded->value(QString::fromLatin1(quillet::kBrandingSection), key) ==
                                direct.value(QString::fromLatin1(quillet::kBrandingSection), key),
                            "coded text keeps its values", key);
        }
    }
    (void)quillet::ReadBrandingSwitch(QString::fromUtf8(bytes));
    return 0;
}
