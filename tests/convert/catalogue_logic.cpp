// The format catalogue without widgets: the catalogue's ties to the settings record, the
// layout of the class and format buttons, and the output choice moving between the page and
// the settings record.
#include "Catalogue.h"
#include "IniFile.h"
#include "Settings.h"

#include <gtest/gtest.h>
#include <numeric>

using namespace quillet;

namespace {

// A record whose every preset field holds a different value, so that a field mapped to the
// wrong format shows up.
TSettings DistinctPresets() {
    TSettings s;
    int value = 100;
    for (int c = 0; c < kFormatClassCount; ++c)
        for (int f = 0; f < FormatCount(c); ++f)
            *PresetField(s, c, f) = value++;
    return s;
}

} // namespace

TEST(CatalogueData, PresetFieldsMatchTheSettingsKeysAndDefaults) {
    // The settings writer names every field by its key; each format's preset key must read
    // back the value of the field the catalogue maps it to.
    const TSettings s = DistinctPresets();
    IniFile ini;
    WriteSettings(ini, s);
    int formats = 0;
    int presets = 0;
    const TSettings fresh;
    for (int c = 0; c < kFormatClassCount; ++c) {
        for (int f = 0; f < FormatCount(c); ++f) {
            const TFormatInfo* info = FindFormat(c, f);
            ASSERT_NE(info, nullptr);
            SCOPED_TRACE(info->name);
            EXPECT_EQ(ini.readInteger(kSettingsSection, info->presetKey, -999),
                      PresetIndex(s, c, f));
            // The catalogue's default preset is the settings record's default.
            EXPECT_EQ(PresetIndex(fresh, c, f), info->defaultPreset);
            EXPECT_LT(info->defaultPreset, static_cast<int>(info->presets.size()));
            EXPECT_EQ(FormatOrdinal(c, f), formats);
            ++formats;
            presets += static_cast<int>(info->presets.size());
        }
    }
    EXPECT_EQ(formats, kFormatCount);
    // 180 presets of the first 25 formats, then MP4's three later ones, MKV's 20, WebM's 4
    // and Opus's 4.
    EXPECT_EQ(presets, 180 + 3 + 20 + 4 + 4);
    EXPECT_EQ(FormatCount(0), 11);
    EXPECT_EQ(FormatCount(1), 8);
    EXPECT_EQ(FormatCount(2), 9);
    EXPECT_EQ(FindFormat(3, 0), nullptr);
    EXPECT_EQ(FindFormat(0, 11), nullptr);
    EXPECT_EQ(FindFormat(1, -1), nullptr);
}

TEST(CatalogueData, LabelsKeepTheirExactSpelling) {
    struct Case {
        int formatClass, format, preset;
        const char* label;
    };
    const Case cases[] = {
        {0, 0, 3, "Video: MPEG4 (DivX, XviD), 1500 kbps, Original; Audio: MP3, 192 kbps"},
        {0, 0, 28, "Video: Uncompressed, Original; Audio: PCM"},
        {0, 1, 3, "Apple iPhone/iTouch - (H.264,640x420)"},
        {0, 5, 3, "RM - Low Quality  - (256 kbps, Original)"},
        {0, 5, 4, "RM - Least Quality  - (128 kbps, Original)"},
        {0, 6, 16, "Windows Media Video 9 Standard Quality"},
        {0, 8, 4, "3GPP - Mobile Smallest Size with Audio - (MPEG4, 44 kbps, 128x96, 10 fps; AMR)"},
        {1, 0, 1, "iPod Touch High Quality (H264, 30 fps, 480x320, 2500 kbps; AAC - 160 kbps) "},
        {1, 0, 3, "iPod Touch Economy Quality (H264, 15 fps, 320x240, 500 kbps; AAC - 128 kbps) "},
        {1, 7, 2, "Android Economy Quality (H264, 15 fps, 320x240, 500 kbps; AAC - 128 kbps)"},
        {2, 0, 2, "FM Radio Quality - PCM: 22050 Hz, Sterro, 24 bits"},
        {2, 2, 4, "WMA Losslesss Audio"},
        {2, 6, 5, "Compression Level 5 (Default)"},
        {2, 7, 2, "FM Quality - MPEG layer-2: 22050 Hz, Stereo, 128 kbps"},
    };
    for (const Case& c : cases) {
        const TFormatInfo* info = FindFormat(c.formatClass, c.format);
        ASSERT_NE(info, nullptr);
        ASSERT_LT(c.preset, static_cast<int>(info->presets.size()));
        EXPECT_STREQ(info->presets[static_cast<size_t>(c.preset)], c.label);
    }
}

