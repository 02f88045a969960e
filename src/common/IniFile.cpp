#include "IniFile.h"

#include <QFile>
#include <QSaveFile>

namespace quillet {

namespace {
bool isBlankOrControl(QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7F; }
} // namespace

QString IniFile::trimmed(const QString& line) {
    int begin = 0;
    int end = line.size();
    while (begin < end && isBlankOrControl(line[begin]))
        ++begin;
    while (end > begin && isBlankOrControl(line[end - 1]))
        --end;
    return line.mid(begin, end - begin);
}

bool IniFile::parseSection(const QString& line, QString* name) {
    const QString t = trimmed(line);
    if (t.size() >= 2 && t.startsWith(u'[') && t.endsWith(u']')) {
        *name = trimmed(t.mid(1, t.size() - 2));
        return true;
    }
    return false;
}

void IniFile::splitKeyValue(const QString& line, QString* key, QString* value) {
    const QString t = trimmed(line);
    const int eq = t.indexOf(u'=');
    if (eq < 0) {
        *key = t;
        value->clear();
        return;
    }
    *key = trimmed(t.left(eq));
    *value = trimmed(t.mid(eq + 1));
}

IniFile IniFile::fromLines(const QStringList& lines) {
    IniFile ini;
    ini.m_lines = lines;
    return ini;
}

IniFile IniFile::fromText(const QString& text) {
    QString body = text;
    const int nul = body.indexOf(QChar(u'\0'));
    if (nul >= 0)
        body.truncate(nul);
    QStringList lines;
    QString current;
    for (int i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        if (c == u'\r' || c == u'\n') {
            lines << current;
            current.clear();
            if (c == u'\r' && i + 1 < body.size() && body[i + 1] == u'\n')
                ++i;
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        lines << current;
    return fromLines(lines);
}

std::optional<IniFile> IniFile::load(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot open file \"%1\": %2").arg(path, f.errorString());
        return std::nullopt;
    }
    return fromText(QString::fromUtf8(f.readAll()));
}

QString IniFile::text() const {
    QString out;
    for (const QString& l : m_lines) {
        out += l;
        out += u'\n';
    }
    return out;
}

bool IniFile::save(const QString& path, QString* error) const {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text().toUtf8()) < 0 || !f.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write file \"%1\": %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

IniFile::Location IniFile::locate(const QString& section, const QString& key) const {
    Location loc;
    bool inSection = false;
    bool sectionDone = false;
    for (int i = 0; i < m_lines.size(); ++i) {
        const QString t = trimmed(m_lines[i]);
        if (t.isEmpty() || t.startsWith(u';'))
            continue;
        QString name;
        if (parseSection(t, &name)) {
            if (inSection) {
                // A later header ends the first occurrence of our section. Repeated
                // headers of the same name are not merged: the first one wins.
                inSection = false;
                sectionDone = true;
            }
            if (!sectionDone && loc.sectionLine < 0 &&
                name.compare(section, Qt::CaseInsensitive) == 0) {
                loc.sectionLine = i;
                loc.lastLine = i;
                inSection = true;
            }
            continue;
        }
        if (!inSection)
            continue;
        loc.lastLine = i;
        if (loc.keyLine < 0 && !key.isEmpty()) {
            QString k, v;
            splitKeyValue(t, &k, &v);
            if (k.compare(key, Qt::CaseInsensitive) == 0)
                loc.keyLine = i;
        }
    }
    return loc;
}

bool IniFile::hasSection(const QString& section) const {
    return locate(section, QString()).sectionLine >= 0;
}

bool IniFile::hasKey(const QString& section, const QString& key) const {
    return locate(section, key).keyLine >= 0;
}

std::optional<QString> IniFile::value(const QString& section, const QString& key) const {
    const Location loc = locate(section, key);
    if (loc.keyLine < 0)
        return std::nullopt;
    QString k, v;
    splitKeyValue(m_lines[loc.keyLine], &k, &v);
    return v;
}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& fallback) const {
    return value(section, key).value_or(fallback);
}

std::optional<qint64> IniFile::parseInteger(const QString& text) {
    QString t = text;
    bool negative = false;
    if (t.startsWith(u'-') || t.startsWith(u'+')) {
        negative = t.startsWith(u'-');
        t = t.mid(1);
    }
    int base = 10;
    if (t.startsWith(QLatin1String("0x")) || t.startsWith(QLatin1String("0X"))) {
        base = 16;
        t = t.mid(2);
    } else if (t.startsWith(u'$')) {
        base = 16;
        t = t.mid(1);
    }
    if (t.isEmpty())
        return std::nullopt;
    for (QChar c : t) {
        const bool ok = base == 10 ? c.isDigit() && c.unicode() < 128
                                   : (c.isDigit() && c.unicode() < 128) ||
                                         (c.toLower() >= u'a' && c.toLower() <= u'f');
        if (!ok)
            return std::nullopt;
    }
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    return negative ? -v : v;
}

qint64 IniFile::readInteger(const QString& section, const QString& key, qint64 fallback) const {
    const auto v = value(section, key);
    if (!v)
        return fallback;
    return parseInteger(*v).value_or(fallback);
}

bool IniFile::readBool(const QString& section, const QString& key, bool fallback) const {
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    const QString line = key + u'=' + value;
    const Location loc = locate(section, key);
    if (loc.keyLine >= 0) {
        m_lines[loc.keyLine] = line;
    } else if (loc.sectionLine >= 0) {
        m_lines.insert(loc.lastLine + 1, line);
    } else {
        if (!m_lines.isEmpty() && !trimmed(m_lines.last()).isEmpty())
            m_lines << QString();
        m_lines << u'[' + section + u']' << line;
    }
}

void IniFile::writeInteger(const QString& section, const QString& key, qint64 value) {
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QStringList IniFile::keys(const QString& section) const {
    QStringList out;
    const Location loc = locate(section, QString());
    if (loc.sectionLine < 0)
        return out;
    for (int i = loc.sectionLine + 1; i <= loc.lastLine; ++i) {
        const QString t = trimmed(m_lines[i]);
        if (t.isEmpty() || t.startsWith(u';'))
            continue;
        QString k, v;
        splitKeyValue(t, &k, &v);
        bool seen = false;
        for (const QString& o : out)
            seen = seen || o.compare(k, Qt::CaseInsensitive) == 0;
        if (!seen)
            out << k;
    }
    return out;
}

} // namespace quillet
