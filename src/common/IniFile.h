#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quillet {

// An INI document with the rules both of our configuration files share:
//  - each line is trimmed of surrounding blanks and control characters;
//  - empty lines and lines starting with ";" are comments;
//  - "[name]" opens a section; lines before the first section are ignored;
//  - the first "=" splits key and value (a line without "=" is a key with no value),
//    blanks around both are dropped;
//  - section and key names compare without regard to case, and when a name occurs
//    twice the first occurrence wins.
// Writing changes a key in place (or adds it at the end of its section, or adds the
// section at the end of the document) and keeps every other line as it was, so keys
// the program does not know survive a save. A document read from a file keeps each line's
// bytes and line end: what the program does not change is written back byte for byte,
// NUL bytes, text that is not UTF-8 and long lines included.
//
// Values that a plain line cannot hold (line breaks and other control characters, blanks at
// either end) are written escaped: "%%" followed by the text with "%" and each such
// character as "%" and two hexadecimal digits. Reading decodes a value that starts with "%%";
// every other value reads as it is written, as it always has.
class IniFile {
public:
    IniFile() = default;

    // Parses text already split into lines.
    static IniFile fromLines(const QStringList& lines);
    // Splits on CR LF, CR or LF; a NUL character ends the text.
    static IniFile fromText(const QString& text);

    // Reads a file (its text as UTF-8 for the parsing). Returns std::nullopt when the file
    // cannot be opened or is not a regular file (a pipe or a device is never read: it could
    // block for ever).
    static std::optional<IniFile> load(const QString& path, QString* error = nullptr);
    // Writes the document through the shared file writer, atomically replacing the file (or,
    // for a link, the file it leads to); lines the program added end with LF.
    bool save(const QString& path, QString* error = nullptr) const;

    bool hasSection(const QString& section) const;
    bool hasKey(const QString& section, const QString& key) const;
    std::optional<QString> value(const QString& section, const QString& key) const;
    QString readString(const QString& section, const QString& key,
                       const QString& fallback = QString()) const;
    // Decimal, or hexadecimal with a "0x", "0X" or "$" prefix; anything else (and an
    // absent key) gives the fallback.
    qint64 readInteger(const QString& section, const QString& key, qint64 fallback) const;
    // An integer, non-zero meaning true; text that is not an integer gives the fallback.
    bool readBool(const QString& section, const QString& key, bool fallback) const;

    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, qint64 value);
    void writeBool(const QString& section, const QString& key, bool value);

    // Keys of a section in file order (first occurrences only).
    QStringList keys(const QString& section) const;
    QStringList lines() const { return m_lines; }
    QString text() const;
    // The document as the file holds it: kept lines as they were read.
    QByteArray bytes() const;

    // The integer rule on its own, for values that come from elsewhere.
    static std::optional<qint64> parseInteger(const QString& text);
    // The value coding of a line (see above).
    static QString encodeValue(const QString& value);
    static QString decodeValue(const QString& stored);

private:
    struct Location {
        int sectionLine = -1; // index of the "[section]" line
        int keyLine = -1;     // index of the "key=value" line, -1 when absent
        int lastLine = -1;    // last non-blank line belonging to the section
    };
    Location locate(const QString& section, const QString& key) const;
    static QString trimmed(const QString& line);
    static bool parseSection(const QString& line, QString* name);
    static void splitKeyValue(const QString& line, QString* key, QString* value);

    // What a line is, worked out once when the line is read or written, so that looking a
    // key up compares names and does not trim and split every line again.
    struct LineInfo {
        enum class Kind : quint8 { Other, Section, Entry }; // Other: blank or comment
        Kind kind = Kind::Other;
        QString name; // the section's or the key's name, trimmed
    };
    static LineInfo classify(const QString& line);

    void setLine(int index, const QString& line);
    void insertLine(int index, const QString& line);

    QStringList m_lines;    // the document as lines, untrimmed, as read
    QList<LineInfo> m_info; // per line, kept in step with m_lines
    // Per line: the bytes read (null for a line the program wrote) and its line end.
    QList<QByteArray> m_raw;
    QList<QByteArray> m_ends;
};

} // namespace quillet