TEST(CatalogueData, PresetIdentityAndExtensionFollowTheSettings) {
    TSettings s;
    s.outputFormatClass = 1;
    s.outputDeviceFormat = 3; // PSP
    s.outputPSPPreset = 2;
    EXPECT_EQ(PresetIdentityOf(s), (TPresetIdentity{1, 3, 2}));
    s.outputPSPPreset = -1; // nothing chosen is passed on
    EXPECT_EQ(PresetIdentityOf(s), (TPresetIdentity{1, 3, -1}));
    s.outputFormatClass = 2;
    s.outputAudioFormat = 10;
    EXPECT_EQ(PresetIdentityOf(s), (TPresetIdentity{2, -1, -1}));
    s.outputFormatClass = 5;
    EXPECT_EQ(PresetIdentityOf(s), (TPresetIdentity{}));

    const char* const video[] = {".avi", ".mp4", ".flv", ".swf", ".mpg", ".rm",
                                 ".wmv", ".mov", ".3gp", ".mkv", ".webm"};
    const char* const audio[] = {".wav", ".mp3", ".wma",  ".ogg", ".aac",
                                 ".m4a", ".flac", ".mp2", ".opus"};
    for (int f = 0; f < 11; ++f)
        EXPECT_EQ(OutputExtension(0, f), video[f]);
    for (int f = 0; f < 8; ++f)
        EXPECT_EQ(OutputExtension(1, f), ".mp4");
    for (int f = 0; f < 9; ++f)
        EXPECT_EQ(OutputExtension(2, f), audio[f]);
    EXPECT_EQ(OutputExtension(0, 11), QString());
    EXPECT_EQ(OutputExtension(3, 0), QString());
    EXPECT_EQ(OutputExtension(-1, 0), QString());
}

// ---- Layout -------------------------------------------------------------------------------

TEST(FormatButtonLayout, EveryFormatOnFillsRowsOfEight) {
    const TFormatButtonLayout l = LayoutFormatButtons(TFormatSwitches::AllOn(), 525, 550);
    const auto& video = l.formats[0];
    ASSERT_EQ(video.size(), 11u);
    for (int f = 0; f < 8; ++f) {
        EXPECT_TRUE(video[static_cast<size_t>(f)].visible);
        EXPECT_EQ(video[static_cast<size_t>(f)].left, 10 + f * 64) << f;
        EXPECT_EQ(video[static_cast<size_t>(f)].top, 5) << f;
    }
    // 3GP starts the second row, MKV and WebM follow it.
    EXPECT_EQ(video[8].left, 10);
    EXPECT_EQ(video[8].top, 65);
    EXPECT_EQ(video[9].left, 74);
    EXPECT_EQ(video[10].left, 138);
    EXPECT_EQ(video[10].top, 65);
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(l.classes[static_cast<size_t>(c)].visible);
        EXPECT_EQ(l.classes[static_cast<size_t>(c)].left, 18 + c * 171);
        EXPECT_EQ(l.classes[static_cast<size_t>(c)].top, 135);
    }
    EXPECT_EQ(l.classPagesTop, 172);
}

