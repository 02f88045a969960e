#pragma once

#include "IniFile.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

namespace quillet {

// The branding file lies beside the executable. It is INI text whose every byte is
// stored complemented (b XOR 0xFF), line by line; the CR and LF separators are not
// coded and a NUL byte ends the text.
inline constexpr const char* kBrandingFileName = "lamecore.dll";
inline constexpr const char* kBrandingSection = "SYSTEM";

QByteArray DecodeBrandingLine(const QByteArray& stored);
QByteArray EncodeBrandingLine(const QByteArray& plain);
// Codes a whole plain INI text (any line ends) into the stored form with CR LF ends.
// Returns std::nullopt when a plain line holds one of the bytes whose complement is a
// separator or NUL (0xF2, 0xF5, 0xFF): such a line cannot be stored.
std::optional<QByteArray> EncodeBrandingText(const QByteArray& plain);

// Reads and decodes the branding file. std::nullopt (with an error naming the file)
// when it cannot be read.
std::optional<IniFile> ReadBrandingFile(const QString& path, QString* error = nullptr);
// A switch is on only when its value is exactly "True" or "Yes".
bool ReadBrandingSwitch(const QString& value);

// The 25 format switches, in catalogue order inside each class.
// Formats added later come last, so that stored format indices keep their meaning; a branding
// file without their keys does not offer them.
inline constexpr std::array<const char*, 11> kVideoFormatKeys = {
    "AVI", "MP4", "FLV", "SWF", "MPEG", "RM", "WMV", "MOV", "3GP", "MKV", "WEBM"};
inline constexpr std::array<const char*, 8> kDeviceFormatKeys = {
    "IPOD", "IPHONE", "APPLETV", "PSP", "BLACKBERRY", "MOBILEPHONE", "IPAD", "ANDROID"};
inline constexpr std::array<const char*, 9> kAudioFormatKeys = {
    "WAV", "MP3", "WMA", "OGG", "AAC", "M4A", "FLAC", "MP2", "OPUS"};

// Everything the branding file says, read once at start-up.
struct TBranding {
    // The record kept for the run, in its documented order.
    QString version;
    QString copyright;
    bool download = false;
    bool merge = false;
    qint32 skin = 0;
    QString resFolder;
    QString helpContentLink;
    QString helpHowTosTutorialVideosLink;
    QString helpHomePageLink;
    QString helpMoreFreeToolsLink;
    QString helpCheckForUpdatesLink;
    QString helpSupportLink;
    // Address of the promotion server's "/ad/" folder; empty means no promotions.
    QString promotionBase;

    // Used once while the window is set up, not kept by the record proper.
    QString name;
    std::array<bool, kVideoFormatKeys.size()> videoFormats{};
    std::array<bool, kDeviceFormatKeys.size()> deviceFormats{};
    std::array<bool, kAudioFormatKeys.size()> audioFormats{};
    qint64 defaultVideo = 0;
    qint64 defaultDevice = 0;
    qint64 defaultAudio = 0;
    qint64 defaultClass = 0;

    // Integer keys that were missing or not integers, as texts for the user.
    QStringList configurationErrors;

    // Skin layout actually used: 0 to 3; any other value keeps layout 0.
    int layout() const { return skin >= 0 && skin <= 3 ? skin : 0; }
};

TBranding ParseBranding(const IniFile& ini);

// The process-wide branding record and application title.
TBranding& Branding();
QString& ApplicationTitle();

} // namespace quillet
