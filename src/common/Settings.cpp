/*
 * Maps each setting of TSettings to an INI key through one fixed table, then walks that table to
 * read, write and list the keys, so the three agree on names and order. Each row says how the
 * value is coded and which member, or which slot of preferYouTube, holds it. LoadSettings and
 * SaveSettings wrap those walks with file access, and Settings() gives the one process-wide
 * record. The two clamp helpers turn stored counts into ones a run can use.
 */
#include "Settings.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace quillet {

namespace {

// Text, integer and flag values go through the matching IniFile calls; Byte values use the integer
// calls and keep only their low eight bits on reading.
enum class Kind { Text, Integer, Byte, Bool };

// One row of the settings table: key, coding and where the value lives.
struct Field {
    const char* key;
    Kind kind;
    // At most one of these member pointers is set, the one matching kind; quality-order rows set
    // none of them and use preferIndex instead.
    QString TSettings::*text = nullptr;
    qint32 TSettings::*integer = nullptr;
    std::uint8_t TSettings::*byte = nullptr;
    bool TSettings::*flag = nullptr;
    int preferIndex = -1; // for the quality order, index into preferYouTube
};

Field text(const char* k, QString TSettings::*m) { return {k, Kind::Text, m}; }
Field integer(const char* k, qint32 TSettings::*m) { return {k, Kind::Integer, nullptr, m}; }
Field byte(const char* k, std::uint8_t TSettings::*m) {
    return {k, Kind::Byte, nullptr, nullptr, m};
}
Field flag(const char* k, bool TSettings::*m) {
    return {k, Kind::Bool, nullptr, nullptr, nullptr, m};
}
// A Byte row with no member pointer: byteRef and byteValue send it to preferYouTube[i], so i must
// stay below that array's size.
Field prefer(const char* k, int i) { return {k, Kind::Byte, nullptr, nullptr, nullptr, nullptr, i}; }

// The rows' order is the order WriteSettings writes keys and SettingsKeys lists them; a row added
// here is read, written and listed with no other change.
const std::array<Field, 49>& fields() {
    static const std::array<Field, 49> table = {
        text("LastOpenDir", &TSettings::lastOpenDir),
        text("OutputFileDir", &TSettings::outputFileDir),
        text("OutputURLDir", &TSettings::outputURLDir),
        byte("OutputFormatClass", &TSettings::outputFormatClass),
        byte("OutputAudioFormat", &TSettings::outputAudioFormat),
        byte("OutputVideoFormat", &TSettings::outputVideoFormat),
        byte("OutputDeviceFormat", &TSettings::outputDeviceFormat),
        integer("OutputWAVPreset", &TSettings::outputWAVPreset),
        integer("OutputMP3Preset", &TSettings::outputMP3Preset),
        integer("OutputWMAPreset", &TSettings::outputWMAPreset),
        integer("OutputOGGPreset", &TSettings::outputOGGPreset),
        integer("OutputM4APreset", &TSettings::outputM4APreset),
        integer("OutputAACPreset", &TSettings::outputAACPreset),
        integer("OutputFLACPreset", &TSettings::outputFLACPreset),
        integer("OutputMP2Preset", &TSettings::outputMP2Preset),
        integer("OutputAVIPreset", &TSettings::outputAVIPreset),
        integer("OutputMP4Preset", &TSettings::outputMP4Preset),
        integer("OutputFLVPreset", &TSettings::outputFLVPreset),
        integer("OutputSWFPreset", &TSettings::outputSWFPreset),
        integer("OutputMPEGPreset", &TSettings::outputMPEGPreset),
        integer("OutputRMPreset", &TSettings::outputRMPreset),
        integer("OutputWMVPreset", &TSettings::outputWMVPreset),
        integer("OutputMOVPreset", &TSettings::outputMOVPreset),
        integer("Output3GPPreset", &TSettings::output3GPPreset),
        integer("OutputiPodPreset", &TSettings::outputiPodPreset),
        integer("OutputiPhonePreset", &TSettings::outputiPhonePreset),
        integer("OutputAppleTVPreset", &TSettings::outputAppleTVPreset),
        integer("OutputPSPPreset", &TSettings::outputPSPPreset),
        integer("OutputBlackBerryPreset", &TSettings::outputBlackBerryPreset),
        integer("OutputMobilePhonePreset", &TSettings::outputMobilePhonePreset),
        integer("OutputiPadPreset", &TSettings::outputiPadPreset),
        integer("OutputAndroidPreset", &TSettings::outputAndroidPreset),
        flag("PlayASoundWhenFinished", &TSettings::playASoundWhenFinished),
        flag("ShutDownWhenFinished", &TSettings::shutDownWhenFinished),
        flag("PreferYouTubeQuality", &TSettings::preferYouTubeQuality),
        prefer("PreferYouTube1", 0),
        prefer("PreferYouTube2", 1),
        prefer("PreferYouTube3", 2),
        prefer("PreferYouTube4", 3),
        prefer("PreferYouTube5", 4),
        prefer("PreferYouTube6", 5),
        prefer("PreferYouTube7", 6),
        // The eighth position has always been stored under this key.
        prefer("PreferYouTube18", 7),
        // Formats added later; written before the last key, which older files end with.
        integer("OutputMKVPreset", &TSettings::outputMKVPreset),
        integer("OutputWebMPreset", &TSettings::outputWebMPreset),
        integer("OutputOpusPreset", &TSettings::outputOpusPreset),
        integer("PlaylistConnections", &TSettings::playlistConnections),
        integer("LoudnessTarget", &TSettings::loudnessTarget),
        integer("SimultaneousConversions", &TSettings::simultaneousConversions),
    };
    return table;
}

// The writable slot for ReadSettings; byteValue below is its read-only twin for WriteSettings, and
// both must pick the same slot.
std::uint8_t& byteRef(TSettings& s, const Field& f) {
    return f.preferIndex >= 0 ? s.preferYouTube[static_cast<size_t>(f.preferIndex)] : s.*f.byte;
}
std::uint8_t byteValue(const TSettings& s, const Field& f) {
    return f.preferIndex >= 0 ? s.preferYouTube[static_cast<size_t>(f.preferIndex)] : s.*f.byte;
}

} // namespace