TEST(FormatButtonLayout, ASingleClassHidesAllClassButtons) {
    TFormatSwitches s;
    s.audio.fill(true);
    const TFormatButtonLayout l = LayoutFormatButtons(s, 525, 550);
    for (const TButtonPlace& p : l.classes)
        EXPECT_FALSE(p.visible);
    EXPECT_EQ(l.classPagesTop, 120);
    for (const TButtonPlace& p : l.formats[0])
        EXPECT_FALSE(p.visible);
    for (const TButtonPlace& p : l.formats[1])
        EXPECT_FALSE(p.visible);
    EXPECT_TRUE(l.formats[2][7].visible);
}

TEST(FormatButtonLayout, HiddenFormatsLeaveNoGap) {
    TFormatSwitches s;
    s.audio[1] = true;  // MP3
    s.audio[6] = true;  // FLAC
    s.device[7] = true; // Android: a second class keeps the class buttons
    const TFormatButtonLayout l = LayoutFormatButtons(s, 525, 550);
    const auto& audio = l.formats[2];
    EXPECT_FALSE(audio[0].visible);
    EXPECT_TRUE(audio[1].visible);
    EXPECT_EQ(audio[1].left, 10);
    EXPECT_EQ(audio[1].top, 5);
    EXPECT_TRUE(audio[6].visible);
    EXPECT_EQ(audio[6].left, 74);
    EXPECT_EQ(audio[6].top, 5);
    EXPECT_EQ(l.formats[1][7].left, 10);
    // Video has no shown format: its button goes, Device and Audio take cells 0 and 1.
    EXPECT_FALSE(l.classes[0].visible);
    EXPECT_TRUE(l.classes[1].visible);
    EXPECT_EQ(l.classes[1].left, 18);
    EXPECT_TRUE(l.classes[2].visible);
    EXPECT_EQ(l.classes[2].left, 189);
    EXPECT_EQ(l.classPagesTop, 172);
}

TEST(FormatButtonLayout, NarrowPagesStillLayOutOneColumn) {
    const TFormatButtonLayout l = LayoutFormatButtons(TFormatSwitches::AllOn(), 50, 100);
    const auto& device = l.formats[1];
    for (size_t f = 0; f < device.size(); ++f) {
        EXPECT_EQ(device[f].left, 10);
        EXPECT_EQ(device[f].top, 5 + static_cast<int>(f) * 60);
    }
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(l.classes[static_cast<size_t>(c)].left, 18);
        EXPECT_EQ(l.classes[static_cast<size_t>(c)].top, 135 + c * 32);
    }
    // Two columns at the smallest width that holds them: (W - 12) / 62 = 2.
    const TFormatButtonLayout two = LayoutFormatButtons(TFormatSwitches::AllOn(), 136, 360);
    EXPECT_EQ(two.formats[2][1].left, 74);
    EXPECT_EQ(two.formats[2][2].left, 10);
    EXPECT_EQ(two.formats[2][2].top, 65);
    EXPECT_EQ(two.classes[2].left, 18);
    EXPECT_EQ(two.classes[2].top, 167);
}

TEST(FormatButtonLayout, NoFormatAtAllHidesEveryButton) {
    const TFormatButtonLayout l = LayoutFormatButtons(TFormatSwitches{}, 525, 550);
    for (const TButtonPlace& p : l.classes)
        EXPECT_FALSE(p.visible);
    EXPECT_EQ(l.classPagesTop, 172);
}

// ---- Output choice ------------------------------------------------------------------------

TEST(OutputChoice, RestoreShowsTheSettingsRecord) {
    TSettings s;
    s.outputFileDir = "/data/out/";
    s.outputFormatClass = 2;
    s.outputAudioFormat = 6;
    s.outputVideoFormat = 1;
    s.outputDeviceFormat = 4;
    s.outputFLACPreset = 8;
    TOutputPageState page;
    RestoreOutputChoice(page, s);
    EXPECT_EQ(page.folderText, "/data/out/");
    EXPECT_EQ(page.formatClass, 2);
    EXPECT_EQ(page.format, (std::array<int, 3>{1, 4, 6}));
    EXPECT_EQ(page.presetOf(2, 6), 8);
    EXPECT_EQ(page.presetOf(0, 0), 3); // AVI's default
    EXPECT_EQ(page.presetOf(0, 6), 16);
}

