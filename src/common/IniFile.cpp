/*
 * Reads, edits and writes INI text while keeping four per-line lists in step: the decoded line,
 * its classification, the bytes read and the line end. load splits the file's bytes so that each
 * line keeps its own terminator. Lookups go through locate, which scans the classified lines and
 * never re-parses them. writeString changes lines through setLine or insertLine, and both clear
 * the line's raw bytes, so bytes() re-encodes only the lines that changed before save passes the
 * result to TUserFile::ReplaceWhole.
 */
#include "IniFile.h"

#include "UserFile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {
bool isBlankOrControl(QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7F; }
} // namespace

// QString::trimmed removes only whitespace, so this one is used instead: it also strips every C0
// control and DEL, so "\x01key=v\x7F" becomes "key=v".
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
    // The size check stops a lone "[" from counting as a header, while "[]" gives an empty name
    // and "[ Main ]" gives "Main".
    if (t.size() >= 2 && t.startsWith(u'[') && t.endsWith(u']')) {
        *name = trimmed(t.mid(1, t.size() - 2));
        return true;
    }
    return false;
}

void IniFile::splitKeyValue(const QString& line, QString* key, QString* value) {
    const QString t = trimmed(line);
    // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c".
    const int eq = t.indexOf(u'=');
    if (eq < 0) {
        *key = t;
        value->clear();
        return;
    }
    *key = trimmed(t.left(eq));
    *value = trimmed(t.mid(eq + 1));
}

IniFile::LineInfo IniFile::classify(const QString& line) {
    LineInfo info;
    const QString t = trimmed(line);
    // The comment test runs after trimming, so "  ; x" is a comment, and "=v" is an entry whose
    // name is empty.
    if (t.isEmpty() || t.startsWith(u';'))
        return info;
    if (parseSection(t, &info.name)) {
        info.kind = LineInfo::Kind::Section;
    } else {
        QString value;
        splitKeyValue(t, &info.name, &value);
        info.kind = LineInfo::Kind::Entry;
    }
    return info;
}

// Lines that were never read from bytes get null raw bytes and an LF end, so bytes() writes them
// as UTF-8 with LF.
IniFile IniFile::fromLines(const QStringList& lines) {
    IniFile ini;
    ini.m_lines = lines;
    ini.m_raw.reserve(lines.size());
    ini.m_ends.reserve(lines.size());
    ini.m_info.reserve(lines.size());
    for (const QString& line : lines) {
        ini.m_raw << QByteArray();
        ini.m_ends << QByteArray("\n");
        ini.m_info << classify(line);
    }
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
            // CR LF counts as a single break; a lone CR or LF each ends a line.
            if (c == u'\r' && i + 1 < body.size() && body[i + 1] == u'\n')
                ++i;
        } else {
            current += c;
        }
    }
    // A final terminator adds no empty line, so "a\n" gives ["a"] while "a\n\n" gives ["a", ""].
    if (!current.isEmpty())
        lines << current;
    return fromLines(lines);
}

std::optional<IniFile> IniFile::load(const QString& path, QString* error) {
    auto fail = [&](int err) -> std::optional<IniFile> {
        if (error)
            *error = QStringLiteral("Cannot open file \"%1\": %2")
                         .arg(path, err ? TUserFile::ErrorText(err)
                                        : QStringLiteral("not a regular file"));
        return std::nullopt;
    };
    // Non-blocking, so that opening a pipe cannot wait for a writer; checked before reading.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // An error code of 0 makes fail report "not a regular file" instead of a system error
        // text.
        const int err = S_ISREG(st.st_mode) ? errno : 0;
        ::close(fd);
        return fail(err);
    }
    QByteArray data;
    char buffer[65536];
    // A read interrupted by a signal (EINTR) is retried, and a read of 0 ends the file.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            return fail(err);
        }
    }
    ::close(fd);

    IniFile ini;
    // The split works on bytes, not decoded text, so each line's exact terminator is kept and a
    // NUL byte does not end the text as it does in fromText: "a\r\nb" gives raw "a" with end
    // "\r\n", then raw "b" with end "".
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = start;
        while (end < data.size() && data[end] != '\n' && data[end] != '\r')
            ++end;
        qsizetype next = end;
        if (next < data.size())
            next +=
                (data[next] == '\r' && next + 1 < data.size() && data[next + 1] == '\n') ? 2 : 1;
        const QByteArray raw = data.mid(start, end - start);
        ini.m_lines << QString::fromUtf8(raw);
        ini.m_info << classify(ini.m_lines.last());
        // An empty line read from the file must not be null here, since null raw bytes mark a line
        // the program wrote.
        ini.m_raw << (raw.isNull() ? QByteArray("") : raw);
        ini.m_ends << data.mid(end, next - end);
        start = next;
    }
    return ini;
}

// Every line here ends with LF, whatever end it was read with, and the raw bytes are ignored.
QString IniFile::text() const {
    QString out;
    for (const QString& l : m_lines) {
        out += l;
        out += u'\n';
    }
    return out;
}

QByteArray IniFile::bytes() const {
    QByteArray out;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        out += m_raw[i].isNull() ? m_lines[i].toUtf8() : m_raw[i];
        // A last line read without a line end gets one only when lines follow it.
        out += m_ends[i].isEmpty() && i + 1 < m_lines.size() ? QByteArray("\n") : m_ends[i];
    }
    return out;
}

bool IniFile::save(const QString& path, QString* error) const {
    QString reason;
    if (TUserFile::ReplaceWhole(path, bytes(), &reason))
        return true;
    if (error)
        *error = QStringLiteral("Cannot write file \"%1\": %2").arg(path, reason);
    return false;
}