// A setting of zero or less means one per core; a larger one is capped at the core count, so on 4
// cores a setting of 8 gives 4 and 0 gives 4. The max keeps the core count at least 1.
int SimultaneousConversions(qint32 setting) {
    const int cores = std::max(1, QThread::idealThreadCount());
    if (setting <= 0)
        return cores;
    return std::min(setting, cores);
}

// A stored count outside 1..kMaxPlaylistConnections is pulled to the nearer end, so 0 or a
// negative value gives 1.
int PlaylistConnections(qint32 setting) {
    return std::clamp<int>(setting, 1, kMaxPlaylistConnections);
}

const QStringList& SettingsKeys() {
    // Built once from the table, in its order, on the first call.
    static const QStringList keys = [] {
        QStringList k;
        for (const Field& f : fields())
            k << QString::fromLatin1(f.key);
        return k;
    }();
    return keys;
}

void ReadSettings(const IniFile& ini, TSettings& s) {
    const QString sec = QString::fromLatin1(kSettingsSection);
    for (const Field& f : fields()) {
        const QString key = QString::fromLatin1(f.key);
        switch (f.kind) {
        case Kind::Text:
            // Each read passes the field's current value as the default, so a key absent from the
            // file leaves that value in place.
            s.*f.text = ini.readString(sec, key, s.*f.text);
            break;
        case Kind::Integer:
            s.*f.integer = static_cast<qint32>(ini.readInteger(sec, key, s.*f.integer));
            break;
        case Kind::Byte: {
            std::uint8_t& ref = byteRef(s, f);
            // Only the low byte of the stored integer is kept: 300 reads back as 44 (300 − 256).
            ref = static_cast<std::uint8_t>(ini.readInteger(sec, key, ref) & 0xFF);
            break;
        }
        case Kind::Bool:
            s.*f.flag = ini.readBool(sec, key, s.*f.flag);
            break;
        }
    }
    // An edited file's loudness that no run could use turns normalisation off rather than
    // failing every conversion.
    if (s.loudnessTarget < kLoudnessLowest || s.loudnessTarget > kLoudnessHighest)
        s.loudnessTarget = 0;
}

// Every row is written on each call, whether or not its value changed.
void WriteSettings(IniFile& ini, const TSettings& s) {
    const QString sec = QString::fromLatin1(kSettingsSection);
    for (const Field& f : fields()) {
        const QString key = QString::fromLatin1(f.key);
        switch (f.kind) {
        case Kind::Text:
            ini.writeString(sec, key, s.*f.text);
            break;
        case Kind::Integer:
            ini.writeInteger(sec, key, s.*f.integer);
            break;
        case Kind::Byte:
            ini.writeInteger(sec, key, byteValue(s, f));
            break;
        case Kind::Bool:
            ini.writeBool(sec, key, s.*f.flag);
            break;
        }
    }
}

std::optional<IniFile> LoadSettingsDocument(const QString& path, QString* error) {
    // A missing file is not an error: an empty document comes back, so that saving can create the
    // file.
    if (!QFileInfo::exists(path))
        return IniFile();
    return IniFile::load(path, error);
}

bool SaveSettings(const QString& path, const TSettings& s, QString* error) {
    // Starts from the file's current document rather than an empty one; when that cannot be
    // loaded, nothing is written and false is returned.
    auto ini = LoadSettingsDocument(path, error);
    if (!ini)
        return false;
    WriteSettings(*ini, s);
    return ini->save(path, error);
}

bool LoadSettings(const QString& path, TSettings& s, QString* error) {
    // A missing file is created from s as it stands and false is returned, whatever that save's
    // outcome; s itself is not changed.
    if (!QFileInfo::exists(path)) {
        SaveSettings(path, s, error);
        return false;
    }
    // Once the file exists the result is true; if this load yields nothing, s keeps the values it
    // came in with.
    auto ini = IniFile::load(path, error);
    if (ini)
        ReadSettings(*ini, s);
    return true;
}

TSettings& Settings() {
    // One record for the whole process, built on the first call; the language runs that
    // construction only once, even when several threads make the first call together.
    static TSettings record;
    return record;
}

} // namespace quillet
