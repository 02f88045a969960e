#pragma once

#include "IniFile.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace quillet {

inline constexpr const char* kSettingsFileName = "~system2.dat";
inline constexpr const char* kSettingsSection = "System";

// The user's choices, kept for the run and written back when the main window closes.
// Field defaults are the constants of the settings table; folders and the output
// choice are filled from the documents folder and the branding file before loading.
struct TSettings {
    QString lastOpenDir;
    QString outputFileDir;
    QString outputURLDir;
    std::uint8_t outputFormatClass = 0;
    std::uint8_t outputAudioFormat = 0;
    std::uint8_t outputVideoFormat = 0;
    std::uint8_t outputDeviceFormat = 0;
    // Preset indices; the record keeps AAC before M4A, the file writes M4A first.
    qint32 outputWAVPreset = 3;
    qint32 outputMP3Preset = 2;
    qint32 outputWMAPreset = 1;
    qint32 outputOGGPreset = 3;
    qint32 outputAACPreset = 3;
    qint32 outputM4APreset = 0;
    qint32 outputFLACPreset = 5;
    qint32 outputMP2Preset = 0;
    qint32 outputAVIPreset = 3;
    qint32 outputMP4Preset = 3;
    qint32 outputFLVPreset = 1;
    qint32 outputSWFPreset = 1;
    qint32 outputMPEGPreset = 5;
    qint32 outputRMPreset = 1;
    qint32 outputWMVPreset = 16;
    qint32 outputMOVPreset = 7;
    qint32 output3GPPreset = 2;
    qint32 outputiPodPreset = 5;
    qint32 outputiPhonePreset = 1;
    qint32 outputAppleTVPreset = 1;
    qint32 outputPSPPreset = 1;
    qint32 outputBlackBerryPreset = 1;
    qint32 outputMobilePhonePreset = 1;
    qint32 outputiPadPreset = 0;
    qint32 outputAndroidPreset = 0;
    qint32 outputMKVPreset = 2;
    qint32 outputWebMPreset = 1;
    qint32 outputOpusPreset = 2;
    bool playASoundWhenFinished = false;
    bool shutDownWhenFinished = false;
    bool preferYouTubeQuality = true;
    // Quality indices 0..7 in order of preference.
    std::array<std::uint8_t, 8> preferYouTube = {1, 2, 3, 0, 4, 5, 6, 7};
    // Files converted at the same time: 0 for automatic (one per core), else 1 up to the
    // number of cores.
    qint32 simultaneousConversions = 0;
    // Segments of a playlist download fetched at once, 1 to kMaxPlaylistConnections (the
    // download page's control, quillet-cli download --connections).
    qint32 playlistConnections = 4;
    // Loudness normalisation of the outputs' sound (EBU R128): the programme loudness in LUFS
    // (kLoudnessLowest up to kLoudnessHighest), 0 for none. The window's "Normalise loudness"
    // keeps kWindowLoudness or 0 in the file; quillet-cli convert --loudness sets it for one run.
    qint32 loudnessTarget = 0;
};

// The programme loudnesses a run can normalise to, and the one the window offers.
inline constexpr qint32 kLoudnessLowest = -50;
inline constexpr qint32 kLoudnessHighest = -5;
inline constexpr qint32 kWindowLoudness = -16;

// The number of files a per-file run converts at once for the setting's value (0: one per
// core; other values are kept within 1 and the number of cores).
int SimultaneousConversions(qint32 setting);

inline constexpr qint32 kMaxPlaylistConnections = 16;

// The segments a playlist download fetches at once for the setting's value, which a settings
// file may hold out of range: kept within 1 and kMaxPlaylistConnections.
int PlaylistConnections(qint32 setting);

// The keys of section "System" in the order they are written.
const QStringList& SettingsKeys();

// Fills the record from an INI document; fields whose key is absent or not an
// integer keep their current value. Byte fields keep the low 8 bits. A loudness outside
// kLoudnessLowest..kLoudnessHighest reads as none.
void ReadSettings(const IniFile& ini, TSettings& s);
// Writes every key of section "System" into the document in order.
void WriteSettings(IniFile& ini, const TSettings& s);

// Fills the record from the settings file. Returns whether the file existed; when it
// did not, it is created with every key at the record's current value. When the file
// cannot be created or read, *error says why (naming the file) and the record keeps
// its values.
bool LoadSettings(const QString& path, TSettings& s, QString* error = nullptr);
// The settings file as a document to change: its contents, or an empty document while the
// file does not exist yet; none (with *error naming the file) when it cannot be read.
std::optional<IniFile> LoadSettingsDocument(const QString& path, QString* error = nullptr);
// Writes every key of "System" into the settings file, keeping other keys and sections.
bool SaveSettings(const QString& path, const TSettings& s, QString* error = nullptr);

// The process-wide settings record.
TSettings& Settings();

} // namespace quillet
