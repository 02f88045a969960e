#pragma once
// Small helpers shared by the fuzz targets: turning the fuzzer's bytes into the texts the
// program's parsers take, and a check that aborts (so libFuzzer keeps the input) when a
// property the parsers promise does not hold.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline QByteArray Bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The bytes as UTF-8 text (invalid sequences become replacement characters, as they do
// when the program reads a file or a page).
inline QString Text(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

[[noreturn]] inline void Fail(const char* what, const QString& detail = QString()) {
    std::fprintf(stderr, "property violated: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

inline void Check(bool holds, const char* what, const QString& detail = QString()) {
    if (!holds)
        Fail(what, detail);
}

} // namespace fuzz
