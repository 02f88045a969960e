#pragma once

// The quality preference: the table of the eight quality formats, the labels that describe a
// choice, the extension of each format, and the order in which the streams of a video are
// tried.
//
// A quality index (0 to 7) names one of the formats 6, 18, 35, 22, 13, 17, 34, 37. A position
// is what a link is downloading: 0 the default stream (format 5), 1 to 8 the stream of
// order[position] (order[1] is the first entry of the user's order).

#include <QString>
#include <array>
#include <cstdint>

namespace quillet {

using TQualityOrder = std::array<std::uint8_t, 8>;

inline constexpr int kDefaultFormat = 5;
inline constexpr TQualityOrder kDefaultQualityOrder = {1, 2, 3, 0, 4, 5, 6, 7};
inline constexpr TQualityOrder kBestAvailableOrder = {7, 3, 2, 1, 0, 6, 4, 5};

struct TQualityFormat {
    int Format;        // the site's format number (itag)
    const char* Short; // "[HQ18]"
    const char* Description;
    const char* Extension;
    const char* Container; // the dialog's Format column
    const char* Video;
    const char* Audio;
};

// Indexed by quality index.
extern const std::array<TQualityFormat, 8> kQualityFormats;
extern const char* const kDefaultDescription;

// Format number of a quality index; 0 outside 0 to 7.
int FormatOfIndex(int index);
// Quality index of a short label; 0 for any other text (as "[HQ6]" is index 0).
int IndexOfShortLabel(const QString& label);

QString ShortLabel(int index);
// position 0: the default description; 1 to 8: ShortLabel(order[position]); otherwise "".
QString PositionLabel(const TQualityOrder& order, int position);
QString Describe(const QString& text);
// The default description when prefer is false, else "Prefer: [HQ18] > ... ".
QString PreferenceSummary(bool prefer, const TQualityOrder& order);
QString FormatExtension(int index);
QString PositionExtension(const TQualityOrder& order, int position);

// Entries outside 0 to 7 can only come from an edited settings file: such an order is
// replaced, as a whole, by the default order. Returns whether it was replaced.
bool NormalizeQualityOrder(TQualityOrder& order);

// The stream URL table: one slot per known format number, in the fixed order 5, 6, 18, 35,
// 22, 13, 17, 34, 37.
class TStreamUrlTable {
public:
    static constexpr std::array<int, 9> kFormats = {5, 6, 18, 35, 22, 13, 17, 34, 37};

    void Clear() { slots_.fill(QString()); }
    // Whether the format number has a slot.
    static bool Known(int format);
    // Sets the slot of a known format; false (and nothing changes) for any other number.
    bool Set(int format, const QString& url);
    QString Get(int format) const;
    // The slot of a quality index's format; empty outside 0 to 7.
    QString StreamUrlFor(int index) const;
    bool IsEmpty() const;

private:
    static int SlotOf(int format);
    std::array<QString, 9> slots_;
};

} // namespace quillet
