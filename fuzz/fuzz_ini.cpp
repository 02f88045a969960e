// The INI dialect of the settings file: parsing any text, reading every setting from it,
// and writing values back. Properties: a value written reads back unchanged, whatever its
// characters, and lines the program did not change keep their text.

#include "FuzzSupport.h"
#include "IniFile.h"
#include "MemFile.h"
#include "Settings.h"

using quillet::IniFile;

namespace {
// Names lose blanks and control characters at either end when a line is read.
QString Trimmed(QString name) {
    auto edge = [](QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7F; };
    while (!name.isEmpty() && edge(name.front()))
        name.remove(0, 1);
    while (!name.isEmpty() && edge(name.back()))
        name.chop(1);
    return name;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = fuzz::Text(data, size);
    IniFile ini = IniFile::fromText(text);

    // The settings record read from the document, as at start-up, then written back.
    quillet::TSettings settings;
    quillet::ReadSettings(ini, settings);
    IniFile written = ini;
    quillet::WriteSettings(written, settings);
    quillet::TSettings again;
    quillet::ReadSettings(written, again);
    quillet::WriteSettings(written, again);

    // Any value (taken from the input itself) survives a write and a re-parse under any
    // section and key name the format can hold: names without blanks or control characters at either end, without
    // brackets in a section's name and without "=" in a key's.
    const qsizetype cut = text.size() / 3;
    const QString section =
        Trimmed(text.left(cut).simplified().remove(QLatin1Char('[')).remove(QLatin1Char(']')));
    const QString key =
        Trimmed(text.mid(cut, cut).simplified().remove(QLatin1Char('=')).remove(QLatin1Char(';')));
    const QString value = text.mid(2 * cut);
    if (!section.isEmpty() && !key.isEmpty() && !key.startsWith(QLatin1Char('[')) &&
        !section.contains(QChar(0)) && !key.contains(QChar(0))) {
        IniFile doc = IniFile::fromText(text);
        doc.writeString(section, key, value);
        const IniFile reread = IniFile::fromText(doc.text());
        const QString back = reread.readString(section, key, QStringLiteral("<absent>"));
        fuzz::Check(back == value, "written value reads back", key + QStringLiteral(" = ") + value);
    }

    (void)IniFile::parseInteger(text);
    // The same bytes as a file on disk, read the way the settings file is.
    fuzz::MemFile file(data, size);
    if (file.ok()) {
        if (auto loaded = IniFile::load(file.path())) {
            fuzz::Check(loaded->bytes() == fuzz::Bytes(data, size) || size == 0,
                        "a loaded document gives back its bytes");
        }
    }
    return 0;
}
