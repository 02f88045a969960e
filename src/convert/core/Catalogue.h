#pragma once

// The catalogue of output formats: three format classes, 28 formats, and the fixed,
// ordered preset labels of every format. The user's choice is a preset identity kept in
// the settings record; this file also holds the rules of the output page that do not need
// a widget: where the class and format buttons go for a branding file, and how the page's
// selections move to and from the settings record.

#include "Branding.h"
#include "Settings.h"

#include <QString>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quillet {

struct TBranding;

enum TFormatClass : int { fcVideo = 0, fcDevice = 1, fcAudio = 2 };
inline constexpr int kFormatClassCount = 3;
// Formats per class, and every format of every class, counted in catalogue order (Video,
// Device, Audio). Each class's count follows its branding switches (Branding.h).
inline constexpr int kVideoFormatCount = static_cast<int>(kVideoFormatKeys.size());
inline constexpr int kDeviceFormatCount = static_cast<int>(kDeviceFormatKeys.size());
inline constexpr int kAudioFormatCount = static_cast<int>(kAudioFormatKeys.size());
inline constexpr int kFormatCount = kVideoFormatCount + kDeviceFormatCount + kAudioFormatCount;

struct TFormatInfo {
    const char* name;        // "AVI", "iPod", ...
    const char* brandingKey; // the branding switch that offers it ("IPOD")
    const char* buttonName;  // "ButtonFormatAVI"
    const char* listName;    // "ImageComboBoxAVIPresets"
    const char* presetKey;   // "OutputAVIPreset"
    const char* extension;   // ".avi", with its dot
    const char* imageName;   // stem of its button pictures ("fmt_avi")
    int defaultPreset;
    std::span<const char* const> presets; // labels, exactly as the list shows them
    qint32 TSettings::*presetField;       // where the settings record keeps its preset index
};

struct TFormatClassInfo {
    const char* name;       // "Video"
    const char* buttonName; // "ButtonToFormatVideo"
    const char* pageName;   // "TabSheetToFormatVideo"
    const char* imageName;  // "class_video"
    std::span<const TFormatInfo> formats;
    std::uint8_t TSettings::*formatField; // the class's format index in the settings record
};

const std::array<TFormatClassInfo, kFormatClassCount>& FormatClasses();
// Number of formats of a class; 0 for a class outside 0..2.
int FormatCount(int formatClass);
// nullptr when the class or format index is outside the catalogue.
const TFormatInfo* FindFormat(int formatClass, int format);
// Position of a format in catalogue order (0..kFormatCount-1), -1 outside the catalogue.
int FormatOrdinal(int formatClass, int format);

// What the user chose: class, format index within the class, preset index within the
// format's list. -1 stands for nothing chosen at that level.
struct TPresetIdentity {
    int formatClass = -1;
    int format = -1;
    int preset = -1;
    friend bool operator==(const TPresetIdentity&, const TPresetIdentity&) = default;
};

// The identity the settings record holds now: its class, that class's format index and
// that format's preset index. Out-of-range class or format give -1 for the levels below.
TPresetIdentity PresetIdentityOf(const TSettings& settings);

// The output file extension of a format, with its dot; empty outside the catalogue.
QString OutputExtension(int formatClass, int format);

// The settings field holding a format's preset index; nullptr outside the catalogue.
qint32* PresetField(TSettings& settings, int formatClass, int format);
qint32 PresetIndex(const TSettings& settings, int formatClass, int format);

// ---- Layout of the class and format buttons -------------------------------------------

struct TButtonPlace {
    bool visible = false;
    int left = 0;
    int top = 0;
};

// Sizes of the grids the buttons sit on.
inline constexpr int kFormatCellWidth = 62;
inline constexpr int kFormatCellHeight = 57;
inline constexpr int kClassCellWidth = 171;
inline constexpr int kClassCellHeight = 32;
inline constexpr int kClassPagesTopWithButtons = 172;
inline constexpr int kClassPagesTopAlone = 120;

struct TFormatButtonLayout {
    // Per class, per format index: place on the class page.
    std::array<std::vector<TButtonPlace>, kFormatClassCount> formats;
    // Place of each class button on the output page.
    std::array<TButtonPlace, kFormatClassCount> classes;
    // Top of the class pages on the output page.
    int classPagesTop = kClassPagesTopWithButtons;
};

// The format switches of a branding file, in catalogue order per class.
struct TFormatSwitches {
    std::array<bool, kVideoFormatCount> video{};
    std::array<bool, kDeviceFormatCount> device{};
    std::array<bool, kAudioFormatCount> audio{};
    static TFormatSwitches FromBranding(const TBranding& branding);
    static TFormatSwitches AllOn();
    bool offered(int formatClass, int format) const;
};

// Shown formats fill a grid of 62x57 cells (2 px apart horizontally, 3 vertically) from
// the class page's top left, in format order; hidden formats leave no gap. A class with no
// shown format loses its button; when only one class button would remain, all three are
// hidden and the class pages move up. classPageWidth is W, pageWidth W2 of the layout.
TFormatButtonLayout LayoutFormatButtons(const TFormatSwitches& switches, int classPageWidth,
                                        int pageWidth);

// ---- Selections of the output page ------------------------------------------------------

// What the output page shows: the folder edit's text, the chosen class, the chosen format
// of each class, and the selected entry of each preset list (-1: none). The page's widgets
// mirror this state; the rules below move it to and from the settings record.
struct TOutputPageState {
    QString folderText;
    int formatClass = -1;
    std::array<int, kFormatClassCount> format{-1, -1, -1};
    std::array<int, kFormatCount> preset{}; // by FormatOrdinal

    TOutputPageState() { preset.fill(-1); }
    int presetOf(int cls, int fmt) const;
};

// A press on a class button (or the restore): shows class c and writes OutputFormatClass.
// A class outside 0..2 selects no class and writes nothing.
void SelectFormatClass(TOutputPageState& page, TSettings& settings, int formatClass);
// A press on a format button (or the restore): chooses format f of its class and writes the
// class's format index; the chosen class does not change. A format outside the class
// selects none in that class and writes nothing.
void SelectFormat(TOutputPageState& page, TSettings& settings, int formatClass, int format);
// The user picks an entry of a preset list; an index outside the list selects nothing.
void SelectPreset(TOutputPageState& page, int formatClass, int format, int preset);
// Entering the page with Next: the page shows what the settings record holds. Values out of
// range select nothing.
void RestoreOutputChoice(TOutputPageState& page, TSettings& settings);
// Leaving the page with Next: the folder text (with a trailing separator) and every list's
// selection (-1 for none) go into the settings record. Leaving with Back skips this, so a
// typed folder and changed presets are discarded.
void StoreOutputChoice(const TOutputPageState& page, TSettings& settings);
// A folder confirmed in the folder picker is stored at once.
void OutputFolderChosen(TOutputPageState& page, TSettings& settings, const QString& folder);

inline constexpr const char* kSelectFolderTitle = "Please select a folder";

} // namespace quillet
