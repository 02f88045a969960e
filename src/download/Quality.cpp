/*
 * Keeps the fixed table of eight quality formats, indexed 0 to 7, with lookups from index or label
 * to format number, label and extension. Outside that range the lookups fall back to the default
 * description, ".flv" or 0. TStreamUrlTable keeps one URL per format number in nine slots. Each
 * slot is found by a linear search over kFormats.
 */
#include "Quality.h"

#include <QStringList>

namespace quillet {

// The entries follow quality index order, not format number: index 3 is format 22.
const std::array<TQualityFormat, 8> kQualityFormats = {{
    {6, "[HQ6]", "[HQ6] - (FLV, 480 x 360, Mono 44KHz MP3)", ".flv", "FLV", "480 x 360",
     "Mono 44KHz MP3"},
    {18, "[HQ18]", "[HQ18] - (MP4(H.264), 640 x 360, Stereo 44KHz AAC)", ".mp4", "MP4(H.264)",
     "640 x 360", "Stereo 44KHz AAC"},
    {35, "[HQ35]", "[HQ35] - (FLV, 854 x 480, Stereo 44KHz AAC)", ".flv", "FLV", "854 x 480",
     "Stereo 44KHz AAC"},
    {22, "[HQ22]", "[HQ22] - (MP4(H.264), 1280 x 720, Stereo 44KHz AAC)", ".mp4", "MP4(H.264)",
     "1280x720", "Stereo 44KHz AAC"},
    {13, "[HQ13]", "[HQ13] - (3GP, 176 x 144, Stereo 8KHz)", ".3gp", "3GP", "176x144",
     "Stereo 8KHz"},
    {17, "[HQ17]", "[HQ17] - (3GP, 176 x 144, Stereo 44KHz AAC)", ".3gp", "3GP", "176x144",
     "Stereo 44KHz AAC"},
    {34, "[HQ34]", "[HQ34] - (FLV, 640 x 360, Stereo 44KHz AAC)", ".flv", "FLV", "640 x 360",
     "Stereo 44KHz AAC"},
    {37, "[HQ37]", "[HQ37] - (MP4(H.264), 1920 x 1080, Stereo 44KHz AAC)", ".mp4", "MP4(H.264)",
     "1920x1080", "Stereo 44KHz AAC"},
}};

const char* const kDefaultDescription =
    "[Default Quality - HQ5 - (FLV, 400 x 240, Mono 44KHz MP3)]";

namespace {
bool InRange(int index) {
    return index >= 0 && index < 8;
}
} // namespace

int FormatOfIndex(int index) {
    return InRange(index) ? kQualityFormats[size_t(index)].Format : 0;
}

int IndexOfShortLabel(const QString& label) {
    for (int i = 0; i < 8; ++i) {
        // Only an exact match counts. Any other label gives 0, the same as "[HQ6]".
        if (label == QLatin1String(kQualityFormats[size_t(i)].Short))
            return i;
    }
    return 0;
}

QString ShortLabel(int index) {
    // An index out of range gives the default description, not an empty string.
    return QString::fromLatin1(InRange(index) ? kQualityFormats[size_t(index)].Short
                                              : kDefaultDescription);
}

QString PositionLabel(const TQualityOrder& order, int position) {
    if (position == 0)
        return QString::fromLatin1(kDefaultDescription);
    // Position p reads order[p - 1]. With the default order, position 1 reads order[0] = 1, which
    // gives "[HQ18]".
    if (position >= 1 && position <= 8)
        return ShortLabel(order[size_t(position - 1)]);
    return QString();
}

QString Describe(const QString& text) {
    // Only a short label matches; any other text, even a full description, gives the default
    // description.
    for (const TQualityFormat& f : kQualityFormats) {
        if (text == QLatin1String(f.Short))
            return QString::fromLatin1(f.Description);
    }
    return QString::fromLatin1(kDefaultDescription);
}

QString PreferenceSummary(bool prefer, const TQualityOrder& order) {
    if (!prefer)
        return QString::fromLatin1(kDefaultDescription);
    QStringList labels;
    // The default order yields "Prefer: [HQ18] > [HQ35] > [HQ22] > [HQ6] > [HQ13] > [HQ17] >
    // [HQ34] > [HQ37]".
    for (const std::uint8_t index : order)
        labels << ShortLabel(index);
    return QStringLiteral("Prefer: ") + labels.join(QStringLiteral(" > "));
}

QString FormatExtension(int index) {
    return QString::fromLatin1(InRange(index) ? kQualityFormats[size_t(index)].Extension : ".flv");
}

QString PositionExtension(const TQualityOrder& order, int position) {
    // Position 0 and positions outside 1 to 8 give ".flv".
    if (position >= 1 && position <= 8)
        return FormatExtension(order[size_t(position - 1)]);
    return QStringLiteral(".flv");
}

bool NormalizeQualityOrder(TQualityOrder& order) {
    for (const std::uint8_t index : order) {
        // One entry above 7 replaces the whole order. Duplicate entries are not looked at.
        if (index > 7) {
            order = kDefaultQualityOrder;
            return true;
        }
    }
    return false;
}

int TStreamUrlTable::SlotOf(int format) {
    // The slot is the position in kFormats: format 5 is slot 0, and format 37 is slot 8.
    for (size_t i = 0; i < kFormats.size(); ++i) {
        if (kFormats[i] == format)
            return int(i);
    }
    return -1;
}

bool TStreamUrlTable::Known(int format) {
    return SlotOf(format) >= 0;
}

bool TStreamUrlTable::Set(int format, const QString& url) {
    const int slot = SlotOf(format);
    if (slot < 0)
        return false;
    slots_[size_t(slot)] = url;
    return true;
}

QString TStreamUrlTable::Get(int format) const {
    const int slot = SlotOf(format);
    return slot < 0 ? QString() : slots_[size_t(slot)];
}

QString TStreamUrlTable::StreamUrlFor(int index) const {
    // The index maps to a format, and the format to a slot: index 0 gives format 6, which is slot
    // 1. Format 5 has no index, so its slot is read only through Get(5).
    return InRange(index) ? Get(FormatOfIndex(index)) : QString();
}

bool TStreamUrlTable::IsEmpty() const {
    for (const QString& s : slots_) {
        if (!s.isEmpty())
            return false;
    }
    return true;
}

} // namespace quillet
