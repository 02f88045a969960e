#pragma once

#include <QString>

// The reason text for an FFmpeg error code, as the engine shows it after a file name and ": ".
// FFmpeg's own "not found" codes have fixed texts, negated C library error numbers give the C
// library's text (three of them in a joined form), anything else "Error number %d occurred".
QString FFErrorText(int code);
