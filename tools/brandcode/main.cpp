// Codes a plain branding INI text into the stored branding file form.
//   quillet-brandcode INPUT.ini OUTPUT
#include "Branding.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT.ini OUTPUT\n", argv[0]);
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    // An empty result means some byte of the text cannot be stored in the coded form.
    const auto coded = quillet::EncodeBrandingText(in.readAll());
    if (!coded) {
        std::fprintf(stderr, "%s: a line holds a byte that cannot be stored (0xF2, 0xF5, 0xFF)\n",
                     argv[1]);
        return 1;
    }
    // QSaveFile writes to a temporary file and replaces OUTPUT only on commit, so a short write or
    // failed commit leaves any existing OUTPUT untouched.
    QSaveFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly) || out.write(*coded) != coded->size() || !out.commit()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
