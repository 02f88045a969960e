/*
 * Reads and writes the branding file's stored form, in which each byte of a line is bitwise
 * complemented while the CR and LF separators stay as they are, and turns its section into a
 * TBranding record. Reading splits the raw bytes into lines at CR, LF or CR LF, decodes each one
 * and hands the lines to IniFile. ParseBranding then reads text, switch and integer keys,
 * collecting integer problems in configurationErrors. Branding() and ApplicationTitle() hold
 * process-wide values created on first use.
 */
#include "Branding.h"

#include <QFile>

namespace quillet {

QByteArray DecodeBrandingLine(const QByteArray& stored) {
    QByteArray out(stored);
    // Complementing is its own inverse, so decoding and encoding are the same function: 0x41
    // becomes 0xBE and back.
    for (char& c : out)
        c = static_cast<char>(~static_cast<unsigned char>(c));
    return out;
}

QByteArray EncodeBrandingLine(const QByteArray& plain) { return DecodeBrandingLine(plain); }

std::optional<QByteArray> EncodeBrandingText(const QByteArray& plain) {
    QByteArray out;
    QByteArray line;
    auto flush = [&]() -> bool {
        for (char c : line) {
            const auto b = static_cast<unsigned char>(c);
            // These bytes complement to 0x0D, 0x0A and 0x00, which reading would take as a line
            // break or the end of the text.
            if (b == 0xF2 || b == 0xF5 || b == 0xFF)
                return false;
        }
        out += EncodeBrandingLine(line);
        out += "\r\n";
        line.clear();
        return true;
    };
    for (int i = 0; i < plain.size(); ++i) {
        const char c = plain[i];
        // A NUL ends the plain text, just as it ends the stored text on reading.
        if (c == '\0')
            break;
        if (c == '\r' || c == '\n') {
            if (!flush())
                return std::nullopt;
            // CR LF counts as one break, while a lone CR or LF also breaks; empty lines are kept
            // as empty CR LF lines.
            if (c == '\r' && i + 1 < plain.size() && plain[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    // A last line without a break is still stored, but no empty line is added at the end.
    if (!line.isEmpty() && !flush())
        return std::nullopt;
    return out;
}

std::optional<IniFile> ReadBrandingFile(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot read the branding file \"%1\": %2")
                         .arg(path, f.errorString());
        return std::nullopt;
    }
    const QByteArray raw = f.readAll();
    QStringList lines;
    QByteArray line;
    auto flush = [&] {
        lines << QString::fromUtf8(DecodeBrandingLine(line));
        line.clear();
    };
    for (int i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\0')
            break;
        // Separators are tested on the stored bytes, before decoding; this is why
        // EncodeBrandingText refuses bytes whose complement is a separator.
        if (c == '\r' || c == '\n') {
            flush();
            if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.isEmpty())
        flush();
    return IniFile::fromLines(lines);
}

bool ReadBrandingSwitch(const QString& value) {
    // The comparison is exact and case-sensitive, so "true" or "yes" leave a switch off.
    return value == QLatin1String("True") || value == QLatin1String("Yes");
}

TBranding ParseBranding(const IniFile& ini) {
    TBranding b;
    const QString s = QString::fromLatin1(kBrandingSection);
    auto text = [&](const char* key) { return ini.readString(s, QString::fromLatin1(key)); };
    auto sw = [&](const char* key) { return ReadBrandingSwitch(text(key)); };
    // A missing or non-integer key adds a message and yields 0, e.g. Skin=abc gives skin 0 and one
    // configuration error.
    auto integer = [&](const char* key) -> qint64 {
        const auto v = ini.value(s, QString::fromLatin1(key));
        const auto parsed = v ? IniFile::parseInteger(*v) : std::nullopt;
        if (!parsed) {
            b.configurationErrors << QStringLiteral("'%1' is not a valid integer value (key %2)")
                                         .arg(v.value_or(QString()), QString::fromLatin1(key));
            return 0;
        }
        return *parsed;
    };

    b.name = text("Name");
    b.version = text("Version");
    b.copyright = text("Copyright");
    b.download = sw("Download");
    b.merge = sw("Merge");
    // The value is narrowed to 32 bits; layout() then keeps only 0 to 3.
    b.skin = static_cast<qint32>(integer("Skin"));
    b.resFolder = text("ResFolder");
    b.helpContentLink = text("HelpContectLink");
    b.helpHowTosTutorialVideosLink = text("HelpHowTosTutorialVideosLink");
    b.helpHomePageLink = text("HelpHomePageLink");
    b.helpMoreFreeToolsLink = text("HelpMoreFreeToolsLink");
    b.helpCheckForUpdatesLink = text("HelpCheckForUpdatesLink");
    b.helpSupportLink = text("HelpSupportLink");
    b.promotionBase = text("PromotionBase");
    // The arrays are sized from the key arrays, so index i of each switch array matches key i.
    for (size_t i = 0; i < kVideoFormatKeys.size(); ++i)
        b.videoFormats[i] = sw(kVideoFormatKeys[i]);
    for (size_t i = 0; i < kDeviceFormatKeys.size(); ++i)
        b.deviceFormats[i] = sw(kDeviceFormatKeys[i]);
    for (size_t i = 0; i < kAudioFormatKeys.size(); ++i)
        b.audioFormats[i] = sw(kAudioFormatKeys[i]);
    b.defaultVideo = integer("DefaultVideo");
    b.defaultDevice = integer("DefaultDevice");
    b.defaultAudio = integer("DefaultAudio");
    b.defaultClass = integer("DefaultClass");
    return b;
}

TBranding& Branding() {
    static TBranding record;
    return record;
}

QString& ApplicationTitle() {
    static QString title;
    return title;
}

} // namespace quillet
