/*
 * Turns an FFmpeg error code into the reason text the engine shows. It tries three sources in
 * order. First comes a fixed table of FFmpeg's own codes and a few negated errno values, so their
 * joined texts win over the C library's. Next, for any other small negative code, comes the C
 * library's message. Last comes a generic numbered text.
 */
#include "FFErrors.h"

#include "FFHeaders.h"

#include <cerrno>
#include <cstring>

QString FFErrorText(int code) {
    struct TKnown {
        int Code;
        const char* Text;
    };
    static const TKnown kKnown[] = {
        {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
        {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
        {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
        {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
        {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
        {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
        {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg"},
        {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
        {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
        // Older FFmpeg generations reported damaged input as EINVAL; both read the same.
        {AVERROR_INVALIDDATA, "Invalid argument / Invalid data found when processing input"},
        {AVERROR(EINVAL), "Invalid argument / Invalid data found when processing input"},
        {AVERROR(EAGAIN), "Resource temporarily unavailable / Try again"},
        {AVERROR(ENOMEM), "Not enough space / Out of memory"},
        {AVERROR_EOF, "End of file"},
        {AVERROR_EXIT, "Immediate exit requested"},
    };
    for (const TKnown& k : kKnown) {
        if (k.Code == code)
            return QString::fromLatin1(k.Text);
    }
    // Negated errno values are small; FFmpeg's tag codes are far below.
    if (code < 0 && code > -4096) {
        char buffer[256];
        // The result is taken as a pointer, so this is the GNU form, which may return a static
        // string instead of filling buffer.
        const char* text = ::strerror_r(-code, buffer, sizeof buffer);
        // A text beginning "Unknown error" means the C library has no message for the number, so
        // the generic text is used instead.
        if (text && std::strncmp(text, "Unknown error", 13) != 0)
            return QString::fromLocal8Bit(text);
    }
    // For example, -5000 misses the table and lies outside the errno range, giving "Error number
    // -5000 occurred".
    return QStringLiteral("Error number %1 occurred").arg(code);
}
