/*
 * Holds the fixed catalogue of output formats in three classes, each format with its list of
 * preset labels and a pointer-to-member naming the TSettings field that stores its chosen preset
 * index, and each class with a pointer-to-member for its chosen format. FormatCount, FindFormat
 * and FormatOrdinal check class and format indices, and every other function goes through them, so
 * an index outside the tables gives 0, null or -1 rather than a read past an array.
 * LayoutFormatButtons turns a set of per-format switches into pixel places for the format and
 * class buttons. The selection functions move a choice between TSettings and a TOutputPageState:
 * RestoreOutputChoice fills the page from settings, StoreOutputChoice writes the folder and
 * presets back, and a page keeps one preset slot per format at that format's ordinal across all
 * classes. Stored settings hold plain indices, so the order of every table here is part of the
 * settings format.
 */
#include "Catalogue.h"

#include "Branding.h"
#include "Paths.h"

#include <algorithm>

namespace quillet {

namespace {

// Preset labels, in list order. Some hold two blanks in a row or end with a blank: they are
// shown exactly as written here.
constexpr const char* kAVILabels[] = {
    "HD Video 720p: MPEG4 (DivX, XviD), 4500 kbps; Audio: MP3, 192 kbps",
    "HD Video 1080p: H.264/AVC, 4200 kbps; Audio: MP3, 256 kbps",
    "Video: MPEG4 (DivX, XviD), 2500 kbps, Original; Audio: MP3, 256 kbps",
    "Video: MPEG4 (DivX, XviD), 1500 kbps, Original; Audio: MP3, 192 kbps",
    "Video: MPEG4 (DivX, XviD), 768 kbps, Original; Audio: MP3, 96 kbps",
    "Video: MPEG4 (DivX, XviD), 2500 kbps, 720x540; Audio: MP3, 256 kbps",
    "Video: MPEG4 (DivX, XviD), 1500 kbps, 512x384; Audio: MP3, 192 kbps",
    "Video: MPEG4 (DivX, XviD), 768 kbps, 320x240; Audio: MP3, 96 kbps",
    "Video: H.264/AVC, 1200 kbps; Audio: MP3, 192 kbps",
    "Video: H.264/AVC, 768 kbps; Audio: MP3, 96 kbps",
    "BlackBerry 81xx - (MPEG4, 560 kbps, 320x240)",
    "BlackBerry 8xxx - (MPEG4, 420 kbps, 240x180)",
    "Archos AV500/700; 4-series (704,604,504,404) - (MPEG4, 1800 kbps, Original)",
    "Archos AV500/700; 4-series (704,604,504,404) - (MPEG4, 900 kbps, 480x272)",
    "Creative Zen Vision W - (MPEG4, 1800 kbps, 720x480)",
    "Creative Zen Vision - (MPEG4, 1200 kbps, 640x480)",
    "Creative Zen Vision M - (MPEG4, 720 kbps, 320x240)",
    "Epson P3000/P4500/P5000 - (MPEG4, 2 mbps, 720x480, 30 fps)",
    "iRiver U20(Clix) - (MPEG4, 320 kbps, 320x240, 15 fps)",
    "iRiver U10 Clix - (MPEG4, 560 kbps, 320x240, 15 fps)",
    "iAudio X5 - Optimized for hardware - (MPEG4, 600 kbps, 160x120, 15 fps)",
    "Nindendo Wii Clip",
    "SanDisk Sansa View - Hight Quality - (MPEG4, 640x480; MP3, 128kbps)",
    "SanDisk Sansa View - Normal Quality - (MPEG4, 320x240; MP3, 96kbps)",
    "Video for Google Video",
    "Video for YouTube",
    "Video for Myspace",
    "Video: DivX; Audio: MP3, 192 kbps",
    "Video: Uncompressed, Original; Audio: PCM",
};
// "Same as source (no re-encoding)" is index 19 here but index 0 in kMKVLabels, so the same label
// does not mean the same stored index in different formats.
constexpr const char* kMP4Labels[] = {
    "Apple iPod - (H.264, 320x240)",
    "Apple iPod - (H.264, 640x480)",
    "Apple iPod - (MPEG4, 320x240)",
    "Apple iPhone/iTouch - (H.264,640x420)",
    "Microsoft XBox360 - Normal HD Quality 480p - (H.264, 29.97 fps, 848x480)",
    "Sony PS3 - Normal HD Quality 480p - (H.264, 29.97 fps, 848x480)",
    "Sony PS3 - Normal HD Quality 480p, Surround - (H.264, 29.97 fps, 848x480)",
    "Sony PSP - Normal - (H.264, 29.97 fps, 368x208)",
    "Sony PSP - High Resolution - (H264, 29.97 fps, 480x272)",
    "Epson P2000/P4000 - High Quality - (MPEG4, 640x480)",
    "Epson P2000/P4000 - Economy Quality - (MPEG4, 320x240)",
    "Epson P3000/P4500/P5000 - Best Quality - (MPEG4, 720x480)",
    "Mobile - Standard Quality - (MPEG4, 176x144, 15 fps)",
    "Mobile - Economy Quality - (MPEG4, 128x96, 12 fps)",
    "PC - High Quality - (MPEG4, 2500 kbps, Original Size, 25 fps)",
    "PC - Standard Quality - (MPEG4, 1200 kbps, Original Size, 25 fps)",
    "PC - Economy Quality - (MPEG4, 700 kbps, Original Size, 25 fps)",
    "SanDisk Sansa View - Hight Quality - (MPEG4, 640x480; MPEG2/4 Audio, 128kbps)",
    "SanDisk Sansa View - Normal Quality - (MPEG4, 320x240; MPEG2/4 Audio, 96kbps)",
    // Added later, after the presets whose indices stored settings already hold.
    "Same as source (no re-encoding)",
    "H.265/HEVC - Normal Quality - (CRF 28, Original size, hvc1 for Apple devices; AAC, 160 kbps)",
    "AV1 - Normal Quality - (CRF 35, Original size; AAC, 160 kbps)",
};
// Each label list's length is that format's preset count: SelectPreset accepts exactly the indices
// 0 to size - 1, so adding or removing a label widens or narrows what a stored index may be.
constexpr const char* kFLVLabels[] = {
    "FLV - Best Quality - (H.264, 1200 kbps, Original; MP3, 160 kbps)",
    "FLV - Normal Quality - (H.264, 920 kbps, Original size, 20 fps; MP3, 112 kbps)",
    "FLV - Optimal Quality - (H.263, 780 kbps, 352x288, 15 fps; MP3, 64 kbps)",
    "FLV - Low Quality - (H.263, 640 kbps, 320x240, 15 fps; MP3, 48 kbps)",
    "FLV - Least Quality - (H.263, 480 kbps, 176x144, 15 fps; MP3, 24 kbps)",
};
// Same wording as the FLV list, but a separate table with its own stored index, so editing one
// list leaves the other format's presets untouched.
constexpr const char* kSWFLabels[] = {
    "SWF - Best Quality - (H.263, Original; MP3, 160 kbps)",
    "SWF - Normal Quality - (H.263, 920 kbps, Original size, 20 fps; MP3, 112 kbps)",
    "SWF - Optimal Quality - (H.263, 780 kbps, 352x288, 15 fps; MP3, 64 kbps)",
    "SWF - Low Quality - (H.263, 640 kbps, 320x240, 15 fps; MP3, 48 kbps)",
    "SWF - Least Quality - (H.263, 480 kbps, 176x144, 15 fps; MP3, 24 kbps)",
};
// Fourteen entries, so a stored MPEG preset index is kept only when it lies in 0 to 13.
constexpr const char* kMPEGLabels[] = {
    "HD Video 1080p - (MPEG2, 15000 kbps, 1920x1080, 29.97 fps)",
    "HD Video 720p - (MPEG2, 9000 kbps, 1280x720, 29.97 fps)",
    "DVD NTSC compatible - (MPEG2, 4000 kbps, 720x480, 29.97 fps)",
    "DVD PAL compatible - (MPEG2, 4000 kbps, 720x576, 25 fps)",
    "Video: MPEG1, 4000 kbps, Original size, 29.97 fps; Audio: 224 kbps",
    "Video: MPEG2, 4000 kbps, Original size, 29.97 fps; Audio: 224 kbps",
    "Creative ZEN Vision W - Best Quality - (MPEG1, 1150 kbps, 720x480, 29.97 fps)",
    "Creative ZEN Vision - Standard Quality - (MPEG1, 860 kbps, 480x360, 29.97 fps)",
    "Creative ZEN Vision M - Normal Quality - (MPEG1, 780 kbps, 320x240, 29.97 fps)",
    "Epson P3000/P4500/P5000 - (MPEG2, 2000 kbps, 720x480, 30 fps)",
    "SVCD NTSC compatible - (MPEG2, 2376 kbps, 480x480, 29.97 fps)",
    "SVCD PAL compatible - (MPEG2, 2376 kbps, 480x576, 25 fps)",
    "VCD NTSC compatible - (MPEG1, 1150 kbps, 352x240, 29.97 fps)",
    "VCD PAL compatible - (MPEG1, 1150 kbps, 352x288, 25 fps)",
};
// Five entries, so valid RM preset indices are 0 to 4; any other stored value becomes -1 on the
// page.
constexpr const char* kRMLabels[] = {
    "RM - Best Quality - (1024 kbps, Original)",   "RM - Normal Quality - (750 kbps, Original)",
    "RM - Optimal Quality - (512 kbps, Original)", "RM - Low Quality  - (256 kbps, Original)",
    "RM - Least Quality  - (128 kbps, Original)",
};
// Eighteen entries; WMV is the only video format whose list reaches index 16.
constexpr const char* kWMVLabels[] = {
    "HD Video 1080p: WMV 9, 9000 kbps; Audio: WMA Pro, 384kbps",
    "HD Video 720p: WMV 9, 7000 kbps; Audio: WMA Pro, 384kbps",
    "Microsoft Zune - Best Quality - (1112 kbps, 320x240, 25 fps)",
    "Microsoft Zune - Normal Quality - (568 kbps, 320x240, 25 fps)",
    "Video for Pocket PCs/PDAs",
    "Archos AV500/700; 4-series (704,604,504,404) - Highest Available Quality",
    "Archos AV500/700; 4-series (704,604,504,404) - Good Quality",
    "Archos AV500/700; 4-series (704,604,504,404) - Low Quality",
    "Creative ZEN Vision W - Highest Available Quality",
    "Creative ZEN Vision - Good Quality",
    "Creative ZEN Vision M - Normal Quality",
    "Epson Multimedia Storage Viewer P3000/P5000",
    "SanDisk Sansa View",
    "Palm Treo series",
    "HP iPaq series",
    "Windows Media Video 9 High Quality",
    "Windows Media Video 9 Standard Quality",
    "Windows Media Video 9 Low Quality",
};
// Ten entries; the last two labels differ only in their audio part.
constexpr const char* kMOVLabels[] = {
    "Apple TV - Best Quality - (H.264, Original; MP2/4 (AAC), 320 kbps)",
    "Quick Time - HD Quality 480p - (H.264, 848x480; MP2/4 (AAC), 320 kbps)",
    "Quick Time - DVD Quality - (H.264, 720x576; MP2/4 (AAC), 320 kbps)",
    "Quick Time - Photo Quality - (Photo Jpeg, Original; MP3, 256 kbps)",
    "Quick Time - Optimal Quality - (H.263, 352x288; MP3, 128 kbps)",
    "Quick Time - Highest Available Quality - (MPEG4, Original; MP3, 192 kbps)",
    "Quick Time - Standard Quality - (H.263, 176x144; MP3, 128 kbps)",
    "Quick Time - Balanced Quality - (MPEG4, Original; MP3, 96 kbps)",
    "Quick Time - Economy Quality - (Sorenson Video; MP3, 96 kbps)",
    "Quick Time - Economy Quality - (Sorenson Video; IMA ADPCM)",
};
// Five entries for the 3GP format, indices 0 to 4.
constexpr const char* kF3GPLabels[] = {
    "3GPP - Extended Mobile Support - (H.263, 240 kbps, 176x144, 12 fps; AMR)",
    "3GPP - Mobile Highest Available Quality - (MPEG4, 104 kbps, 176x144, 15 fps; AAC)",
    "3GPP - Mobile Standard Quality - (MPEG4, 64 kbps, 176x144, 12 fps; AMR)",
    "3GPP - Mobile Balanced Quality - (H.263, 140 kbps, 128x96, 10 fps; AMR)",
    "3GPP - Mobile Smallest Size with Audio - (MPEG4, 44 kbps, 128x96, 10 fps; AMR)",
};
// Twenty entries: index 0 copies the source, 1 to 9 are H.264 and 10 to 18 are H.265 (each as
// three sizes, original, up to 1080p and up to 720p, with three qualities per size), and 19 is
// AV1.
constexpr const char* kMKVLabels[] = {
    "Same as source (no re-encoding)",
    "H.264/AVC - High Quality - (CRF 18, Original size; AAC, 192 kbps)",
    "H.264/AVC - Normal Quality - (CRF 23, Original size; AAC, 160 kbps)",
    "H.264/AVC - Small Size - (CRF 28, Original size; AAC, 128 kbps)",
    "H.264/AVC - High Quality - (CRF 18, up to 1080p; AAC, 192 kbps)",
    "H.264/AVC - Normal Quality - (CRF 23, up to 1080p; AAC, 160 kbps)",
    "H.264/AVC - Small Size - (CRF 28, up to 1080p; AAC, 128 kbps)",
    "H.264/AVC - High Quality - (CRF 18, up to 720p; AAC, 192 kbps)",
    "H.264/AVC - Normal Quality - (CRF 23, up to 720p; AAC, 160 kbps)",
    "H.264/AVC - Small Size - (CRF 28, up to 720p; AAC, 128 kbps)",
    "H.265/HEVC - High Quality - (CRF 22, Original size; AAC, 192 kbps)",
    "H.265/HEVC - Normal Quality - (CRF 28, Original size; AAC, 160 kbps)",
    "H.265/HEVC - Small Size - (CRF 32, Original size; AAC, 128 kbps)",
    "H.265/HEVC - High Quality - (CRF 22, up to 1080p; AAC, 192 kbps)",
    "H.265/HEVC - Normal Quality - (CRF 28, up to 1080p; AAC, 160 kbps)",
    "H.265/HEVC - Small Size - (CRF 32, up to 1080p; AAC, 128 kbps)",
    "H.265/HEVC - High Quality - (CRF 22, up to 720p; AAC, 192 kbps)",
    "H.265/HEVC - Normal Quality - (CRF 28, up to 720p; AAC, 160 kbps)",
    "H.265/HEVC - Small Size - (CRF 32, up to 720p; AAC, 128 kbps)",
    "AV1 - Normal Quality - (CRF 35, Original size; Opus, 128 kbps)",
};
// Four entries, indices 0 to 3; only the AV1 label also appears in other lists.
constexpr const char* kWebMLabels[] = {
    "VP9 - High Quality - (CRF 24, Original size; Opus, 160 kbps)",
    "VP9 - Normal Quality - (CRF 31, Original size; Opus, 128 kbps)",
    "VP9 - Small Size - (CRF 37, Original size; Opus, 96 kbps)",
    "AV1 - Normal Quality - (CRF 35, Original size; Opus, 128 kbps)",
};
// Ten entries; labels 1 and 3 end in a blank.
constexpr const char* kiPodLabels[] = {
    "iPod Highest Quality (H264, 30 fps, 640x480, 2500 kbps; AAC - 160 kbps)",
    "iPod Touch High Quality (H264, 30 fps, 480x320, 2500 kbps; AAC - 160 kbps) ",
    "iPod Touch Standard Quality (H264, 24 fps, 480x320, 1300 kbps; AAC - 128 kbps)",
    "iPod Touch Economy Quality (H264, 15 fps, 320x240, 500 kbps; AAC - 128 kbps) ",
    "iPod Classic High Quality (H264, 30 fps, 320x240, 2500 kbps; AAC - 160 kbps)",
    "iPod Classic Standard Quality (H264, 24 fps, 320x240, 1000 kbps; AAC - 128 kbps)",
    "iPod Classic Economy Quality (H264, 15 fps, 320x240, 500 kbps; AAC - 128 kbps)",
    "iPod Nano High Quality (H264, 30 fps, 320x240, 2500 kbps; AAC - 160 kbps)",
    "iPod Nano Standard Quality (H264, 24 fps, 320x240, 1000 kbps; AAC - 128 kbps)",
    "iPod Nano Economy Quality (H264, 15 fps, 320x240, 500 kbps; AAC - 128 kbps)",
};
// The iPhone, AppleTV, PSP, BlackBerry, iPad and Android lists each have three entries, so only
// indices 0 to 2 are kept for them.
constexpr const char* kiPhoneLabels[] = {
    "iPhone High Quality (H264, 30 fps, 640x480, 2500 kbps; AAC - 160 kbps)",
    "iPhone Standard Quality (H264, 24 fps, 480x320, 1300 kbps; AAC - 128 kbps)",
    "iPhone Economy Quality (H264, 15 fps, 320x240, 500 kbps; AAC - 128 kbps)",
};
constexpr const char* kAppleTVLabels[] = {
    "AppleTV High Quality (H264, 24 fps, 1280x720, 5000 kbps; AAC - 160 kbps)",
    "AppleTV Standard Quality (H264, 24 fps, 720x540, 2000 kbps; AAC - 128 kbps)",
    "AppleTV Economy Quality (H264, 24 fps, 480x360, 1000 kbps; AAC - 128 kbps)",
};
constexpr const char* kPSPLabels[] = {
    "PSP Highest Quality (H264, 30 fps, 480x272, 1500 kbps; AAC - 160 kbps)",
    "PSP Optimal Quality (H264, 24 fps, 368x208, 1000 kbps; AAC - 128 kbps)",
    "PSP Economy Quality (H264, 15 fps, 368x208, 500 kbps; AAC - 128 kbps)",
};
constexpr const char* kBlackBerryLabels[] = {
    "BlackBerry High Quality (H264, 30 fps, 640x480, 2500 kbps; AAC - 160 kbps)",
    "BlackBerry Standard Quality (H264, 24 fps, 480x320, 1300 kbps; AAC - 128 kbps)",
    "BlackBerry Economy Quality (H264, 15 fps, 320x240, 500 kbps; AAC - 128 kbps)",
};
// Four entries, the only device list longer than three apart from iPod.
constexpr const char* kMobilePhoneLabels[] = {
    "Mobile MP4 High Quality (MPEG4, 15 fps, 320x240, 600 kbps; AAC - 192 kbps)",
    "Mobile MP4 Standard Quality (MPEG4, 15 fps, 176x144, 256 kbps; AAC - 128 kbps)",
    "Mobile MP4 Balanced Quality (MPEG4, 12 fps, 176x144, 146 kbps; AAC - 96 kbps)",
    "Mobile MP4 Economy Quality (MPEG4, 10 fps, 128x96, 119 kbps; AAC - 64 kbps)",
};
constexpr const char* kiPadLabels[] = {
    "iPad High Quality (H264, 30 fps, 640x480, 2500 kbps; AAC - 160 kbps)",
    "iPad Standard Quality (H264, 24 fps, 480x320, 1300 kbps; AAC - 128 kbps)",
    "iPad Economy Quality (H264, 15 fps, 320x240, 500 kbps; AAC - 128 kbps)",
};
constexpr const char* kAndroidLabels[] = {
    "Android High Quality (H264, 30 fps, 640x480, 2500 kbps; AAC - 160 kbps)",
    "Android Standard Quality (H264, 24 fps, 480x320, 1300 kbps; AAC - 128 kbps)",
    "Android Economy Quality (H264, 15 fps, 320x240, 500 kbps; AAC - 128 kbps)",
};
// Five entries; labels are shown as written, including their spelling.
constexpr const char* kWAVLabels[] = {
    "For Mobiles - PCM: 11025 Hz, Mono, 16 bits",
    "AM Radio Quality - PCM: 22050 Hz, Mono, 16 bits",
    "FM Radio Quality - PCM: 22050 Hz, Sterro, 24 bits",
    "HiFi Quality - PCM: 48000Hz, Stereo, 32 bits",
    "Uncompressed (CD Audio Quality)",
};
// Four MP3 presets, indices 0 to 3.
constexpr const char* kMP3Labels[] = {
    "For Mobile - MP3: 44100 Hz, Stereo, 112 kbps",
    "For Media Player - MP3: 48000 Hz, Stereo, 128 kbps",
    "Normal Quality - MP3: 48000 Hz, Stereo, 256 kbps",
    "Best Quality - MP3: 48000 Hz, Stereo, 320 kbps",
};
// Five WMA presets, indices 0 to 4.
constexpr const char* kWMALabels[] = {
    "For Media Player Best Quality",
    "For Media Player Economy Quality",
    "For Pocket PCs/PDAs Normal Quality",
    "For PC Normal Quality",
    "WMA Losslesss Audio",
};
// Five Ogg presets; the first four share one quality value and differ in rate and channels.
constexpr const char* kOGGLabels[] = {
    "Telephone Quality - Ogg Vorbis: Quality - 4.97; 11025 Hz, Mono",
    "AM Radio Quality - Ogg Vorbis: Quality - 4.97; 22050 Hz, Mono",
    "FM Radio Quality - Ogg Vorbis: Quality - 4.97; 22050 Hz, Stereo",
    "CD Quality - Ogg Vorbis: Quality - 4.97; 44100 Hz, Stereo",
    "HiFi Quality - Ogg Vorbis: Quality - 8.05; 48000 Hz, Stereo",
};
// Five AAC presets, indices 0 to 4.
constexpr const char* kAACLabels[] = {
    "For Mobiles - MPEG2/4 LC: 16000 Hz, Mono, 96 kbps",
    "AM Quality - MPEG2/4 LC: 22500 Hz, Mono, 112 kbps",
    "FM Quality - MPEG2/4 LC: 22500 Hz, Stereo, 224 kbps",
    "CD Quality - MPEG2/4 LC: 44100 Hz, Stereo, 256 kbps",
    "HiFi Quality - MPEG2/4 LC: 48000 Hz, Stereo, 256 kbps",
};
// Only two entries, so any stored M4A index other than 0 or 1 becomes -1 on the page.
constexpr const char* kM4ALabels[] = {
    "Normal Quality - MPEG2/4 LC: 44100 Hz, Stereo, 96 kbps",
    "Best Quality - MPEG2/4 LC: 48000 Hz, Stereo, 256 kbps",
};
// Nine labels in level order, so preset index n is "Compression Level n", from 0 to 8.
constexpr const char* kFLACLabels[] = {
    "Compression Level 0", "Compression Level 1", "Compression Level 2",
    "Compression Level 3", "Compression Level 4", "Compression Level 5 (Default)",
    "Compression Level 6", "Compression Level 7", "Compression Level 8",
};
// Three MP2 presets, indices 0 to 2.
constexpr const char* kMP2Labels[] = {
    "For Mobiles - MPEG layer-2: 22050 Hz, Mono, 96 kbps",
    "AM Quality - MPEG layer-2: 22050 Hz, Mono, 112 kbps",
    "FM Quality - MPEG layer-2: 22050 Hz, Stereo, 128 kbps",
};
// Four Opus presets, indices 0 to 3.
constexpr const char* kOpusLabels[] = {
    "For Speech - Opus: 48000 Hz, Stereo, 64 kbps",
    "Normal Quality - Opus: 48000 Hz, Stereo, 96 kbps",
    "High Quality - Opus: 48000 Hz, Stereo, 128 kbps",
    "Best Quality - Opus: 48000 Hz, Stereo, 160 kbps",
};

// Formats added later come after the older ones, so that the format indices stored settings
// hold keep naming the same formats.
constexpr std::array<TFormatInfo, kVideoFormatCount> kVideoFormats = {{
    {"AVI", "AVI", "ButtonFormatAVI", "ImageComboBoxAVIPresets", "OutputAVIPreset", ".avi",
     "fmt_avi", 3, kAVILabels, &TSettings::outputAVIPreset},
    {"MP4", "MP4", "ButtonFormatMP4", "ImageComboBoxMP4Presets", "OutputMP4Preset", ".mp4",
     "fmt_mp4", 3, kMP4Labels, &TSettings::outputMP4Preset},
    {"FLV", "FLV", "ButtonFormatFLV", "ImageComboBoxFLVPresets", "OutputFLVPreset", ".flv",
     "fmt_flv", 1, kFLVLabels, &TSettings::outputFLVPreset},
    {"SWF", "SWF", "ButtonFormatSWF", "ImageComboBoxSWFPresets", "OutputSWFPreset", ".swf",
     "fmt_swf", 1, kSWFLabels, &TSettings::outputSWFPreset},
    {"MPEG", "MPEG", "ButtonFormatMPEG", "ImageComboBoxMPEGPresets", "OutputMPEGPreset", ".mpg",
     "fmt_mpeg", 5, kMPEGLabels, &TSettings::outputMPEGPreset},
    {"RM", "RM", "ButtonFormatRM", "ImageComboBoxRMPresets", "OutputRMPreset", ".rm", "fmt_rm", 1,
     kRMLabels, &TSettings::outputRMPreset},
    {"WMV", "WMV", "ButtonFormatWMV", "ImageComboBoxWMVPresets", "OutputWMVPreset", ".wmv",
     "fmt_wmv", 16, kWMVLabels, &TSettings::outputWMVPreset},
    {"MOV", "MOV", "ButtonFormatMOV", "ImageComboBoxMOVPresets", "OutputMOVPreset", ".mov",
     "fmt_mov", 7, kMOVLabels, &TSettings::outputMOVPreset},
    {"3GP", "3GP", "ButtonFormat3GP", "ImageComboBox3GPPresets", "Output3GPPreset", ".3gp",
     "fmt_3gp", 2, kF3GPLabels, &TSettings::output3GPPreset},
    {"MKV", "MKV", "ButtonFormatMKV", "ImageComboBoxMKVPresets", "OutputMKVPreset", ".mkv",
     "fmt_mkv", 2, kMKVLabels, &TSettings::outputMKVPreset},
    {"WebM", "WEBM", "ButtonFormatWebM", "ImageComboBoxWebMPresets", "OutputWebMPreset", ".webm",
     "fmt_webm", 1, kWebMLabels, &TSettings::outputWebMPreset},
}};

// Every device format writes MP4 files.
constexpr std::array<TFormatInfo, kDeviceFormatCount> kDeviceFormats = {{
    {"iPod", "IPOD", "ButtonFormatiPod", "ImageComboBoxiPodPresets", "OutputiPodPreset", ".mp4",
     "fmt_ipod", 5, kiPodLabels, &TSettings::outputiPodPreset},
    {"iPhone", "IPHONE", "ButtonFormatiPhone", "ImageComboBoxiPhonePresets", "OutputiPhonePreset",
     ".mp4", "fmt_iphone", 1, kiPhoneLabels, &TSettings::outputiPhonePreset},
    {"AppleTV", "APPLETV", "ButtonFormatAppleTV", "ImageComboBoxAppleTVPresets",
     "OutputAppleTVPreset", ".mp4", "fmt_appletv", 1, kAppleTVLabels,
     &TSettings::outputAppleTVPreset},
    {"PSP", "PSP", "ButtonFormatPSP", "ImageComboBoxPSPPresets", "OutputPSPPreset", ".mp4",
     "fmt_psp", 1, kPSPLabels, &TSettings::outputPSPPreset},
    {"BlackBerry", "BLACKBERRY", "ButtonFormatBlackBerry", "ImageComboBoxBlackBerryPresets",
     "OutputBlackBerryPreset", ".mp4", "fmt_blackberry", 1, kBlackBerryLabels,
     &TSettings::outputBlackBerryPreset},
    {"MobilePhone", "MOBILEPHONE", "ButtonFormatMobilePhone", "ImageComboBoxMobilePhonePresets",
     "OutputMobilePhonePreset", ".mp4", "fmt_mobilephone", 1, kMobilePhoneLabels,
     &TSettings::outputMobilePhonePreset},
    {"iPad", "IPAD", "ButtonFormatiPad", "ImageComboBoxiPadPresets", "OutputiPadPreset", ".mp4",
     "fmt_ipad", 0, kiPadLabels, &TSettings::outputiPadPreset},
    {"Android", "ANDROID", "ButtonFormatAndroid", "ImageComboBoxAndroidPresets",
     "OutputAndroidPreset", ".mp4", "fmt_android", 0, kAndroidLabels,
     &TSettings::outputAndroidPreset},
}};

// Audio formats sit after the video and device tables in kClasses, so their ordinals start after
// all of those: with eleven video and eight device entries as listed, MP3 (index 1 here) has
// ordinal 11 + 8 + 1 = 20.
constexpr std::array<TFormatInfo, kAudioFormatCount> kAudioFormats = {{
    {"WAV", "WAV", "ButtonFormatWAV", "ImageComboBoxWAVPresets", "OutputWAVPreset", ".wav",
     "fmt_wav", 3, kWAVLabels, &TSettings::outputWAVPreset},
    {"MP3", "MP3", "ButtonFormatMP3", "ImageComboBoxMP3Presets", "OutputMP3Preset", ".mp3",
     "fmt_mp3", 2, kMP3Labels, &TSettings::outputMP3Preset},
    {"WMA", "WMA", "ButtonFormatWMA", "ImageComboBoxWMAPresets", "OutputWMAPreset", ".wma",
     "fmt_wma", 1, kWMALabels, &TSettings::outputWMAPreset},
    {"OGG", "OGG", "ButtonFormatOGG", "ImageComboBoxOGGPresets", "OutputOGGPreset", ".ogg",
     "fmt_ogg", 3, kOGGLabels, &TSettings::outputOGGPreset},
    {"AAC", "AAC", "ButtonFormatAAC", "ImageComboBoxAACPresets", "OutputAACPreset", ".aac",
     "fmt_aac", 3, kAACLabels, &TSettings::outputAACPreset},
    {"M4A", "M4A", "ButtonFormatM4A", "ImageComboBoxM4APresets", "OutputM4APreset", ".m4a",
     "fmt_m4a", 0, kM4ALabels, &TSettings::outputM4APreset},
    {"FLAC", "FLAC", "ButtonFormatFLAC", "ImageComboBoxFLACPresets", "OutputFLACPreset", ".flac",
     "fmt_flac", 5, kFLACLabels, &TSettings::outputFLACPreset},
    {"MP2", "MP2", "ButtonFormatMP2", "ImageComboBoxMP2Presets", "OutputMP2Preset", ".mp2",
     "fmt_mp2", 0, kMP2Labels, &TSettings::outputMP2Preset},
    {"Opus", "OPUS", "ButtonFormatOpus", "ImageComboBoxOpusPresets", "OutputOpusPreset", ".opus",
     "fmt_opus", 2, kOpusLabels, &TSettings::outputOpusPreset},
}};

// Position in this array is the class index that every function takes as formatClass, and
// FormatOrdinal sums format counts in this order. Each formatField names the TSettings member that
// stores the class's chosen format index.
constexpr std::array<TFormatClassInfo, kFormatClassCount> kClasses = {{
    {"Video", "ButtonToFormatVideo", "TabSheetToFormatVideo", "class_video", kVideoFormats,
     &TSettings::outputVideoFormat},
    {"Device", "ButtonToFormatDevice", "TabSheetToFormatDevice", "class_device", kDeviceFormats,
     &TSettings::outputDeviceFormat},
    {"Audio", "ButtonToFormatAudio", "TabSheetToFormatAudio", "class_audio", kAudioFormats,
     &TSettings::outputAudioFormat},
}};

} // namespace

// Returns the static table itself; the reference stays valid for the whole run.
const std::array<TFormatClassInfo, kFormatClassCount>& FormatClasses() {
    return kClasses;
}

// An out-of-range class yields 0, so loops over a class's formats run zero times and FindFormat
// rejects every format of it.
int FormatCount(int formatClass) {
    if (formatClass < 0 || formatClass >= kFormatClassCount)
        return 0;
    return static_cast<int>(kClasses[static_cast<size_t>(formatClass)].formats.size());
}

// The class is checked only through FormatCount: for class 5, say, the count is 0, so format 0
// fails "format >= 0" and null comes back before kClasses is indexed.
const TFormatInfo* FindFormat(int formatClass, int format) {
    if (format < 0 || format >= FormatCount(formatClass))
        return nullptr;
    return &kClasses[static_cast<size_t>(formatClass)].formats[static_cast<size_t>(format)];
}

// Gives a format's position in one flat numbering over all classes: its index plus the format
// counts of all earlier classes. With eleven video and eight device formats, device format 2 gets
// 11 + 2 = 13. -1 for an unknown pair.
int FormatOrdinal(int formatClass, int format) {
    if (!FindFormat(formatClass, format))
        return -1;
    int ordinal = format;
    for (int c = 0; c < formatClass; ++c)
        ordinal += FormatCount(c);
    return ordinal;
}

// Fills the identity step by step from settings and returns as soon as a step fails, so a valid
// class with an unknown format yields an id with only formatClass set and the rest left as
// default-constructed.
TPresetIdentity PresetIdentityOf(const TSettings& settings) {
    TPresetIdentity id;
    const int c = settings.outputFormatClass;
    // Only the upper bound is tested here; a class index past the table returns the untouched id.
    if (c >= kFormatClassCount)
        return id;
    id.formatClass = c;
    // Reads the class's chosen format through its pointer-to-member, then checks that index
    // against the class's table.
    const int f = settings.*kClasses[static_cast<size_t>(c)].formatField;
    if (!FindFormat(c, f))
        return id;
    id.format = f;
    // Any stored preset index is passed on; the preset tables decide what an index
    // outside the list means.
    id.preset = settings.*FindFormat(c, f)->presetField;
    return id;
}

// Empty QString for an unknown pair; every device format gives ".mp4".
QString OutputExtension(int formatClass, int format) {
    const TFormatInfo* info = FindFormat(formatClass, format);
    return info ? QString::fromLatin1(info->extension) : QString();
}

// The pointer leads into the caller's settings object and is valid only while that object lives;
// null for an unknown pair.
qint32* PresetField(TSettings& settings, int formatClass, int format) {
    const TFormatInfo* info = FindFormat(formatClass, format);
    return info ? &(settings.*info->presetField) : nullptr;
}

// Returns the stored value as it is, even when it lies outside the label list; -1 only for an
// unknown class or format.
qint32 PresetIndex(const TSettings& settings, int formatClass, int format) {
    const TFormatInfo* info = FindFormat(formatClass, format);
    return info ? settings.*info->presetField : -1;
}

// ---- Layout ------------------------------------------------------------------------------

TFormatSwitches TFormatSwitches::FromBranding(const TBranding& branding) {
    // Copies the per-format flags as they are; the branding arrays must have the same types as the
    // switch arrays for these assignments to compile.
    TFormatSwitches s;
    s.video = branding.videoFormats;
    s.device = branding.deviceFormats;
    s.audio = branding.audioFormats;
    return s;
}

// Every format of every class is offered, for example when no branding limits the choice.
TFormatSwitches TFormatSwitches::AllOn() {
    TFormatSwitches s;
    s.video.fill(true);
    s.device.fill(true);
    s.audio.fill(true);
    return s;
}

// FindFormat runs first, so f is within the format table before it indexes a switch array, and a
// bad class returns false before the switch. The default branch is reached only for the remaining
// valid class, audio.
bool TFormatSwitches::offered(int formatClass, int format) const {
    if (!FindFormat(formatClass, format))
        return false;
    const auto f = static_cast<size_t>(format);
    switch (formatClass) {
    case fcVideo:
        return video[f];
    case fcDevice:
        return device[f];
    default:
        return audio[f];
    }
}

// Places each offered format button of each class in a grid counted only over offered formats, so
// hidden formats leave no gaps; a format not offered keeps its default-constructed place. The
// number of columns comes from classPageWidth less the 12 px of margins, divided by
// kFormatCellWidth, with at least one. If kFormatCellWidth is 62 and classPageWidth is 400: (400 -
// 12) / 62 = 6 columns, and the eighth offered button (cell 7) gets left 10 + 1 * 64 = 74 in the
// second row.
TFormatButtonLayout LayoutFormatButtons(const TFormatSwitches& switches, int classPageWidth,
                                        int pageWidth) {
    TFormatButtonLayout layout;
    // Format cells are 62 wide with a 2 px gap; 10 px margin on the left, 2 on the right.
    const int formatColumns = std::max(1, (classPageWidth - 10 - 2) / kFormatCellWidth);
    std::array<bool, kFormatClassCount> classShown{};
    for (int c = 0; c < kFormatClassCount; ++c) {
        auto& places = layout.formats[static_cast<size_t>(c)];
        // Sized to the whole table, so callers can index places by format even for formats that
        // are not shown.
        places.resize(static_cast<size_t>(FormatCount(c)));
        int cell = 0;
        for (int f = 0; f < FormatCount(c); ++f) {
            if (!switches.offered(c, f))
                continue;
            TButtonPlace& p = places[static_cast<size_t>(f)];
            p.visible = true;
            p.left = 10 + (cell % formatColumns) * (kFormatCellWidth + 2);
            p.top = 5 + (cell / formatColumns) * (kFormatCellHeight + 3);
            ++cell;
        }
        // A class counts as shown only when at least one of its formats is offered; its class
        // button is then placed below.
        classShown[static_cast<size_t>(c)] = cell > 0;
    }

    // Class buttons use the same grid arithmetic: columns from pageWidth less 18, starting 18 px
    // from the left and 135 px from the top, one kClassCellWidth step per column.
    const int classColumns = std::max(1, (pageWidth - 18) / kClassCellWidth);
    int cell = 0;
    for (int c = 0; c < kFormatClassCount; ++c) {
        if (!classShown[static_cast<size_t>(c)])
            continue;
        TButtonPlace& p = layout.classes[static_cast<size_t>(c)];
        p.visible = true;
        p.left = 18 + (cell % classColumns) * kClassCellWidth;
        p.top = 135 + (cell / classColumns) * kClassCellHeight;
        ++cell;
    }
    // A single class needs no buttons to choose it: its page moves up into their place.
    if (cell == 1) {
        for (TButtonPlace& p : layout.classes)
            p.visible = false;
        layout.classPagesTop = kClassPagesTopAlone;
    } else {
        layout.classPagesTop = kClassPagesTopWithButtons;
    }
    return layout;
}

// ---- Selections --------------------------------------------------------------------------

int TOutputPageState::presetOf(int cls, int fmt) const {
    const int ordinal = FormatOrdinal(cls, fmt);
    return ordinal < 0 ? -1 : preset[static_cast<size_t>(ordinal)];
}

// An invalid class clears the page's class to -1 but leaves settings.outputFormatClass as it was;
// a valid one is written to both at once.
void SelectFormatClass(TOutputPageState& page, TSettings& settings, int formatClass) {
    if (formatClass < 0 || formatClass >= kFormatClassCount) {
        page.formatClass = -1;
        return;
    }
    page.formatClass = formatClass;
    settings.outputFormatClass = static_cast<std::uint8_t>(formatClass);
}

// An invalid class changes nothing; an unknown format marks that class's page slot -1 and leaves
// the stored format as it was. A valid format is written to both page and settings.
void SelectFormat(TOutputPageState& page, TSettings& settings, int formatClass, int format) {
    if (formatClass < 0 || formatClass >= kFormatClassCount)
        return;
    const auto c = static_cast<size_t>(formatClass);
    if (!FindFormat(formatClass, format)) {
        page.format[c] = -1;
        return;
    }
    page.format[c] = format;
    settings.*kClasses[c].formatField = static_cast<std::uint8_t>(format);
}

// Writes only the page, never settings; an index outside the format's label list is stored as -1.
// Example: index 7 for M4A, which has two labels, becomes -1.
void SelectPreset(TOutputPageState& page, int formatClass, int format, int preset) {
    const TFormatInfo* info = FindFormat(formatClass, format);
    if (!info)
        return;
    const bool inList = preset >= 0 && preset < static_cast<int>(info->presets.size());
    page.preset[static_cast<size_t>(FormatOrdinal(formatClass, format))] = inList ? preset : -1;
}

// Each SelectFormat call writes only its own class's slot and writes back the value it read, so a
// stored index that is out of range shows as -1 on the page while settings keep it.
void RestoreOutputChoice(TOutputPageState& page, TSettings& settings) {
    page.folderText = settings.outputFileDir;
    SelectFormatClass(page, settings, settings.outputFormatClass);
    // Audio first, then Video and Device, each with its own stored index.
    SelectFormat(page, settings, fcAudio, settings.outputAudioFormat);
    SelectFormat(page, settings, fcVideo, settings.outputVideoFormat);
    SelectFormat(page, settings, fcDevice, settings.outputDeviceFormat);
    // Every format's preset slot is refilled, not only the chosen format's, so switching formats
    // on the page later finds each one's restored preset.
    for (int c = 0; c < kFormatClassCount; ++c) {
        for (int f = 0; f < FormatCount(c); ++f)
            SelectPreset(page, c, f, PresetIndex(settings, c, f));
    }
}

// Class and format choices reach settings when they are selected; this writes the folder and every
// preset field. Because the page holds -1 for stored preset indices that were outside their lists,
// a Restore followed by a Store turns those stored values into -1.
void StoreOutputChoice(const TOutputPageState& page, TSettings& settings) {
    settings.outputFileDir = WithTrailingSeparator(page.folderText);
    for (int c = 0; c < kFormatClassCount; ++c) {
        for (int f = 0; f < FormatCount(c); ++f)
            *PresetField(settings, c, f) = page.presetOf(c, f);
    }
}

// Writes the folder to page and settings together, unlike presets, which reach settings only
// through StoreOutputChoice.
void OutputFolderChosen(TOutputPageState& page, TSettings& settings, const QString& folder) {
    page.folderText = WithTrailingSeparator(folder);
    settings.outputFileDir = page.folderText;
}

} // namespace quillet