TEST(OutputChoice, OutOfRangeValuesSelectNothingAndStoreMinusOne) {
    TSettings s;
    s.outputFormatClass = 3;
    s.outputVideoFormat = 11;
    s.outputDeviceFormat = 7;
    s.outputWMVPreset = 18; // one past the last WMV preset
    s.outputMP3Preset = -1;
    TOutputPageState page;
    RestoreOutputChoice(page, s);
    EXPECT_EQ(page.formatClass, -1);
    EXPECT_EQ(page.format[0], -1);
    EXPECT_EQ(page.format[1], 7);
    EXPECT_EQ(page.presetOf(0, 6), -1);
    EXPECT_EQ(page.presetOf(2, 1), -1);
    // Restoring writes nothing it could not show.
    EXPECT_EQ(s.outputFormatClass, 3);
    EXPECT_EQ(s.outputVideoFormat, 11);
    StoreOutputChoice(page, s);
    EXPECT_EQ(s.outputWMVPreset, -1);
    EXPECT_EQ(s.outputMP3Preset, -1);
    EXPECT_EQ(s.outputAVIPreset, 3);
}

TEST(OutputChoice, NextStoresAndBackDiscards) {
    TSettings s;
    s.outputFileDir = "/stored/";
    TOutputPageState page;
    RestoreOutputChoice(page, s);

    // Back: a typed folder and changed presets are dropped; the next entry shows the
    // stored values again.
    page.folderText = "/typed";
    SelectPreset(page, 0, 0, 27);
    SelectPreset(page, 2, 1, 40); // not in MP3's list: nothing selected
    EXPECT_EQ(page.presetOf(2, 1), -1);
    RestoreOutputChoice(page, s);
    EXPECT_EQ(page.folderText, "/stored/");
    EXPECT_EQ(page.presetOf(0, 0), 3);
    EXPECT_EQ(page.presetOf(2, 1), 2);

    // Next: the folder gains its trailing separator, every list's selection is stored.
    page.folderText = "/typed";
    SelectPreset(page, 0, 0, 27);
    SelectPreset(page, 2, 1, -1);
    StoreOutputChoice(page, s);
    EXPECT_EQ(s.outputFileDir, "/typed/");
    EXPECT_EQ(s.outputAVIPreset, 27);
    EXPECT_EQ(s.outputMP3Preset, -1);
    EXPECT_EQ(s.outputWMVPreset, 16);
    TOutputPageState again;
    RestoreOutputChoice(again, s);
    EXPECT_EQ(again.presetOf(0, 0), 27);
    EXPECT_EQ(again.presetOf(2, 1), -1);
}

TEST(OutputChoice, ButtonPressesWriteAtOnceAndKeepEachClassFormat) {
    TSettings s;
    TOutputPageState page;
    RestoreOutputChoice(page, s);
    SelectFormatClass(page, s, 1);
    SelectFormat(page, s, 1, 5); // MobilePhone
    EXPECT_EQ(s.outputFormatClass, 1);
    EXPECT_EQ(s.outputDeviceFormat, 5);
    SelectFormatClass(page, s, 2);
    SelectFormat(page, s, 2, 3);
    // Choosing a format does not change the class.
    SelectFormat(page, s, 0, 7);
    EXPECT_EQ(s.outputFormatClass, 2);
    EXPECT_EQ(s.outputVideoFormat, 7);
    SelectFormatClass(page, s, 1);
    EXPECT_EQ(page.format[1], 5);
    EXPECT_EQ(s.outputDeviceFormat, 5);
    EXPECT_EQ(PresetIdentityOf(s), (TPresetIdentity{1, 5, 1}));

    // A folder picked with "Select..." is stored at once, so Back keeps it.
    OutputFolderChosen(page, s, "/picked");
    EXPECT_EQ(s.outputFileDir, "/picked/");
    EXPECT_EQ(page.folderText, "/picked/");
    RestoreOutputChoice(page, s);
    EXPECT_EQ(page.folderText, "/picked/");
}