// The line's raw bytes are dropped so it is written as UTF-8, but its original end is kept; only a
// last line read without an end gets LF.
void IniFile::setLine(int index, const QString& line) {
    m_lines[index] = line;
    m_info[index] = classify(line);
    m_raw[index] = QByteArray();
    if (m_ends[index].isEmpty())
        m_ends[index] = "\n";
}

void IniFile::insertLine(int index, const QString& line) {
    m_lines.insert(index, line);
    m_info.insert(index, classify(line));
    m_raw.insert(index, QByteArray());
    m_ends.insert(index, QByteArray("\n"));
}

QString IniFile::encodeValue(const QString& value) {
    auto special = [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; };
    // Escaping is needed when the value would otherwise be taken for an escaped one (it starts
    // with "%%"), or when it holds a control character or has a blank at either end; "50%" is
    // stored as it is.
    bool needed = value.startsWith(QLatin1String("%%"));
    for (QChar c : value)
        needed = needed || special(c);
    needed = needed || (!value.isEmpty() && (value.front() == u' ' || value.back() == u' '));
    if (!needed)
        return value;
    // Example: " a%" becomes "%%%20a%25"; blanks inside the value stay unescaped.
    QString out = QStringLiteral("%%");
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        const bool edgeBlank = c == u' ' && (i == 0 || i == value.size() - 1);
        if (c == u'%' || special(c) || edgeBlank)
            out += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

QString IniFile::decodeValue(const QString& stored) {
    if (!stored.startsWith(QLatin1String("%%")))
        return stored;
    QString out;
    // Decoding starts after the "%%" prefix. A "%" followed by two hex digits becomes that
    // character, so "%%%20a%25" reads as " a%"; any other "%" is copied as it is.
    for (qsizetype i = 2; i < stored.size(); ++i) {
        bool ok = false;
        const int code =
            stored[i] == u'%' && i + 2 < stored.size() ? stored.mid(i + 1, 2).toInt(&ok, 16) : -1;
        if (ok) {
            out += QChar(code);
            i += 2;
        } else {
            out += stored[i];
        }
    }
    return out;
}

// A single pass over the lines. lastLine moves only on the section's header and entry lines, so
// blank or comment lines that trail a section are left after a key inserted at lastLine + 1.
// Entries before the first header never match, and an empty key matches nothing, which lets
// callers locate just the section.
IniFile::Location IniFile::locate(const QString& section, const QString& key) const {
    Location loc;
    bool inSection = false;
    for (int i = 0; i < m_info.size(); ++i) {
        const LineInfo& info = m_info[i];
        if (info.kind == LineInfo::Kind::Other)
            continue;
        if (info.kind == LineInfo::Kind::Section) {
            // A later header ends the first occurrence of our section. Repeated headers of
            // the same name are not merged: the first one wins.
            if (inSection)
                break;
            if (info.name.compare(section, Qt::CaseInsensitive) == 0) {
                loc.sectionLine = i;
                loc.lastLine = i;
                inSection = true;
            }
            continue;
        }
        if (!inSection)
            continue;
        loc.lastLine = i;
        if (loc.keyLine < 0 && !key.isEmpty() && info.name.compare(key, Qt::CaseInsensitive) == 0)
            loc.keyLine = i;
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
    // LineInfo keeps only the name, so the stored line is split again to get the value.
    splitKeyValue(m_lines[loc.keyLine], &k, &v);
    return decodeValue(v);
}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& fallback) const {
    return value(section, key).value_or(fallback);
}

// The sign comes before the prefix: "-0x10" and "-$10" give -16, while "0x" alone, "1.5" and
// non-ASCII digits give nullopt.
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
    // A value beyond the qint64 range makes toLongLong fail, so the result is nullopt.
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
    // The fallback goes through as 1 or 0, so text that is not an integer still yields it; "2"
    // reads true and "0x0" reads false.
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    // The line uses the caller's spelling of the key, so rewriting a line also replaces the case
    // of the stored key.
    const QString line = key + u'=' + encodeValue(value);
    const Location loc = locate(section, key);
    if (loc.keyLine >= 0) {
        // A value that reads back unchanged keeps its line's bytes (text that is not UTF-8,
        // for one, would not survive a round through the decoded text).
        QString k, v;
        splitKeyValue(m_lines[loc.keyLine], &k, &v);
        if (m_raw[loc.keyLine].isNull() || decodeValue(v) != value)
            setLine(loc.keyLine, line);
    } else if (loc.sectionLine >= 0) {
        // Placed after the section's last header or entry line, ahead of any blank or comment
        // lines that follow it.
        insertLine(loc.lastLine + 1, line);
    } else {
        const int end = static_cast<int>(m_lines.size());
        // A new section goes at the end, set off by a blank line unless the last line is already
        // blank.
        if (end > 0 && !trimmed(m_lines.last()).isEmpty()) {
            insertLine(end, QString());
        }
        insertLine(static_cast<int>(m_lines.size()), u'[' + section + u']');
        insertLine(static_cast<int>(m_lines.size()), line);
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
    // Only the first section's range, which locate found, is scanned, and a key repeated with
    // other case is listed once in its first spelling.
    for (int i = loc.sectionLine + 1; i <= loc.lastLine; ++i) {
        if (m_info[i].kind != LineInfo::Kind::Entry)
            continue;
        const QString& k = m_info[i].name;
        bool seen = false;
        for (const QString& o : out)
            seen = seen || o.compare(k, Qt::CaseInsensitive) == 0;
        if (!seen)
            out << k;
    }
    return out;
}

} // namespace quillet
