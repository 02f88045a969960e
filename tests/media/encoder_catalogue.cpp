// Every preset of the format catalogue, as the conversion run fills its output record, is
// accepted with strict options and gives a file that FFmpeg decodes without an error.

#include "FFEncode.h"
#include "FFLoad.h"
#include "MediaFixtures.h"
#include "MediaTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>

namespace {

const char* const kTextA =
    "flags=+loop\r\ncmp=+chroma\r\ndeblockalpha=0\r\ndeblockbeta=0\r\ncrf=24\r\nrefs=1\r\n"
    "coder=0\r\nme_range=16\r\nsubq=5\r\npartitions=+parti4x4+parti8x8+partp8x8\r\ng=250\r\n"
    "keyint_min=25\r\nlevel=30\r\nqmin=10\r\nqmax=51\r\ntrellis=2\r\nsc_threshold=40\r\n"
    "i_qfactor=0.71\r\n";
const char* const kTextB =
    "flags=+loop\r\ncmp=+chroma\r\npartitions=+parti4x4+partp8x8+partb8x8\r\nme_method=umh\r\n"
    "subq=5\r\ntrellis=1\r\nrefs=2\r\nbf=1\r\ncoder=1\r\nme_range=16\r\ng=300\r\n"
    "keyint_min=25\r\nsc_threshold=40\r\ni_qfactor=0.71\r\nbt=64k\r\nmaxrate=4M\r\n"
    "bufsize=4M\r\nrc_eq='blurCplx^(1-qComp)'\r\nqcomp=0.6\r\nqmin=10\r\nqmax=51\r\nqdiff=4\r\n"
    "level=21";

struct Preset {
    const char* Name;
    const char* Ext;
    bool AudioClass;
    const char *VideoCodec, *VideoPreset, *VideoTag;
    int TargetType, TargetNorm;
    const char *FrameSize, *FrameRate, *Aspect;
    int VideoBitrate, MaxRate, MinRate, BufSize;
    const char* AudioCodec;
    int Channels, SampleRate, AudioBitrate;
    const char* Text;
    const char* Format = "";
};

// The preset tables of the catalogue, one row per preset (WMA preset 4 takes the source's
// audio bit rate; 128000 stands for it here).
const Preset kPresets[] = {
    {"AVI0",  ".avi", false, "mpeg4", "",           "XVID", 0,     0,      "1280x720", "", "16:9",
     4500000, -1,     -1,    -1,      "libmp3lame", 2,      44100, 192000, "",         ""},
    {"AVI1",
     ".avi",
     false,
     "libx264",
     "libx264-default",
     "",
     0,
     0,
     "1920x1080",
     "",
     "16:9",
     4200000,
     -1,
     -1,
     -1,
     "libmp3lame",
     2,
     44100,
     256000,
     "",
     ""},
    {"AVI2",  ".avi", false, "mpeg4", "",           "XVID", 0,     0,      "", "", "",
     2500000, -1,     -1,    -1,      "libmp3lame", 2,      44100, 256000, "", ""},
    {"AVI3",  ".avi", false, "mpeg4", "",           "XVID", 0,     0,      "", "", "",
     1500000, -1,     -1,    -1,      "libmp3lame", 2,      44100, 192000, "", ""},
    {"AVI4", ".avi", false, "mpeg4", "",           "XVID", 0,     0,     "", "", "",
     768000, -1,     -1,    -1,      "libmp3lame", 2,      44100, 96000, "", ""},
    {"AVI5",  ".avi", false, "mpeg4", "",           "XVID", 0,     0,      "720x540", "", "",
     2500000, -1,     -1,    -1,      "libmp3lame", 2,      44100, 256000, "",        ""},
    {"AVI6",  ".avi", false, "mpeg4", "",           "XVID", 0,     0,      "512x384", "", "",
     1500000, -1,     -1,    -1,      "libmp3lame", 2,      44100, 192000, "",        ""},
    {"AVI7", ".avi", false, "mpeg4", "",           "XVID", 0,     0,     "320x240", "", "",
     768000, -1,     -1,    -1,      "libmp3lame", 2,      44100, 96000, "",        ""},
    {"AVI8",  ".avi", false, "libx264", "libx264-default", "", 0,     0,      "", "", "",
     1200000, -1,     -1,    -1,        "libmp3lame",      2,  44100, 192000, "", ""},
    {"AVI9", ".avi", false, "libx264", "libx264-default", "", 0,     0,     "", "", "",
     768000, -1,     -1,    -1,        "libmp3lame",      2,  44100, 96000, "", ""},
    {"AVI10", ".avi", false, "mpeg4", "",           "FMP4", 0,     0,     "320x240", "", "",
     460000,  -1,     -1,    -1,      "libmp3lame", 2,      44100, 96000, "",        ""},
    {"AVI11", ".avi", false, "mpeg4", "",           "FMP4", 0,     0,     "240x180", "", "",
     324000,  -1,     -1,    -1,      "libmp3lame", 2,      44100, 96000, "",        ""},
    {"AVI12", ".avi", false, "mpeg4", "",           "XVID", 0,     0,      "", "", "",
     1600000, -1,     -1,    -1,      "libmp3lame", 2,      44100, 192000, "", ""},
    {"AVI13", ".avi", false, "mpeg4", "",           "XVID", 0,     0,      "480x272", "", "",
     760000,  -1,     -1,    -1,      "libmp3lame", 2,      44100, 128000, "",        ""},
    {"AVI14", ".avi", false, "mpeg4", "",           "XVID", 0,     0,      "720x480", "", "",
     1400000, -1,     -1,    -1,      "libmp3lame", 2,      44100, 192000, "",        ""},
    {"AVI15", ".avi", false, "mpeg4", "",           "XVID", 0,     0,      "640x480", "", "",
     1000000, -1,     -1,    -1,      "libmp3lame", 2,      44100, 192000, "",        ""},
    {"AVI16", ".avi", false, "mpeg4", "",           "XVID", 0,     0,      "320x240", "", "",
     600000,  -1,     -1,    -1,      "libmp3lame", 2,      44100, 128000, "",        ""},
    {"AVI17", ".avi", false, "mpeg4", "",           "XVID", 0,     0,      "720x480", "30", "",
     1200000, -1,     -1,    -1,      "libmp3lame", 2,      44100, 705000, "",        ""},
    {"AVI18", ".avi", false, "mpeg4", "",           "XVID", 0,     0,     "320x240", "15", "",
     224000,  -1,     -1,    -1,      "libmp3lame", 2,      44100, 96000, "",        ""},
    {"AVI19", ".avi", false, "mpeg4", "",           "XVID", 0,     0,     "320x240", "15", "",
     460000,  -1,     -1,    -1,      "libmp3lame", 2,      44100, 96000, "",        ""},
    {"AVI20", ".avi", false, "mpeg4", "",           "XVID", 0,     0,      "160x120", "15", "",
     480000,  -1,     -1,    -1,      "libmp3lame", 2,      44100, 128000, "",        ""},
    {"AVI21", ".avi", false, "mjpeg", "",          "", 0,     0,       "640x480", "", "",
     4096000, -1,     -1,    -1,      "pcm_s16le", 2,  44100, 1411000, "",        ""},
    {"AVI22", ".avi", false, "mpeg4", "",           "XVID", 0,     0,      "640x480", "25", "",
     1500000, -1,     -1,    -1,      "libmp3lame", 2,      44100, 128000, "",        ""},
    {"AVI23", ".avi", false, "mpeg4", "",           "XVID", 0,     0,     "320x240", "30", "",
     768000,  -1,     -1,    -1,      "libmp3lame", 2,      44100, 96000, "",        ""},
    {"AVI24", ".avi", false, "mpeg4", "",           "XVID", 0,     0,      "640x480", "30", "",
     2000000, -1,     -1,    -1,      "libmp3lame", 2,      44100, 128000, "",        ""},
    {"AVI25", ".avi", false, "mpeg4", "",           "XVID", 0,     0,      "320x240", "", "",
     2700000, -1,     -1,    -1,      "libmp3lame", 2,      44100, 128000, "",        ""},
    {"AVI26", ".avi", false, "mpeg4", "",           "XVID", 0,     0,      "320x240", "25", "",
     1000000, -1,     -1,    -1,      "libmp3lame", 2,      44100, 128000, "",        ""},
    {"AVI27", ".avi", false, "mpeg4", "",           "DIVX", 0,     0,      "", "", "",
     1200000, -1,     -1,    -1,      "libmp3lame", 2,      44100, 192000, "", ""},
    {"AVI28", ".avi", false, "rawvideo", "",          "", 0,     0,       "", "", "",
     -1,      -1,     -1,    -1,         "pcm_s16le", 2,  44100, 1411000, "", ""},
    {"MP40", ".mp4", false, "libx264", "",        "", 0,     0,      "320x240", "30", "",
     640000, -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextA,    ""},
    {"MP41", ".mp4", false, "libx264", "",        "", 0,     0,      "640x480", "30", "",
     640000, -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextA,    ""},
    {"MP42", ".mp4", false, "mpeg4", "",        "", 0,     0,      "320x240", "30", "",
     600000, -1,     -1,    -1,      "libfaac", 2,  44100, 128000, "",        ""},
    {"MP43", ".mp4", false, "libx264", "",        "", 0,     0,      "640x420", "30", "",
     640000, -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextA,    ""},
    {"MP44",    ".mp4",  false, "libx264", "libx264-default",
     "",        0,       0,     "848x480", "30000/1001",
     "16:9",    2600000, -1,    -1,        -1,
     "libfaac", 2,       48000, 256000,    "",
     ""},
    {"MP45",    ".mp4",       false,  "libx264", "",   "", 0,  0,
     "848x480", "30000/1001", "16:9", 2600000,   -1,   -1, -1, "libfaac",
     2,         48000,        256000, kTextB,    "psp"},
    {"MP46",    ".mp4",       false,  "libx264", "",   "", 0,  0,
     "848x480", "30000/1001", "16:9", 2600000,   -1,   -1, -1, "libfaac",
     2,         48000,        768000, kTextB,    "psp"},
    {"MP47",    ".mp4",       false,  "libx264", "",   "", 0,  0,
     "368x208", "30000/1001", "16:9", 520000,    -1,   -1, -1, "libfaac",
     2,         48000,        128000, kTextB,    "psp"},
    {"MP48",    ".mp4",       false,  "libx264", "",   "", 0,  0,
     "480x272", "30000/1001", "16:9", 720000,    -1,   -1, -1, "libfaac",
     2,         48000,        128000, kTextB,    "psp"},
    {"MP49",  ".mp4", false, "mpeg4", "",        "", 0,     0,     "640x480", "", "",
     1200000, -1,     -1,    -1,      "libfaac", 2,  24000, 96000, "",        ""},
    {"MP410", ".mp4", false, "mpeg4", "",        "", 0,     0,     "320x240", "", "",
     640000,  -1,     -1,    -1,      "libfaac", 2,  22050, 64000, "",        ""},
    {"MP411", ".mp4", false, "mpeg4", "",        "", 0,     0,     "720x480", "", "",
     1200000, -1,     -1,    -1,      "libfaac", 2,  48000, 96000, "",        ""},
    {"MP412", ".mp4", false, "mpeg4", "",        "", 0,     0,     "176x144", "15", "",
     120000,  -1,     -1,    -1,      "libfaac", 2,  44100, 96000, "",        ""},
    {"MP413", ".mp4", false, "mpeg4", "",        "", 0,     0,     "128x96", "12", "",
     56000,   -1,     -1,    -1,      "libfaac", 2,  22050, 56000, "",       ""},
    {"MP414", ".mp4", false, "mpeg4", "",        "", 0,     0,      "", "25", "",
     2500000, -1,     -1,    -1,      "libfaac", 2,  48000, 256000, "", ""},
    {"MP415", ".mp4", false, "mpeg4", "",        "", 0,     0,      "", "25", "",
     1200000, -1,     -1,    -1,      "libfaac", 2,  48000, 192000, "", ""},
    {"MP416", ".mp4", false, "mpeg4", "",        "", 0,     0,      "", "25", "",
     700000,  -1,     -1,    -1,      "libfaac", 2,  48000, 128000, "", ""},
    {"MP417", ".mp4", false, "mpeg4", "",        "", 0,     0,      "640x480", "24", "",
     1500000, -1,     -1,    -1,      "libfaac", 2,  48000, 128000, "",        ""},
    {"MP418", ".mp4", false, "mpeg4", "",        "", 0,     0,     "320x240", "30", "",
     768000,  -1,     -1,    -1,      "libfaac", 2,  48000, 96000, "",        ""},
    {"FLV0", ".flv",  false, "libx264", "libx264-default",
     "",     0,       0,     "",        "",
     "",     1200000, -1,    -1,        -1,
     "",     2,       44100, 160000,    "",
     ""},
    {"FLV1", ".flv", false, "libx264", "libx264-default",
     "",     0,      0,     "",        "20",
     "",     930000, -1,    -1,        -1,
     "",     2,      44100, 160000,    "",
     ""},
    {"FLV2", ".flv", false, "", "", "", 0,     0,     "352x288", "15", "",
     780000, -1,     -1,    -1, "", 2,  22050, 64000, "",        ""},
    {"FLV3", ".flv", false, "", "", "", 0,     0,     "320x240", "15", "",
     640000, -1,     -1,    -1, "", 2,  11025, 48000, "",        ""},
    {"FLV4", ".flv", false, "", "", "", 0,     0,     "276x144", "15", "",
     480000, -1,     -1,    -1, "", 1,  11025, 24000, "",        ""},
    {"SWF0",  ".swf", false, "", "", "", 0,     0,      "", "25", "",
     1200000, -1,     -1,    -1, "", 2,  44100, 160000, "", ""},
    {"SWF1", ".swf", false, "", "", "", 0,     0,      "", "25", "",
     920000, -1,     -1,    -1, "", 2,  44100, 112000, "", ""},
    {"SWF2", ".swf", false, "", "", "", 0,     0,     "352x288", "15", "",
     780000, -1,     -1,    -1, "", 2,  22050, 64000, "",        ""},
    {"SWF3", ".swf", false, "", "", "", 0,     0,     "320x240", "25", "",
     640000, -1,     -1,    -1, "", 2,  11025, 48000, "",        ""},
    {"SWF4", ".swf", false, "", "", "", 0,     0,     "176x144", "15", "",
     480000, -1,     -1,    -1, "", 1,  11025, 24000, "",        ""},
    {"MPEG0",     ".mpg",       false,  "mpeg2video", "",       "",       0,       0,
     "1920x1080", "30000/1001", "4:3",  15000000,     15000000, 15000000, 6881000, "mp2",
     2,           48000,        224000, "",           ""},
    {"MPEG1",    ".mpg",       false,  "mpeg2video", "", "", 0,  0,
     "1280x720", "30000/1001", "4:3",  9000000,      -1, -1, -1, "mp2",
     2,          48000,        224000, "",           ""},
    {"MPEG2", ".mpg", false, "",    "", "",    3,      2,  "", "30000/1001", "4:3", 4000000,
     -1,      -1,     -1,    "mp2", 2,  48000, 224000, "", ""},
    {"MPEG3", ".mpg", false, "", "",    "", 3,     1,      "", "25", "4:3",
     4000000, -1,     -1,    -1, "mp2", 2,  48000, 224000, "", ""},
    {"MPEG4", ".mpg",  false,   "mpeg1video", "", "",    0,      0,  "", "30000/1001", "", 4000000,
     4000000, 4000000, 1835000, "mp2",        2,  44100, 224000, "", ""},
    {"MPEG5", ".mpg",  false,   "mpeg2video", "", "",    0,      0,  "", "30000/1001", "", 4000000,
     4000000, 4000000, 1835000, "mp2",        2,  44100, 224000, "", ""},
    {"MPEG6",   ".mpg",       false,  "mpeg1video", "",      "",      0,      0,
     "720x480", "30000/1001", "",     1150000,      1150000, 1150000, 527000, "mp2",
     2,         44100,        128000, "",           ""},
    {"MPEG7",   ".mpg",       false,  "mpeg1video", "",     "",     0,      0,
     "720x480", "30000/1001", "",     860000,       860000, 860000, 394000, "mp2",
     2,         44100,        128000, "",           ""},
    {"MPEG8",   ".mpg",       false,  "mpeg1video", "",     "",     0,      0,
     "320x240", "30000/1001", "",     780000,       780000, 780000, 357000, "mp2",
     2,         44100,        112000, "",           ""},
    {"MPEG9", ".mpg",  false,   "mpeg1video", "",    "", 0,     0,      "720x480", "30", "",
     2000000, 2000000, 2000000, 917000,       "mp2", 2,  44100, 192000, "",        ""},
    {"MPEG10", ".mpg", false, "",    "", "",    2,      2,  "", "30000/1001", "4:3", 2376000,
     -1,       -1,     -1,    "mp2", 2,  44100, 224000, "", ""},
    {"MPEG11", ".mpg", false, "", "",    "", 2,     1,      "", "25", "4:3",
     2376000,  -1,     -1,    -1, "mp2", 2,  44100, 224000, "", ""},
    {"MPEG12", ".mpg", false, "",    "", "",    1,      2,  "", "30000/1001", "4:3", 1150000,
     -1,       -1,     -1,    "mp2", 2,  44100, 224000, "", ""},
    {"MPEG13", ".mpg", false, "", "",    "", 1,     1,      "", "25", "4:3",
     1150000,  -1,     -1,    -1, "mp2", 2,  44100, 224000, "", ""},
    {"RM0",   ".rm", false, "rv20", "", "", 0,  0,  "", "", "",
     1024000, -1,    -1,    -1,     "", -1, -1, -1, "", ""},
    {"RM1",  ".rm", false, "rv20", "", "", 0,  0,  "", "", "",
     750000, -1,    -1,    -1,     "", -1, -1, -1, "", ""},
    {"RM2",  ".rm", false, "rv20", "", "", 0,  0,  "", "", "",
     512000, -1,    -1,    -1,     "", -1, -1, -1, "", ""},
    {"RM3",  ".rm", false, "rv20", "", "", 0,  0,  "", "", "",
     256000, -1,    -1,    -1,     "", -1, -1, -1, "", ""},
    {"RM4",  ".rm", false, "rv20", "", "", 0,  0,  "", "", "",
     128000, -1,    -1,    -1,     "", -1, -1, -1, "", ""},
    {"WMV0", ".wmv", false, "wmv2",  "", "",    0,      0,  "1920x1080", "30000/1001", "", 9000000,
     -1,     -1,     -1,    "wmav2", 2,  48000, 384000, "", ""},
    {"WMV1", ".wmv", false, "wmv2",  "", "",    0,      0,  "1280x720", "30000/1001", "", 7000000,
     -1,     -1,     -1,    "wmav2", 2,  48000, 384000, "", ""},
    {"WMV2",  ".wmv", false, "wmv2", "",      "", 0,     0,      "320x240", "25", "",
     1112000, -1,     -1,    -1,     "wmav2", 2,  44100, 192000, "",        ""},
    {"WMV3", ".wmv", false, "wmv2", "",      "", 0,     0,      "320x240", "25", "",
     568000, -1,     -1,    -1,     "wmav2", 2,  44100, 128000, "",        ""},
    {"WMV4", ".wmv", false, "wmv2", "",      "", 0,     0,     "192x144", "20", "",
     176000, -1,     -1,    -1,     "wmav2", 2,  32000, 48000, "",        ""},
    {"WMV5", ".wmv", false, "wmv2", "",      "", 0,     0,      "352x288", "25", "",
     920000, -1,     -1,    -1,     "wmav2", 2,  44100, 128000, "",        ""},
    {"WMV6", ".wmv", false, "wmv2", "",      "", 0,     0,      "320x240", "25", "",
     600000, -1,     -1,    -1,     "wmav2", 2,  44100, 128000, "",        ""},
    {"WMV7", ".wmv", false, "wmv2", "",      "", 0,     0,     "352x288", "25", "",
     400000, -1,     -1,    -1,     "wmav2", 2,  44100, 96000, "",        ""},
    {"WMV8", ".wmv", false, "wmv2", "",      "", 0,     0,      "480x272", "25", "",
     700000, -1,     -1,    -1,     "wmav2", 2,  44100, 192000, "",        ""},
    {"WMV9", ".wmv", false, "wmv2", "",      "", 0,     0,      "320x240", "25", "",
     720000, -1,     -1,    -1,     "wmav2", 2,  44100, 128000, "",        ""},
    {"WMV10", ".wmv", false, "wmv2", "",      "", 0,     0,      "320x240", "25", "",
     480000,  -1,     -1,    -1,     "wmav2", 2,  44100, 128000, "",        ""},
    {"WMV11", ".wmv", false, "wmv2", "",      "", 0,     0,      "352x288", "24", "",
     768000,  -1,     -1,    -1,     "wmav2", 2,  44100, 128000, "",        ""},
    {"WMV12", ".wmv", false, "wmv2", "",      "", 0,     0,      "320x240", "30", "",
     768000,  -1,     -1,    -1,     "wmav2", 2,  48000, 128000, "",        ""},
    {"WMV13", ".wmv", false, "wmv2", "",      "", 0,     0,      "320x240", "25", "",
     380000,  -1,     -1,    -1,     "wmav2", 2,  44100, 128000, "",        ""},
    {"WMV14", ".wmv", false, "wmv2", "",      "", 0,     0,     "320x240", "25", "",
     220000,  -1,     -1,    -1,     "wmav2", 2,  44100, 96000, "",        ""},
    {"WMV15", ".wmv", false, "wmv2", "",      "", 0,     0,      "320x240", "25", "",
     2500000, -1,     -1,    -1,     "wmav2", 2,  48000, 196000, "",        ""},
    {"WMV16", ".wmv", false, "wmv2", "",      "", 0,     0,      "320x240", "25", "",
     720000,  -1,     -1,    -1,     "wmav2", 2,  44100, 128000, "",        ""},
    {"WMV17", ".wmv", false, "wmv2", "",      "", 0,     0,     "320x240", "25", "",
     480000,  -1,     -1,    -1,     "wmav2", 2,  44100, 96000, "",        ""},
    {"MOV0",  ".mov", false, "libx264", "libx264-default", "", 0,     0,      "", "", "",
     1200000, -1,     -1,    -1,        "libfaac",         2,  48000, 320000, "", ""},
    {"MOV1",  ".mov", false, "libx264", "libx264-default", "", 0,     0,      "848x480", "", "",
     1200000, -1,     -1,    -1,        "libfaac",         2,  48000, 320000, "",        ""},
    {"MOV2",  ".mov", false, "libx264", "libx264-default", "", 0,     0,      "720x576", "", "",
     1200000, -1,     -1,    -1,        "libfaac",         2,  48000, 320000, "",        ""},
    {"MOV3",   ".mov", false, "mjpeg", "",           "", 0,     0,      "", "", "",
     16384000, -1,     -1,    -1,      "libmp3lame", 2,  44100, 256000, "", ""},
    {"MOV4",  ".mov", false, "h263", "",           "", 0,     0,      "352x288", "", "",
     6144000, -1,     -1,    -1,     "libmp3lame", 2,  44100, 128000, "",        ""},
    {"MOV5", ".mov", false, "mpeg4", "",           "", 0,     0,      "", "", "",
     921600, -1,     -1,    -1,      "libmp3lame", 2,  44100, 192000, "", ""},
    {"MOV6",  ".mov", false, "h263", "",           "", 0,     0,      "176x144", "", "",
     4014080, -1,     -1,    -1,     "libmp3lame", 2,  44100, 128000, "",        ""},
    {"MOV7", ".mov", false, "mpeg4", "",           "", 0,     0,     "", "", "",
     614400, -1,     -1,    -1,      "libmp3lame", 2,  44100, 96000, "", ""},
    {"MOV8", ".mov", false, "svq1", "",           "", 0,     0,     "", "", "",
     921600, -1,     -1,    -1,     "libmp3lame", 2,  44100, 96000, "", ""},
    {"MOV9", ".mov", false, "svq1",         "", "",    0,      0,  "", "", "", 921600,
     -1,     -1,     -1,    "adpcm_ima_qt", 2,  44100, 352000, "", ""},
    {"3GP0", ".3gp", false, "h263", "", "", 0,    0,     "176x144", "12", "",
     240000, -1,     -1,    -1,     "", 1,  8000, 12200, "",        ""},
    {"3GP1", ".3gp", false, "mpeg4", "",        "", 0,     0,     "176x144", "15", "",
     104000, -1,     -1,    -1,      "libfaac", 1,  32000, 64000, "",        ""},
    {"3GP2", ".3gp", false, "mpeg4", "", "", 0,    0,     "176x144", "12", "",
     64000,  -1,     -1,    -1,      "", 1,  8000, 12200, "",        ""},
    {"3GP3", ".3gp", false, "h263", "", "", 0,    0,     "128x96", "10", "",
     140000, -1,     -1,    -1,     "", 1,  8000, 10200, "",       ""},
    {"3GP4", ".3gp", false, "mpeg4", "", "", 0,    0,    "128x96", "10", "",
     44000,  -1,     -1,    -1,      "", 1,  8000, 6700, "",       ""},
    {"iPod0", ".mp4", false, "libx264", "",        "", 0,     0,      "640x480", "30", "",
     2500000, -1,     -1,    -1,        "libfaac", 2,  48000, 160000, kTextA,    ""},
    {"iPod1", ".mp4", false, "libx264", "",        "", 0,     0,      "480x320", "30", "",
     2500000, -1,     -1,    -1,        "libfaac", 2,  48000, 160000, kTextA,    ""},
    {"iPod2", ".mp4", false, "libx264", "",        "", 0,     0,      "480x320", "24", "",
     1300000, -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextA,    ""},
    {"iPod3", ".mp4", false, "libx264", "",        "", 0,     0,      "320x240", "15", "",
     500000,  -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextA,    ""},
    {"iPod4", ".mp4", false, "libx264", "",        "", 0,     0,      "320x240", "30", "",
     2500000, -1,     -1,    -1,        "libfaac", 2,  48000, 160000, kTextA,    ""},
    {"iPod5", ".mp4", false, "libx264", "",        "", 0,     0,      "320x240", "24", "",
     1000000, -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextA,    ""},
    {"iPod6", ".mp4", false, "libx264", "",        "", 0,     0,      "320x240", "15", "",
     500000,  -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextA,    ""},
    {"iPod7", ".mp4", false, "libx264", "",        "", 0,     0,      "320x240", "30", "",
     2500000, -1,     -1,    -1,        "libfaac", 2,  48000, 160000, kTextA,    ""},
    {"iPod8", ".mp4", false, "libx264", "",        "", 0,     0,      "320x240", "24", "",
     1000000, -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextA,    ""},
    {"iPod9", ".mp4", false, "libx264", "",        "", 0,     0,      "320x240", "15", "",
     500000,  -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextA,    ""},
    {"iPhone0", ".mp4", false, "libx264", "",        "", 0,     0,      "640x480", "30", "",
     2500000,   -1,     -1,    -1,        "libfaac", 2,  48000, 160000, kTextA,    ""},
    {"iPhone1", ".mp4", false, "libx264", "",        "", 0,     0,      "480x320", "30", "",
     1300000,   -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextA,    ""},
    {"iPhone2", ".mp4", false, "libx264", "",        "", 0,     0,      "320x240", "15", "",
     500000,    -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextA,    ""},
    {"AppleTV0", ".mp4", false, "libx264", "",        "", 0,     0,      "640x480", "24", "",
     5000000,    -1,     -1,    -1,        "libfaac", 2,  48000, 160000, kTextA,    ""},
    {"AppleTV1", ".mp4", false, "libx264", "",        "", 0,     0,      "720x540", "24", "",
     2000000,    -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextA,    ""},
    {"AppleTV2", ".mp4", false, "libx264", "",        "", 0,     0,      "480x360", "24", "",
     1000000,    -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextA,    ""},
    {"PSP0",  ".mp4", false, "libx264", "",        "", 0,     0,      "480x272", "30", "",
     1500000, -1,     -1,    -1,        "libfaac", 2,  48000, 160000, kTextB,    "psp"},
    {"PSP1",  ".mp4", false, "libx264", "",        "", 0,     0,      "368x208", "24", "",
     1000000, -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextB,    "psp"},
    {"PSP2", ".mp4", false, "libx264", "",        "", 0,     0,      "368x208", "15", "",
     500000, -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextB,    "psp"},
    {"BlackBerry0",
     ".mp4",
     false,
     "libx264",
     "libx264-default",
     "",
     0,
     0,
     "640x480",
     "30",
     "",
     2500000,
     -1,
     -1,
     -1,
     "libfaac",
     2,
     48000,
     160000,
     "",
     ""},
    {"BlackBerry1",
     ".mp4",
     false,
     "libx264",
     "libx264-default",
     "",
     0,
     0,
     "480x320",
     "30",
     "",
     1300000,
     -1,
     -1,
     -1,
     "libfaac",
     2,
     44100,
     128000,
     "",
     ""},
    {"BlackBerry2",
     ".mp4",
     false,
     "libx264",
     "libx264-default",
     "",
     0,
     0,
     "320x240",
     "15",
     "",
     500000,
     -1,
     -1,
     -1,
     "libfaac",
     2,
     44100,
     128000,
     "",
     ""},
    {"MobilePhone0", ".mp4", false, "mpeg4", "",        "", 0,     0,      "320x240", "15", "",
     600000,         -1,     -1,    -1,      "libfaac", 2,  48000, 192000, "",        ""},
    {"MobilePhone1", ".mp4", false, "mpeg4", "",        "", 0,     0,      "176x144", "15", "",
     256000,         -1,     -1,    -1,      "libfaac", 2,  44100, 128000, "",        ""},
    {"MobilePhone2", ".mp4", false, "mpeg4", "",        "", 0,     0,     "176x144", "12", "",
     146000,         -1,     -1,    -1,      "libfaac", 2,  32000, 96000, "",        ""},
    {"MobilePhone3", ".mp4", false, "mpeg4", "",        "", 0,     0,     "128x96", "10", "",
     119000,         -1,     -1,    -1,      "libfaac", 2,  22050, 64000, "",       ""},
    {"iPad0", ".mp4", false, "libx264", "",        "", 0,     0,      "640x480", "30", "",
     2500000, -1,     -1,    -1,        "libfaac", 2,  48000, 160000, kTextA,    ""},
    {"iPad1", ".mp4", false, "libx264", "",        "", 0,     0,      "480x320", "30", "",
     1300000, -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextA,    ""},
    {"iPad2", ".mp4", false, "libx264", "",        "", 0,     0,      "320x240", "15", "",
     500000,  -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextA,    ""},
    {"Android0", ".mp4", false, "libx264", "",        "", 0,     0,      "640x480", "30", "",
     2500000,    -1,     -1,    -1,        "libfaac", 2,  48000, 160000, kTextA,    ""},
    {"Android1", ".mp4", false, "libx264", "",        "", 0,     0,      "480x320", "30", "",
     1300000,    -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextA,    ""},
    {"Android2", ".mp4", false, "libx264", "",        "", 0,     0,      "320x240", "15", "",
     500000,     -1,     -1,    -1,        "libfaac", 2,  44100, 128000, kTextA,    ""},
    {"WAV0", ".wav", true, "", "",          "", 0,     0,  "", "", "",
     -1,     -1,     -1,   -1, "pcm_s16le", 1,  11025, -1, "", ""},
    {"WAV1", ".wav", true, "", "",          "", 0,     0,  "", "", "",
     -1,     -1,     -1,   -1, "pcm_s16le", 1,  22050, -1, "", ""},
    {"WAV2", ".wav", true, "", "",          "", 0,     0,  "", "", "",
     -1,     -1,     -1,   -1, "pcm_s24le", 2,  22050, -1, "", ""},
    {"WAV3", ".wav", true, "", "",          "", 0,     0,  "", "", "",
     -1,     -1,     -1,   -1, "pcm_s32le", 2,  48000, -1, "", ""},
    {"WAV4", ".wav", true, "", "",          "", 0,     0,  "", "", "",
     -1,     -1,     -1,   -1, "pcm_s16le", 2,  44000, -1, "", ""},
    {"MP30", ".mp3", true, "", "",           "", 0,     0,      "", "", "",
     -1,     -1,     -1,   -1, "libmp3lame", 2,  44100, 112000, "", ""},
    {"MP31", ".mp3", true, "", "",           "", 0,     0,      "", "", "",
     -1,     -1,     -1,   -1, "libmp3lame", 2,  48000, 128000, "", ""},
    {"MP32", ".mp3", true, "", "",           "", 0,     0,      "", "", "",
     -1,     -1,     -1,   -1, "libmp3lame", 2,  48000, 256000, "", ""},
    {"MP33", ".mp3", true, "", "",           "", 0,     0,      "", "", "",
     -1,     -1,     -1,   -1, "libmp3lame", 2,  48000, 320000, "", ""},
    {"WMA0", ".wma", true, "", "",      "", 0,     0,      "", "", "",
     -1,     -1,     -1,   -1, "wmav2", 2,  48000, 192000, "", ""},
    {"WMA1", ".wma", true, "", "",      "", 0,     0,     "", "", "",
     -1,     -1,     -1,   -1, "wmav2", 2,  44100, 96000, "", ""},
    {"WMA2", ".wma", true, "", "",      "", 0,     0,      "", "", "",
     -1,     -1,     -1,   -1, "wmav2", 2,  44100, 128000, "", ""},
    {"WMA3", ".wma", true, "", "",      "", 0,     0,      "", "", "",
     -1,     -1,     -1,   -1, "wmav2", 2,  44100, 128000, "", ""},
    {"WMA4", ".wma", true, "", "",      "", 0,     0,      "", "", "",
     -1,     -1,     -1,   -1, "wmav2", 2,  48000, 128000, "", ""},
    {"OGG0", ".ogg", true, "libtheora", "",          "", 0,     0,  "",        "", "",
     -1,     -1,     -1,   -1,          "libvorbis", -1, 11025, -1, "aq=4.97", ""},
    {"OGG1", ".ogg", true, "libtheora", "",          "", 0,     0,  "",        "", "",
     -1,     -1,     -1,   -1,          "libvorbis", -1, 22050, -1, "aq=4.97", ""},
    {"OGG2", ".ogg", true, "libtheora", "",          "", 0,     0,  "",        "", "",
     -1,     -1,     -1,   -1,          "libvorbis", -1, 22050, -1, "aq=4.97", ""},
    {"OGG3", ".ogg", true, "libtheora", "",          "", 0,     0,  "",        "", "",
     -1,     -1,     -1,   -1,          "libvorbis", -1, 44100, -1, "aq=4.97", ""},
    {"OGG4", ".ogg", true, "libtheora", "",          "", 0,     0,  "",        "", "",
     -1,     -1,     -1,   -1,          "libvorbis", -1, 48000, -1, "aq=8.05", ""},
    {"AAC0", ".aac", true, "", "",        "", 0,     0,     "", "", "",
     -1,     -1,     -1,   -1, "libfaac", 1,  16000, 96000, "", ""},
    {"AAC1", ".aac", true, "", "",        "", 0,     0,      "", "", "",
     -1,     -1,     -1,   -1, "libfaac", 1,  22500, 112000, "", ""},
    {"AAC2", ".aac", true, "", "",        "", 0,     0,      "", "", "",
     -1,     -1,     -1,   -1, "libfaac", 2,  22500, 224000, "", ""},
    {"AAC3", ".aac", true, "", "",        "", 0,     0,      "", "", "",
     -1,     -1,     -1,   -1, "libfaac", 2,  44100, 256000, "", ""},
    {"AAC4", ".aac", true, "", "",        "", 0,     0,      "", "", "",
     -1,     -1,     -1,   -1, "libfaac", 2,  48000, 256000, "", ""},
    {"M4A0", ".m4a", true, "", "", "", 0,     0,     "", "", "",
     -1,     -1,     -1,   -1, "", 2,  44100, 96000, "", ""},
    {"M4A1", ".m4a", true, "", "", "", 0,     0,      "", "", "",
     -1,     -1,     -1,   -1, "", 2,  44800, 256000, "", ""},
    {"FLAC0", ".flac", true, "", "", "",     0,  0,  "", "",
     "",      -1,      -1,   -1, -1, "flac", -1, -1, -1, "compression_level=0"},
    {"FLAC1", ".flac", true, "", "", "",     0,  0,  "", "",
     "",      -1,      -1,   -1, -1, "flac", -1, -1, -1, "compression_level=1"},
    {"FLAC2", ".flac", true, "", "", "",     0,  0,  "", "",
     "",      -1,      -1,   -1, -1, "flac", -1, -1, -1, "compression_level=2"},
    {"FLAC3", ".flac", true, "", "", "",     0,  0,  "", "",
     "",      -1,      -1,   -1, -1, "flac", -1, -1, -1, "compression_level=3"},
    {"FLAC4", ".flac", true, "", "", "",     0,  0,  "", "",
     "",      -1,      -1,   -1, -1, "flac", -1, -1, -1, "compression_level=4"},
    {"FLAC5", ".flac", true, "", "", "",     0,  0,  "", "",
     "",      -1,      -1,   -1, -1, "flac", -1, -1, -1, "compression_level=5"},
    {"FLAC6", ".flac", true, "", "", "",     0,  0,  "", "",
     "",      -1,      -1,   -1, -1, "flac", -1, -1, -1, "compression_level=6"},
    {"FLAC7", ".flac", true, "", "", "",     0,  0,  "", "",
     "",      -1,      -1,   -1, -1, "flac", -1, -1, -1, "compression_level=7"},
    {"FLAC8", ".flac", true, "", "", "",     0,  0,  "", "",
     "",      -1,      -1,   -1, -1, "flac", -1, -1, -1, "compression_level=8"},
    {"MP20", ".mp2", true, "", "", "", 0,     0,     "", "", "",
     -1,     -1,     -1,   -1, "", 1,  22050, 96000, "", ""},
    {"MP21", ".mp2", true, "", "", "", 0,     0,      "", "", "",
     -1,     -1,     -1,   -1, "", 1,  22050, 112000, "", ""},
    {"MP22", ".mp2", true, "", "", "", 0,     0,      "", "", "",
     -1,     -1,     -1,   -1, "", 2,  22050, 128000, "", ""},

};

TOutputOptions Record(const Preset& p) {
    TOutputOptions o;
    o.DisableVideo = p.AudioClass;
    o.VideoCodec = p.VideoCodec;
    o.VideoPreset = p.VideoPreset;
    o.VideoTag = p.VideoTag;
    o.TargetType = p.TargetType;
    o.TargetNorm = p.TargetNorm;
    o.FrameSize = p.FrameSize;
    o.FrameRate = p.FrameRate;
    o.AspectRatio = p.Aspect;
    o.VideoBitrate = p.VideoBitrate;
    o.VideoMaxRate = p.MaxRate;
    o.VideoMinRate = p.MinRate;
    o.VideoBufSize = p.BufSize;
    o.AudioCodec = p.AudioCodec;
    o.AudioChannels = p.Channels;
    o.AudioSampleRate = p.SampleRate;
    o.AudioBitrate = p.AudioBitrate;
    o.ExtOptions = p.Text;
    o.FileFormat = p.Format;
    return o;
}

TEST(MediaEncoderCatalogue, EveryPresetGivesAFileThatDecodes) {
    EnsureCoreApplication();
    ASSERT_TRUE(TFFLoader::Instance().LoadLibrarySet(RequiredLibraries()));
    // An awkward but ordinary source: odd picture size, NTSC rate, mono 22.05 kHz.
    const QString source = MakeFixture(
        "awkward.mkv", {"-f", "lavfi", "-i", "testsrc=size=321x241:rate=30000/1001:duration=2",
                        "-f", "lavfi", "-i", "sine=sample_rate=22050:duration=2", "-c:v", "ffv1",
                        "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"});
    QTemporaryDir dir;
    TFFEncoder encoder;
    std::mutex mutex;
    std::vector<TTerminateInfo> events;
    encoder.SetOnTerminate([&](QObject*, const TTerminateInfo& info) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(info);
    });
    std::vector<QString> outputs;
    for (const Preset& p : kPresets) {
        const int task = encoder.AddTask(source);
        ASSERT_GE(task, 0) << encoder.LastErrorText().toStdString();
        const QString out = QDir(dir.path()).filePath(QString::fromLatin1(p.Name) + p.Ext);
        ASSERT_TRUE(encoder.SetOutputFile(task, out, Record(p)))
            << p.Name << ": " << encoder.LastErrorText().toStdString();
        outputs.push_back(out);
    }
    encoder.StartTask(1);
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!events.empty() && events.back().TaskIndex == -1)
                break;
        }
        ASSERT_LT(timer.elapsed(), 1500000);
        QThread::msleep(5);
    }
    ASSERT_EQ(events.size(), std::size(kPresets) + 1);
    for (size_t i = 0; i < std::size(kPresets); ++i) {
        const Preset& p = kPresets[i];
        EXPECT_TRUE(events[i].Finished) << p.Name << ": " << events[i].ErrorMessage.toStdString();
        // FFmpeg reads the whole file back without an error.
        const ProgramResult decode = ExecuteProgram(
            "ffmpeg", {"-v", "error", "-nostdin", "-i", outputs[i], "-f", "null", "-"});
        EXPECT_TRUE(decode.Ok) << p.Name;
        // Lines of the checker's own null output (timestamps that its millisecond time base
        // rounds together, as with the ffmpeg program's own FLV and RM files) do not count.
        QStringList problems;
        for (const QString& line : QString::fromUtf8(decode.Errors).split('\n')) {
            if (!line.trimmed().isEmpty() && !line.startsWith("[null @"))
                problems << line;
        }
        EXPECT_TRUE(problems.isEmpty()) << p.Name << ": " << problems.join('\n').toStdString();
        const QJsonObject probe = FFprobe(outputs[i]);
        bool video = false, audio = false;
        for (const QJsonValue& s : probe.value("streams").toArray()) {
            video = video || s.toObject().value("codec_type").toString() == "video";
            audio = audio || s.toObject().value("codec_type").toString() == "audio";
        }
        EXPECT_EQ(video, !p.AudioClass) << p.Name;
        EXPECT_TRUE(audio) << p.Name;
        // SWF stores no duration (nor does the ffmpeg program's SWF output).
        if (QString(p.Ext) != ".swf") {
            EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(),
                        2.0, 0.3)
                << p.Name;
        }
    }
}

} // namespace
