// The preset tables through the builders: every preset of every format gives an output record
// whose fields are the preset's values and nothing else, in both the per-file and the join form.
#include "Catalogue.h"
#include "Presets.h"

#include <QDir>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillet;

namespace {

// Expected values per preset, as "Format index: key=value ...". Keys: f FileFormat, vcodec,
// vpre VideoPreset, vtag VideoTag, target/norm TargetType/TargetNorm, s FrameSize, r
// FrameRate, aspect, vb VideoBitrate, maxrate/minrate/bufsize, acodec, ac AudioChannels, ar
// AudioSampleRate, ab AudioBitrate ("source": the source's audio bit rate), text ExtOptions
// (A and B: the two device texts below; other texts with "|" for each CR LF). Every field
// not listed keeps its default.
// clang-format off
const char* const kExpected[] = {
    "AVI 0: vcodec=mpeg4 vtag=XVID s=1280x720 aspect=16:9 vb=4500000 acodec=libmp3lame ac=2 ar=44100 ab=192000",
    "AVI 1: vcodec=libx264 vpre=libx264-default s=1920x1080 aspect=16:9 vb=4200000 acodec=libmp3lame ac=2 ar=44100 ab=256000",
    "AVI 2: vcodec=mpeg4 vtag=XVID vb=2500000 acodec=libmp3lame ac=2 ar=44100 ab=256000",
    "AVI 3: vcodec=mpeg4 vtag=XVID vb=1500000 acodec=libmp3lame ac=2 ar=44100 ab=192000",
    "AVI 4: vcodec=mpeg4 vtag=XVID vb=768000 acodec=libmp3lame ac=2 ar=44100 ab=96000",
    "AVI 5: vcodec=mpeg4 vtag=XVID s=720x540 vb=2500000 acodec=libmp3lame ac=2 ar=44100 ab=256000",
    "AVI 6: vcodec=mpeg4 vtag=XVID s=512x384 vb=1500000 acodec=libmp3lame ac=2 ar=44100 ab=192000",
    "AVI 7: vcodec=mpeg4 vtag=XVID s=320x240 vb=768000 acodec=libmp3lame ac=2 ar=44100 ab=96000",
    "AVI 8: vcodec=libx264 vpre=libx264-default vb=1200000 acodec=libmp3lame ac=2 ar=44100 ab=192000",
    "AVI 9: vcodec=libx264 vpre=libx264-default vb=768000 acodec=libmp3lame ac=2 ar=44100 ab=96000",
    "AVI 10: vcodec=mpeg4 vtag=FMP4 s=320x240 vb=460000 acodec=libmp3lame ac=2 ar=44100 ab=96000",
    "AVI 11: vcodec=mpeg4 vtag=FMP4 s=240x180 vb=324000 acodec=libmp3lame ac=2 ar=44100 ab=96000",
    "AVI 12: vcodec=mpeg4 vtag=XVID vb=1600000 acodec=libmp3lame ac=2 ar=44100 ab=192000",
    "AVI 13: vcodec=mpeg4 vtag=XVID s=480x272 vb=760000 acodec=libmp3lame ac=2 ar=44100 ab=128000",
    "AVI 14: vcodec=mpeg4 vtag=XVID s=720x480 vb=1400000 acodec=libmp3lame ac=2 ar=44100 ab=192000",
    "AVI 15: vcodec=mpeg4 vtag=XVID s=640x480 vb=1000000 acodec=libmp3lame ac=2 ar=44100 ab=192000",
    "AVI 16: vcodec=mpeg4 vtag=XVID s=320x240 vb=600000 acodec=libmp3lame ac=2 ar=44100 ab=128000",
    "AVI 17: vcodec=mpeg4 vtag=XVID s=720x480 r=30 vb=1200000 acodec=libmp3lame ac=2 ar=44100 ab=705000",
    "AVI 18: vcodec=mpeg4 vtag=XVID s=320x240 r=15 vb=224000 acodec=libmp3lame ac=2 ar=44100 ab=96000",
    "AVI 19: vcodec=mpeg4 vtag=XVID s=320x240 r=15 vb=460000 acodec=libmp3lame ac=2 ar=44100 ab=96000",
    "AVI 20: vcodec=mpeg4 vtag=XVID s=160x120 r=15 vb=480000 acodec=libmp3lame ac=2 ar=44100 ab=128000",
    "AVI 21: vcodec=mjpeg s=640x480 vb=4096000 acodec=pcm_s16le ac=2 ar=44100 ab=1411000",
    "AVI 22: vcodec=mpeg4 vtag=XVID s=640x480 r=25 vb=1500000 acodec=libmp3lame ac=2 ar=44100 ab=128000",
    "AVI 23: vcodec=mpeg4 vtag=XVID s=320x240 r=30 vb=768000 acodec=libmp3lame ac=2 ar=44100 ab=96000",
    "AVI 24: vcodec=mpeg4 vtag=XVID s=640x480 r=30 vb=2000000 acodec=libmp3lame ac=2 ar=44100 ab=128000",
    "AVI 25: vcodec=mpeg4 vtag=XVID s=320x240 vb=2700000 acodec=libmp3lame ac=2 ar=44100 ab=128000",
    "AVI 26: vcodec=mpeg4 vtag=XVID s=320x240 r=25 vb=1000000 acodec=libmp3lame ac=2 ar=44100 ab=128000",
    "AVI 27: vcodec=mpeg4 vtag=DIVX vb=1200000 acodec=libmp3lame ac=2 ar=44100 ab=192000",
    "AVI 28: vcodec=rawvideo acodec=pcm_s16le ac=2 ar=44100 ab=1411000",
    "MP4 0: vcodec=libx264 s=320x240 r=30 vb=640000 acodec=libfaac ac=2 ar=44100 ab=128000 text=A",
    "MP4 1: vcodec=libx264 s=640x480 r=30 vb=640000 acodec=libfaac ac=2 ar=44100 ab=128000 text=A",
    "MP4 2: vcodec=mpeg4 s=320x240 r=30 vb=600000 acodec=libfaac ac=2 ar=44100 ab=128000",
    "MP4 3: vcodec=libx264 s=640x420 r=30 vb=640000 acodec=libfaac ac=2 ar=44100 ab=128000 text=A",
    "MP4 4: vcodec=libx264 vpre=libx264-default s=848x480 r=30000/1001 aspect=16:9 vb=2600000 acodec=libfaac ac=2 ar=48000 ab=256000",
    "MP4 5: f=psp vcodec=libx264 s=848x480 r=30000/1001 aspect=16:9 vb=2600000 acodec=libfaac ac=2 ar=48000 ab=256000 text=B",
    "MP4 6: f=psp vcodec=libx264 s=848x480 r=30000/1001 aspect=16:9 vb=2600000 acodec=libfaac ac=2 ar=48000 ab=768000 text=B",
    "MP4 7: f=psp vcodec=libx264 s=368x208 r=30000/1001 aspect=16:9 vb=520000 acodec=libfaac ac=2 ar=48000 ab=128000 text=B",
    "MP4 8: f=psp vcodec=libx264 s=480x272 r=30000/1001 aspect=16:9 vb=720000 acodec=libfaac ac=2 ar=48000 ab=128000 text=B",
    "MP4 9: vcodec=mpeg4 s=640x480 vb=1200000 acodec=libfaac ac=2 ar=24000 ab=96000",
    "MP4 10: vcodec=mpeg4 s=320x240 vb=640000 acodec=libfaac ac=2 ar=22050 ab=64000",
    "MP4 11: vcodec=mpeg4 s=720x480 vb=1200000 acodec=libfaac ac=2 ar=48000 ab=96000",
    "MP4 12: vcodec=mpeg4 s=176x144 r=15 vb=120000 acodec=libfaac ac=2 ar=44100 ab=96000",
    "MP4 13: vcodec=mpeg4 s=128x96 r=12 vb=56000 acodec=libfaac ac=2 ar=22050 ab=56000",
    "MP4 14: vcodec=mpeg4 r=25 vb=2500000 acodec=libfaac ac=2 ar=48000 ab=256000",
    "MP4 15: vcodec=mpeg4 r=25 vb=1200000 acodec=libfaac ac=2 ar=48000 ab=192000",
    "MP4 16: vcodec=mpeg4 r=25 vb=700000 acodec=libfaac ac=2 ar=48000 ab=128000",
    "MP4 17: vcodec=mpeg4 s=640x480 r=24 vb=1500000 acodec=libfaac ac=2 ar=48000 ab=128000",
    "MP4 18: vcodec=mpeg4 s=320x240 r=30 vb=768000 acodec=libfaac ac=2 ar=48000 ab=96000",
    "MP4 19: vcodec=copy acodec=copy",
    "MP4 20: vcodec=libx265 vtag=hvc1 acodec=aac ab=160000 text=crf=28|pix_fmt=yuv420p|x265-params=log-level=error",
    "MP4 21: vcodec=libsvtav1 acodec=aac ab=160000 text=crf=35|preset=8|pix_fmt=yuv420p",
    "FLV 0: vcodec=libx264 vpre=libx264-default vb=1200000 ac=2 ar=44100 ab=160000",
    "FLV 1: vcodec=libx264 vpre=libx264-default r=20 vb=930000 ac=2 ar=44100 ab=160000",
    "FLV 2: s=352x288 r=15 vb=780000 ac=2 ar=22050 ab=64000",
    "FLV 3: s=320x240 r=15 vb=640000 ac=2 ar=11025 ab=48000",
    "FLV 4: s=276x144 r=15 vb=480000 ac=1 ar=11025 ab=24000",
    "SWF 0: r=25 vb=1200000 ac=2 ar=44100 ab=160000",
    "SWF 1: r=25 vb=920000 ac=2 ar=44100 ab=112000",
    "SWF 2: s=352x288 r=15 vb=780000 ac=2 ar=22050 ab=64000",
    "SWF 3: s=320x240 r=25 vb=640000 ac=2 ar=11025 ab=48000",
    "SWF 4: s=176x144 r=15 vb=480000 ac=1 ar=11025 ab=24000",
    "MPEG 0: vcodec=mpeg2video s=1920x1080 r=30000/1001 aspect=4:3 vb=15000000 maxrate=15000000 minrate=15000000 bufsize=6881000 acodec=mp2 ac=2 ar=48000 ab=224000",
    "MPEG 1: vcodec=mpeg2video s=1280x720 r=30000/1001 aspect=4:3 vb=9000000 acodec=mp2 ac=2 ar=48000 ab=224000",
    "MPEG 2: target=3 norm=2 r=30000/1001 aspect=4:3 vb=4000000 acodec=mp2 ac=2 ar=48000 ab=224000",
    "MPEG 3: target=3 norm=1 r=25 aspect=4:3 vb=4000000 acodec=mp2 ac=2 ar=48000 ab=224000",
    "MPEG 4: vcodec=mpeg1video r=30000/1001 vb=4000000 maxrate=4000000 minrate=4000000 bufsize=1835000 acodec=mp2 ac=2 ar=44100 ab=224000",
    "MPEG 5: vcodec=mpeg2video r=30000/1001 vb=4000000 maxrate=4000000 minrate=4000000 bufsize=1835000 acodec=mp2 ac=2 ar=44100 ab=224000",
    "MPEG 6: vcodec=mpeg1video s=720x480 r=30000/1001 vb=1150000 maxrate=1150000 minrate=1150000 bufsize=527000 acodec=mp2 ac=2 ar=44100 ab=128000",
    "MPEG 7: vcodec=mpeg1video s=720x480 r=30000/1001 vb=860000 maxrate=860000 minrate=860000 bufsize=394000 acodec=mp2 ac=2 ar=44100 ab=128000",
    "MPEG 8: vcodec=mpeg1video s=320x240 r=30000/1001 vb=780000 maxrate=780000 minrate=780000 bufsize=357000 acodec=mp2 ac=2 ar=44100 ab=112000",
    "MPEG 9: vcodec=mpeg1video s=720x480 r=30 vb=2000000 maxrate=2000000 minrate=2000000 bufsize=917000 acodec=mp2 ac=2 ar=44100 ab=192000",
    "MPEG 10: target=2 norm=2 r=30000/1001 aspect=4:3 vb=2376000 acodec=mp2 ac=2 ar=44100 ab=224000",
    "MPEG 11: target=2 norm=1 r=25 aspect=4:3 vb=2376000 acodec=mp2 ac=2 ar=44100 ab=224000",
    "MPEG 12: target=1 norm=2 r=30000/1001 aspect=4:3 vb=1150000 acodec=mp2 ac=2 ar=44100 ab=224000",
    "MPEG 13: target=1 norm=1 r=25 aspect=4:3 vb=1150000 acodec=mp2 ac=2 ar=44100 ab=224000",
    "RM 0: vcodec=rv20 vb=1024000",
    "RM 1: vcodec=rv20 vb=750000",
    "RM 2: vcodec=rv20 vb=512000",
    "RM 3: vcodec=rv20 vb=256000",
    "RM 4: vcodec=rv20 vb=128000",
    "WMV 0: vcodec=wmv2 s=1920x1080 r=30000/1001 vb=9000000 acodec=wmav2 ac=2 ar=48000 ab=384000",
    "WMV 1: vcodec=wmv2 s=1280x720 r=30000/1001 vb=7000000 acodec=wmav2 ac=2 ar=48000 ab=384000",
    "WMV 2: vcodec=wmv2 s=320x240 r=25 vb=1112000 acodec=wmav2 ac=2 ar=44100 ab=192000",
    "WMV 3: vcodec=wmv2 s=320x240 r=25 vb=568000 acodec=wmav2 ac=2 ar=44100 ab=128000",
    "WMV 4: vcodec=wmv2 s=192x144 r=20 vb=176000 acodec=wmav2 ac=2 ar=32000 ab=48000",
    "WMV 5: vcodec=wmv2 s=352x288 r=25 vb=920000 acodec=wmav2 ac=2 ar=44100 ab=128000",
    "WMV 6: vcodec=wmv2 s=320x240 r=25 vb=600000 acodec=wmav2 ac=2 ar=44100 ab=128000",
    "WMV 7: vcodec=wmv2 s=352x288 r=25 vb=400000 acodec=wmav2 ac=2 ar=44100 ab=96000",
    "WMV 8: vcodec=wmv2 s=480x272 r=25 vb=700000 acodec=wmav2 ac=2 ar=44100 ab=192000",
    "WMV 9: vcodec=wmv2 s=320x240 r=25 vb=720000 acodec=wmav2 ac=2 ar=44100 ab=128000",
    "WMV 10: vcodec=wmv2 s=320x240 r=25 vb=480000 acodec=wmav2 ac=2 ar=44100 ab=128000",
    "WMV 11: vcodec=wmv2 s=352x288 r=24 vb=768000 acodec=wmav2 ac=2 ar=44100 ab=128000",
    "WMV 12: vcodec=wmv2 s=320x240 r=30 vb=768000 acodec=wmav2 ac=2 ar=48000 ab=128000",
    "WMV 13: vcodec=wmv2 s=320x240 r=25 vb=380000 acodec=wmav2 ac=2 ar=44100 ab=128000",
    "WMV 14: vcodec=wmv2 s=320x240 r=25 vb=220000 acodec=wmav2 ac=2 ar=44100 ab=96000",
    "WMV 15: vcodec=wmv2 s=320x240 r=25 vb=2500000 acodec=wmav2 ac=2 ar=48000 ab=196000",
    "WMV 16: vcodec=wmv2 s=320x240 r=25 vb=720000 acodec=wmav2 ac=2 ar=44100 ab=128000",
    "WMV 17: vcodec=wmv2 s=320x240 r=25 vb=480000 acodec=wmav2 ac=2 ar=44100 ab=96000",
    "MOV 0: vcodec=libx264 vpre=libx264-default vb=1200000 acodec=libfaac ac=2 ar=48000 ab=320000",
    "MOV 1: vcodec=libx264 vpre=libx264-default s=848x480 vb=1200000 acodec=libfaac ac=2 ar=48000 ab=320000",
    "MOV 2: vcodec=libx264 vpre=libx264-default s=720x576 vb=1200000 acodec=libfaac ac=2 ar=48000 ab=320000",
    "MOV 3: vcodec=mjpeg vb=16384000 acodec=libmp3lame ac=2 ar=44100 ab=256000",
    "MOV 4: vcodec=h263 s=352x288 vb=6144000 acodec=libmp3lame ac=2 ar=44100 ab=128000",
    "MOV 5: vcodec=mpeg4 vb=921600 acodec=libmp3lame ac=2 ar=44100 ab=192000",
    "MOV 6: vcodec=h263 s=176x144 vb=4014080 acodec=libmp3lame ac=2 ar=44100 ab=128000",
    "MOV 7: vcodec=mpeg4 vb=614400 acodec=libmp3lame ac=2 ar=44100 ab=96000",
    "MOV 8: vcodec=svq1 vb=921600 acodec=libmp3lame ac=2 ar=44100 ab=96000",
    "MOV 9: vcodec=svq1 vb=921600 acodec=adpcm_ima_qt ac=2 ar=44100 ab=352000",
    "3GP 0: vcodec=h263 s=176x144 r=12 vb=240000 ac=1 ar=8000 ab=12200",
    "3GP 1: vcodec=mpeg4 s=176x144 r=15 vb=104000 acodec=libfaac ac=1 ar=32000 ab=64000",
    "3GP 2: vcodec=mpeg4 s=176x144 r=12 vb=64000 ac=1 ar=8000 ab=12200",
    "3GP 3: vcodec=h263 s=128x96 r=10 vb=140000 ac=1 ar=8000 ab=10200",
    "3GP 4: vcodec=mpeg4 s=128x96 r=10 vb=44000 ac=1 ar=8000 ab=6700",
    // The size-capped presets (MKV 4-9 and 13-18) keep the source's size when no picture is
    // known, as here; CappedSizes below gives them pictures.
    "MKV 0: vcodec=copy acodec=copy",
    "MKV 1: vcodec=libx264 acodec=aac ab=192000 text=crf=18|bf=3|coder=1|8x8dct=1|weightp=2|pix_fmt=yuv420p",
    "MKV 2: vcodec=libx264 acodec=aac ab=160000 text=crf=23|bf=3|coder=1|8x8dct=1|weightp=2|pix_fmt=yuv420p",
    "MKV 3: vcodec=libx264 acodec=aac ab=128000 text=crf=28|bf=3|coder=1|8x8dct=1|weightp=2|pix_fmt=yuv420p",
    "MKV 4: vcodec=libx264 acodec=aac ab=192000 text=crf=18|bf=3|coder=1|8x8dct=1|weightp=2|pix_fmt=yuv420p",
    "MKV 5: vcodec=libx264 acodec=aac ab=160000 text=crf=23|bf=3|coder=1|8x8dct=1|weightp=2|pix_fmt=yuv420p",
    "MKV 6: vcodec=libx264 acodec=aac ab=128000 text=crf=28|bf=3|coder=1|8x8dct=1|weightp=2|pix_fmt=yuv420p",
    "MKV 7: vcodec=libx264 acodec=aac ab=192000 text=crf=18|bf=3|coder=1|8x8dct=1|weightp=2|pix_fmt=yuv420p",
    "MKV 8: vcodec=libx264 acodec=aac ab=160000 text=crf=23|bf=3|coder=1|8x8dct=1|weightp=2|pix_fmt=yuv420p",
    "MKV 9: vcodec=libx264 acodec=aac ab=128000 text=crf=28|bf=3|coder=1|8x8dct=1|weightp=2|pix_fmt=yuv420p",
    "MKV 10: vcodec=libx265 acodec=aac ab=192000 text=crf=22|pix_fmt=yuv420p|x265-params=log-level=error",
    "MKV 11: vcodec=libx265 acodec=aac ab=160000 text=crf=28|pix_fmt=yuv420p|x265-params=log-level=error",
    "MKV 12: vcodec=libx265 acodec=aac ab=128000 text=crf=32|pix_fmt=yuv420p|x265-params=log-level=error",
    "MKV 13: vcodec=libx265 acodec=aac ab=192000 text=crf=22|pix_fmt=yuv420p|x265-params=log-level=error",
    "MKV 14: vcodec=libx265 acodec=aac ab=160000 text=crf=28|pix_fmt=yuv420p|x265-params=log-level=error",
    "MKV 15: vcodec=libx265 acodec=aac ab=128000 text=crf=32|pix_fmt=yuv420p|x265-params=log-level=error",
    "MKV 16: vcodec=libx265 acodec=aac ab=192000 text=crf=22|pix_fmt=yuv420p|x265-params=log-level=error",
    "MKV 17: vcodec=libx265 acodec=aac ab=160000 text=crf=28|pix_fmt=yuv420p|x265-params=log-level=error",
    "MKV 18: vcodec=libx265 acodec=aac ab=128000 text=crf=32|pix_fmt=yuv420p|x265-params=log-level=error",
    "MKV 19: vcodec=libsvtav1 acodec=libopus ar=48000 ab=128000 text=crf=35|preset=8|pix_fmt=yuv420p",
    "WebM 0: vcodec=libvpx-vp9 acodec=libopus ar=48000 ab=160000 text=crf=24|b=0|deadline=good|cpu-used=4|row-mt=1|pix_fmt=yuv420p",
    "WebM 1: vcodec=libvpx-vp9 acodec=libopus ar=48000 ab=128000 text=crf=31|b=0|deadline=good|cpu-used=4|row-mt=1|pix_fmt=yuv420p",
    "WebM 2: vcodec=libvpx-vp9 acodec=libopus ar=48000 ab=96000 text=crf=37|b=0|deadline=good|cpu-used=4|row-mt=1|pix_fmt=yuv420p",
    "WebM 3: vcodec=libsvtav1 acodec=libopus ar=48000 ab=128000 text=crf=35|preset=8|pix_fmt=yuv420p",
    "iPod 0: vcodec=libx264 s=640x480 r=30 vb=2500000 acodec=libfaac ac=2 ar=48000 ab=160000 text=A",
    "iPod 1: vcodec=libx264 s=480x320 r=30 vb=2500000 acodec=libfaac ac=2 ar=48000 ab=160000 text=A",
    "iPod 2: vcodec=libx264 s=480x320 r=24 vb=1300000 acodec=libfaac ac=2 ar=44100 ab=128000 text=A",
    "iPod 3: vcodec=libx264 s=320x240 r=15 vb=500000 acodec=libfaac ac=2 ar=44100 ab=128000 text=A",
    "iPod 4: vcodec=libx264 s=320x240 r=30 vb=2500000 acodec=libfaac ac=2 ar=48000 ab=160000 text=A",
    "iPod 5: vcodec=libx264 s=320x240 r=24 vb=1000000 acodec=libfaac ac=2 ar=44100 ab=128000 text=A",
    "iPod 6: vcodec=libx264 s=320x240 r=15 vb=500000 acodec=libfaac ac=2 ar=44100 ab=128000 text=A",
    "iPod 7: vcodec=libx264 s=320x240 r=30 vb=2500000 acodec=libfaac ac=2 ar=48000 ab=160000 text=A",
    "iPod 8: vcodec=libx264 s=320x240 r=24 vb=1000000 acodec=libfaac ac=2 ar=44100 ab=128000 text=A",
    "iPod 9: vcodec=libx264 s=320x240 r=15 vb=500000 acodec=libfaac ac=2 ar=44100 ab=128000 text=A",
    "iPhone 0: vcodec=libx264 s=640x480 r=30 vb=2500000 acodec=libfaac ac=2 ar=48000 ab=160000 text=A",
    "iPhone 1: vcodec=libx264 s=480x320 r=30 vb=1300000 acodec=libfaac ac=2 ar=44100 ab=128000 text=A",
    "iPhone 2: vcodec=libx264 s=320x240 r=15 vb=500000 acodec=libfaac ac=2 ar=44100 ab=128000 text=A",
    "AppleTV 0: vcodec=libx264 s=640x480 r=24 vb=5000000 acodec=libfaac ac=2 ar=48000 ab=160000 text=A",
    "AppleTV 1: vcodec=libx264 s=720x540 r=24 vb=2000000 acodec=libfaac ac=2 ar=44100 ab=128000 text=A",
    "AppleTV 2: vcodec=libx264 s=480x360 r=24 vb=1000000 acodec=libfaac ac=2 ar=44100 ab=128000 text=A",
    "PSP 0: f=psp vcodec=libx264 s=480x272 r=30 vb=1500000 acodec=libfaac ac=2 ar=48000 ab=160000 text=B",
    "PSP 1: f=psp vcodec=libx264 s=368x208 r=24 vb=1000000 acodec=libfaac ac=2 ar=44100 ab=128000 text=B",
    "PSP 2: f=psp vcodec=libx264 s=368x208 r=15 vb=500000 acodec=libfaac ac=2 ar=44100 ab=128000 text=B",
    "BlackBerry 0: vcodec=libx264 vpre=libx264-default s=640x480 r=30 vb=2500000 acodec=libfaac ac=2 ar=48000 ab=160000",
    "BlackBerry 1: vcodec=libx264 vpre=libx264-default s=480x320 r=30 vb=1300000 acodec=libfaac ac=2 ar=44100 ab=128000",
    "BlackBerry 2: vcodec=libx264 vpre=libx264-default s=320x240 r=15 vb=500000 acodec=libfaac ac=2 ar=44100 ab=128000",
    "MobilePhone 0: vcodec=mpeg4 s=320x240 r=15 vb=600000 acodec=libfaac ac=2 ar=48000 ab=192000",
    "MobilePhone 1: vcodec=mpeg4 s=176x144 r=15 vb=256000 acodec=libfaac ac=2 ar=44100 ab=128000",
    "MobilePhone 2: vcodec=mpeg4 s=176x144 r=12 vb=146000 acodec=libfaac ac=2 ar=32000 ab=96000",
    "MobilePhone 3: vcodec=mpeg4 s=128x96 r=10 vb=119000 acodec=libfaac ac=2 ar=22050 ab=64000",
    "iPad 0: vcodec=libx264 s=640x480 r=30 vb=2500000 acodec=libfaac ac=2 ar=48000 ab=160000 text=A",
    "iPad 1: vcodec=libx264 s=480x320 r=30 vb=1300000 acodec=libfaac ac=2 ar=44100 ab=128000 text=A",
    "iPad 2: vcodec=libx264 s=320x240 r=15 vb=500000 acodec=libfaac ac=2 ar=44100 ab=128000 text=A",
    "Android 0: vcodec=libx264 s=640x480 r=30 vb=2500000 acodec=libfaac ac=2 ar=48000 ab=160000 text=A",
    "Android 1: vcodec=libx264 s=480x320 r=30 vb=1300000 acodec=libfaac ac=2 ar=44100 ab=128000 text=A",
    "Android 2: vcodec=libx264 s=320x240 r=15 vb=500000 acodec=libfaac ac=2 ar=44100 ab=128000 text=A",
    "WAV 0: acodec=pcm_s16le ac=1 ar=11025",
    "WAV 1: acodec=pcm_s16le ac=1 ar=22050",
    "WAV 2: acodec=pcm_s24le ac=2 ar=22050",
    "WAV 3: acodec=pcm_s32le ac=2 ar=48000",
    "WAV 4: acodec=pcm_s16le ac=2 ar=44000",
    "MP3 0: acodec=libmp3lame ac=2 ar=44100 ab=112000",
    "MP3 1: acodec=libmp3lame ac=2 ar=48000 ab=128000",
    "MP3 2: acodec=libmp3lame ac=2 ar=48000 ab=256000",
    "MP3 3: acodec=libmp3lame ac=2 ar=48000 ab=320000",
    "WMA 0: acodec=wmav2 ac=2 ar=48000 ab=192000",
    "WMA 1: acodec=wmav2 ac=2 ar=44100 ab=96000",
    "WMA 2: acodec=wmav2 ac=2 ar=44100 ab=128000",
    "WMA 3: acodec=wmav2 ac=2 ar=44100 ab=128000",
    "WMA 4: acodec=wmav2 ac=2 ar=48000 ab=source",
    "OGG 0: vcodec=libtheora acodec=libvorbis ar=11025 text=aq=4.97",
    "OGG 1: vcodec=libtheora acodec=libvorbis ar=22050 text=aq=4.97",
    "OGG 2: vcodec=libtheora acodec=libvorbis ar=22050 text=aq=4.97",
    "OGG 3: vcodec=libtheora acodec=libvorbis ar=44100 text=aq=4.97",
    "OGG 4: vcodec=libtheora acodec=libvorbis ar=48000 text=aq=8.05",
    "AAC 0: acodec=libfaac ac=1 ar=16000 ab=96000",
    "AAC 1: acodec=libfaac ac=1 ar=22500 ab=112000",
    "AAC 2: acodec=libfaac ac=2 ar=22500 ab=224000",
    "AAC 3: acodec=libfaac ac=2 ar=44100 ab=256000",
    "AAC 4: acodec=libfaac ac=2 ar=48000 ab=256000",
    "M4A 0: ac=2 ar=44100 ab=96000",
    "M4A 1: ac=2 ar=44800 ab=256000",
    "FLAC 0: acodec=flac text=compression_level=0",
    "FLAC 1: acodec=flac text=compression_level=1",
    "FLAC 2: acodec=flac text=compression_level=2",
    "FLAC 3: acodec=flac text=compression_level=3",
    "FLAC 4: acodec=flac text=compression_level=4",
    "FLAC 5: acodec=flac text=compression_level=5",
    "FLAC 6: acodec=flac text=compression_level=6",
    "FLAC 7: acodec=flac text=compression_level=7",
    "FLAC 8: acodec=flac text=compression_level=8",
    "MP2 0: ac=1 ar=22050 ab=96000",
    "MP2 1: ac=1 ar=22050 ab=112000",
    "MP2 2: ac=2 ar=22050 ab=128000",
    "Opus 0: acodec=libopus ac=2 ar=48000 ab=64000",
    "Opus 1: acodec=libopus ac=2 ar=48000 ab=96000",
    "Opus 2: acodec=libopus ac=2 ar=48000 ab=128000",
    "Opus 3: acodec=libopus ac=2 ar=48000 ab=160000",
};
// clang-format on

QString TextA() {
    // Builds the expected device text A, which kExpected rows name as text=A. It holds the 18
    // option lines shared by the iPod, iPhone, AppleTV, iPad and Android rows and by MP4 0, 1 and
    // 3.
    const QStringList lines = {"flags=+loop",     "cmp=+chroma",
                               "deblockalpha=0",  "deblockbeta=0",
                               "crf=24",          "refs=1",
                               "coder=0",         "me_range=16",
                               "subq=5",          "partitions=+parti4x4+parti8x8+partp8x8",
                               "g=250",           "keyint_min=25",
                               "level=30",        "qmin=10",
                               "qmax=51",         "trellis=2",
                               "sc_threshold=40", "i_qfactor=0.71"};
    // Each line, the last included, ends with CR LF, because the join adds a break only between
    // lines and one more is appended. The device text B below ends with no break, and
    // TheTwoDeviceTextsAndTheirLineBreaks checks both endings.
    return lines.join("\r\n") + "\r\n";
}

// Builds the expected device text B, written as text=B in the PSP rows and in MP4 5 to 8, which
// also set f=psp.
QString TextB() {
    // 23 option lines. The rc_eq value keeps its single quotes as part of the text, so the record
    // must hold them unchanged.
    const QStringList lines = {
        "flags=+loop",     "cmp=+chroma",    "partitions=+parti4x4+partp8x8+partb8x8",
        "me_method=umh",   "subq=5",         "trellis=1",
        "refs=2",          "bf=1",           "coder=1",
        "me_range=16",     "g=300",          "keyint_min=25",
        "sc_threshold=40", "i_qfactor=0.71", "bt=64k",
        "maxrate=4M",      "bufsize=4M",     "rc_eq='blurCplx^(1-qComp)'",
        "qcomp=0.6",       "qmin=10",        "qmax=51",
        "qdiff=4",         "level=21"};
    // The lines are joined with CR LF and nothing is appended, so the text ends right after
    // "level=21", unlike text A.
    return lines.join("\r\n");
}

// Every field of an output record that differs from a default record, as key -> text.
QMap<QString, QString> NonDefault(const TOutputOptions& o) {
    // A default-constructed record is the baseline. Any field equal to its default is left out of
    // the map, so a preset that sets a field to the default value looks the same as one that
    // leaves it alone.
    const TOutputOptions d;
    // QMap keeps its keys sorted, so two maps compare equal whatever order their fields were
    // inserted in.
    QMap<QString, QString> m;
    // Compares a text field with its default and stores it under the short key only when the two
    // differ. The keys match the ones in kExpected and in the "name"/"ext"/"join" entries the
    // tests add themselves.
    auto text = [&](const char* key, const QString& v, const QString& dv) {
        // QString comparison, so an empty string and a null QString count as equal here.
        if (v != dv)
            m[key] = v;
    };
    // Generic lambda, so it serves int, int64 or floating fields alike. v and dv come from the
    // same member, so both have the same type.
    auto num = [&](const char* key, auto v, auto dv) {
        // QString::number gives the plain decimal form, e.g. 4500000 becomes "4500000", which is
        // the form kExpected writes numbers in.
        if (v != dv)
            m[key] = QString::number(v);
    };
    // FileName and FileExt only differ from the defaults in the per-file form. The join form is
    // expected to leave both at their defaults.
    text("name", o.FileName, d.FileName);
    text("ext", o.FileExt, d.FileExt);
    // FileFormat is what a row's f=psp sets.
    text("f", o.FileFormat, d.FileFormat);
    num("packetsize", o.PacketSize, d.PacketSize);
    num("muxrate", o.MuxRate, d.MuxRate);
    num("muxdelay", o.MuxDelay, d.MuxDelay);
    num("muxpreload", o.MuxPreload, d.MuxPreload);
    text("acodec", o.AudioCodec, d.AudioCodec);
    text("apre", o.AudioPreset, d.AudioPreset);
    // Booleans are cast to int so they print as "1" or "0". DisableAudio set to true becomes an=1.
    num("an", int(o.DisableAudio), int(d.DisableAudio));
    num("vol", o.AudioVolume, d.AudioVolume);
    // Numeric fields such as channels, sample rate and bit rate show only when a preset changes
    // them. A row without ab, for example, expects AudioBitrate to stay at its default.
    num("ac", o.AudioChannels, d.AudioChannels);
    num("ar", o.AudioSampleRate, d.AudioSampleRate);
    num("ab", o.AudioBitrate, d.AudioBitrate);
    num("abt", o.AudioBitrateTolerance, d.AudioBitrateTolerance);
    text("alang", o.AudioLanguage, d.AudioLanguage);
    num("async", o.AudioSync, d.AudioSync);
    text("atag", o.AudioTag, d.AudioTag);
    text("vcodec", o.VideoCodec, d.VideoCodec);
    text("vpre", o.VideoPreset, d.VideoPreset);
    // For audio-class presets DisableVideo is expected to read vn=1. Parse adds that entry to
    // every audio row.
    num("vn", int(o.DisableVideo), int(d.DisableVideo));
    // FrameRate is text, not a number, so fractional rates such as "30000/1001" compare exactly as
    // written.
    text("r", o.FrameRate, d.FrameRate);
    // FrameSize is text as well. An empty size means the source's picture size is kept, which
    // CappedSizes relies on.
    text("s", o.FrameSize, d.FrameSize);
    text("aspect", o.AspectRatio, d.AspectRatio);
    num("g", o.GOPSize, d.GOPSize);
    num("vb", o.VideoBitrate, d.VideoBitrate);
    num("maxrate", o.VideoMaxRate, d.VideoMaxRate);
    num("minrate", o.VideoMinRate, d.VideoMinRate);
    num("bt", o.VideoBitrateTolerance, d.VideoBitrateTolerance);
    num("bufsize", o.VideoBufSize, d.VideoBufSize);
    num("vsync", o.VideoSync, d.VideoSync);
    text("vtag", o.VideoTag, d.VideoTag);
    text("vf", o.VideoFilters, d.VideoFilters);
    text("vlang", o.VideoLanguage, d.VideoLanguage);
    text("scodec", o.SubtitleCodec, d.SubtitleCodec);
    text("spre", o.SubtitlePreset, d.SubtitlePreset);
    num("sn", int(o.DisableSubtitle), int(d.DisableSubtitle));
    text("slang", o.SubtitleLanguage, d.SubtitleLanguage);
    num("isync", int(o.InputSync), int(d.InputSync));
    num("copyts", int(o.CopyTimestamps), int(d.CopyTimestamps));
    num("ss", o.StartTime, d.StartTime);
    num("t", o.RecordingTime, d.RecordingTime);
    // The timestamp sits in the nested Metadata record. It is compared like the top-level fields.
    num("timestamp", o.Metadata.Timestamp, d.Metadata.Timestamp);
    // TargetType and TargetNorm are the numeric target=/norm= pairs of the MPEG rows, e.g.
    // target=3 norm=2 for MPEG 2.
    num("target", o.TargetType, d.TargetType);
    num("norm", o.TargetNorm, d.TargetNorm);
    num("defaultnorm", o.TargetDefaultNorm, d.TargetDefaultNorm);
    // The three hook flags are summed and compared with a literal 0, not with the defaults. Any
    // hook that is set shows up as hooks=N, N being how many are set.
    num("hooks", int(o.AudioHook) + int(o.VideoInputHook) + int(o.VideoOutputHook), 0);
    num("bpp", o.HookBitsPixel, d.HookBitsPixel);
    // Join is expected as join=1 only from BuildJoinOutputOptions. The test adds that key itself.
    num("join", int(o.Join), int(d.Join));
    // ExtOptions holds the multi-line option text. It is compared whole, so line breaks and a
    // trailing CR LF both matter.
    text("text", o.ExtOptions, d.ExtOptions);
    // The map is returned by value and compared directly with EXPECT_EQ. Any unexpected
    // non-default field makes the comparison fail.
    return m;
}

// One parsed row: the preset it names and the fields it expects, keyed the same way as NonDefault.
struct Expected {
    TPresetIdentity id;
    QMap<QString, QString> fields;
};

// Parses one row of kExpected; the format is found by its catalogue name.
Expected Parse(const QString& row, int32_t sourceBitRate) {
    // If no catalogue name matches the row's format name, e.id keeps its default value.
    Expected e;
    // The first colon splits "MP4 20: vcodec=..." into the head "MP4 20" and the field list.
    const qsizetype colon = row.indexOf(':');
    // head[0] is the catalogue name and head[1] the preset index. A name with a blank in it would
    // break this split.
    const QStringList head = row.left(colon).split(' ');
    // Scans every class and every format, so the class need not be written in the row. If one name
    // occurs in more than one place, the last match wins.
    for (int c = 0; c < kFormatClassCount; ++c)
        for (int f = 0; f < FormatCount(c); ++f)
            if (head[0] == FindFormat(c, f)->name)
                e.id = {c, f, head[1].toInt()};
    // Fields are separated by single blanks, and empty parts are skipped to drop the blank after
    // the colon. No value may contain a blank, which is why the option texts use | and the A/B
    // placeholders.
    for (const QString& item : row.mid(colon + 1).split(' ', Qt::SkipEmptyParts)) {
        // indexOf finds the first '='. "text=crf=28|pix_fmt=yuv420p" therefore gives the key
        // "text" and the value "crf=28|pix_fmt=yuv420p", with the later '=' signs kept.
        const qsizetype eq = item.indexOf('=');
        const QString key = item.left(eq);
        QString value = item.mid(eq + 1);
        // The placeholders A and B stand for the full device texts, which are too long and contain
        // line breaks.
        if (key == "text" && value == "A")
            value = TextA();
        else if (key == "text" && value == "B")
            value = TextB();
        else if (key == "text")
            value.replace('|', "\r\n");
        else if (key == "ab" && value == "source")
            value = sourceBitRate > 0 ? QString::number(sourceBitRate) : QString();
        // An empty value means the field is expected to keep its default, so it gets no entry.
        if (!value.isEmpty())
            e.fields[key] = value;
    }
    // Audio-class presets are also expected to disable video. The table leaves this out and adds
    // it for every audio row here.
    if (e.id.formatClass == fcAudio)
        e.fields["vn"] = "1";
    return e;
}

} // namespace

// Walks every row of kExpected and checks it against both builders. It then checks that the rows
// per format match the catalogue's preset counts.
TEST(PresetTables, EveryPresetBuildsItsRowInBothForms) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    int count = 0;
    QMap<int, int> perFormat;
    for (const char* row : kExpected) {
        // Parsed with the same source bit rate of 128000 that the per-file builder gets below. WMA
        // 4's ab=source thus expects "128000".
        const Expected e = Parse(QString::fromLatin1(row), 128000);
        // Every failure below reports the row text, so a mismatch names its preset.
        SCOPED_TRACE(row);
        // Stops this row rather than building with an identity whose format index is negative.
        ASSERT_GE(e.id.format, 0);
        // Counts rows per format, keyed by the catalogue ordinal, for the coverage check after the
        // loop.
        ++perFormat[FormatOrdinal(e.id.formatClass, e.id.format)];

        // Per file: the row plus the extension and the name in the output folder. A fresh
        // reserver per preset: nothing exists in the folder, so the name is the input's.
        TOutputNameReserver names;
        // The input "/media/in/Holiday.MOV" should yield "Holiday" plus the format's extension,
        // with ".MOV" replaced, in the empty temporary folder.
        const std::optional<TOutputOptions> file =
            BuildFileOutputOptions(e.id, out.path(), "/media/in/Holiday.MOV", 128000, names);
        // Without a record there is nothing to compare, so the row stops here.
        ASSERT_TRUE(file.has_value());
        QMap<QString, QString> want = e.fields;
        // The extension includes its leading dot, so the expected name is e.g. out +
        // "/Holiday.avi" for an AVI preset.
        const QString ext = OutputExtension(e.id.formatClass, e.id.format);
        want["ext"] = ext;
        want["name"] = out.path() + "/Holiday" + ext;
        // The whole map must match. A missing field, an extra one or a wrong value each fail the
        // row.
        EXPECT_EQ(NonDefault(*file), want);

        // Join: no name, no extension, the source's bit rate never used, Join set.
        const Expected j = Parse(QString::fromLatin1(row), -1);
        // Starts from the parsed fields only, so neither "name" nor "ext" is expected in the join
        // record.
        want = j.fields;
        want["join"] = "1";
        // Join builds from the identity alone, with no folder, input name or reserver.
        EXPECT_EQ(NonDefault(BuildJoinOutputOptions(e.id)), want);
        ++count;
    }
    // 211 rows in all. Adding or removing a preset row means changing this total and the catalogue
    // together.
    EXPECT_EQ(count, 180 + 3 + 20 + 4 + 4);
    // Every preset of every list is covered, once.
    for (int c = 0; c < kFormatClassCount; ++c)
        for (int f = 0; f < FormatCount(c); ++f)
            EXPECT_EQ(perFormat.value(FormatOrdinal(c, f)),
                      static_cast<int>(FindFormat(c, f)->presets.size()))
                << FindFormat(c, f)->name;
}

// Only WMA preset 4 takes its audio bit rate from the source, and only in the per-file form.
TEST(PresetTables, SourceBitRateOnlyForWmaPreset4PerFile) {
    TOutputNameReserver names;
    // Audio format 2 is WMA, whose presets run from 0 to 4 in kExpected.
    const TPresetIdentity wma4{fcAudio, 2, 4};
    QTemporaryDir out;
    // A positive source rate of 128000 passes straight into AudioBitrate.
    EXPECT_EQ(BuildFileOutputOptions(wma4, out.path(), "a.wav", 128000, names)->AudioBitrate,
              128000);
    // With no known source rate (-1) the field keeps its default of -1. The input name differs
    // from a.wav, so the shared reserver has no collision to resolve.
    EXPECT_EQ(BuildFileOutputOptions(wma4, out.path(), "b.wav", -1, names)->AudioBitrate, -1);
    // The join form ignores the source even for this preset.
    EXPECT_EQ(BuildJoinOutputOptions(wma4).AudioBitrate, -1);
    // Other presets ignore the source entirely.
    EXPECT_EQ(BuildPresetOptions({fcAudio, 2, 3}, 64000).AudioBitrate, 128000);
    // MP3 0 likewise keeps 112000.
    EXPECT_EQ(BuildPresetOptions({fcAudio, 1, 0}, 64000).AudioBitrate, 112000);
}

// "Up to 1080p" and "up to 720p" bring the shorter side down to the cap, keeping the shape and
// even sides; a picture within the cap, or unknown, keeps its size.
TEST(PresetTables, CappedSizes) {
    // One case: the source picture, the cap on the shorter side (0 meaning no cap), and the
    // expected FrameSize, empty meaning the source size is kept.
    struct Case {
        TSourcePicture picture;
        int cap;
        const char* size;
    };
    // Worked numbers: 3840x2160 at cap 720 scales by 720/2160 to 1280x720. 1440x1080 at 720 gives
    // 1440*720/1080 = 960. 1998x1080 gives 1332. 1919x1081 at cap 1080 gives about 1917.2, which
    // comes out as the even width 1918. 1920x1080 at cap 1080 is already within the cap and gives
    // an empty size, as do 640x480, an unknown -1 picture and cap 0.
    const Case cases[] = {
        {{3840, 2160}, 1080, "1920x1080"}, {{3840, 2160}, 720, "1280x720"},
        {{1920, 1080}, 1080, ""},          {{1920, 1080}, 720, "1280x720"},
        {{1080, 1920}, 720, "720x1280"}, // portrait: the width is the shorter side
        {{1440, 1080}, 720, "960x720"},    {{1998, 1080}, 720, "1332x720"},
        {{1919, 1081}, 1080, "1918x1080"}, {{640, 480}, 720, ""},
        {{-1, -1}, 720, ""},               {{1280, 720}, 0, ""},
    };
    // Checks the size function alone before the builders. The stream output names the picture and
    // cap of any failing case.
    for (const Case& c : cases)
        EXPECT_EQ(CappedFrameSize(c.picture, c.cap), QString::fromLatin1(c.size))
            << c.picture.width << "x" << c.picture.height << " cap " << c.cap;

    // Through the builders: MKV 5 (H.264, up to 1080p) and 17 (H.265, up to 720p), per file
    // and joined, while the uncapped rows keep the source's size.
    TOutputNameReserver names;
    // A fresh folder, so "a.mov" gets its plain name and the size check is not affected by naming.
    QTemporaryDir out;
    // A 3840x2160 source, larger than both caps.
    const TSourcePicture uhd{3840, 2160};
    // Video format 9 is MKV. Preset 5 caps at 1080, so 3840x2160 comes out as 1920x1080 in the
    // per-file form. nullptr skips the error text.
    EXPECT_EQ(BuildFileOutputOptions({fcVideo, 9, 5}, out.path(), "a.mov", -1, names, nullptr, uhd)
                  ->FrameSize,
              "1920x1080");
    // The join form takes the picture as well. MKV 17 caps at 720 and gives 1280x720.
    EXPECT_EQ(BuildJoinOutputOptions({fcVideo, 9, 17}, uhd).FrameSize, "1280x720");
    // MKV 2 has no cap, so even a UHD source leaves FrameSize empty.
    EXPECT_EQ(BuildPresetOptions({fcVideo, 9, 2}, -1, uhd).FrameSize, QString());
}

// A preset index of -1, or one past the list's end, yields only the settings common to the
// format's presets and its class.
TEST(PresetTables, NoPresetAppliesOnlyWhatTheFormatSharesByAllPresets) {
    // The identity to build, and the expected non-default fields as blank-separated key=value
    // items, with the device texts written as A or B.
    struct Case {
        TPresetIdentity id;
        const char* expected;
    };
    // Format indices follow kExpected's order. Device format 7 is Android with presets 0 to 2, so
    // 3 is past the end. Video 4 is MPEG with presets up to 13, audio 2 is WMA with up to 4, and
    // audio 6 is FLAC with up to 8. WAV gets only vn=1 because its presets use three different PCM
    // codecs. Audio 9 does not exist.
    const Case cases[] = {
        {{fcDevice, 0, -1}, "acodec=libfaac vcodec=libx264 text=A"}, // iPod
        {{fcDevice, 7, 3}, "acodec=libfaac vcodec=libx264 text=A"},  // Android, past the end
        {{fcDevice, 3, -1}, "f=psp acodec=libfaac vcodec=libx264 text=B"},
        {{fcDevice, 4, -1}, ""}, // BlackBerry names nothing common
        {{fcVideo, 0, -1}, ""},  // AVI: every preset sets its codecs itself
        {{fcVideo, 4, 14}, ""},
        {{fcAudio, 1, -1}, "acodec=libmp3lame vn=1"},
        {{fcAudio, 2, 5}, "acodec=wmav2 vn=1"},
        {{fcAudio, 3, -1}, "acodec=libvorbis vcodec=libtheora vn=1"},
        {{fcAudio, 4, -1}, "acodec=libfaac vn=1"},
        {{fcAudio, 6, 9}, "acodec=flac vn=1"},
        {{fcAudio, 0, -1}, "vn=1"},
        {{fcAudio, 9, 0}, "vn=1"}, // no such format: the class settings only
    };
    // For each case, builds the record, turns its non-default fields into key=value items and
    // compares them with the expected items.
    for (const Case& c : cases) {
        QStringList got;
        // A source rate is passed, but none of these cases is expected to show an ab field.
        const auto m = NonDefault(BuildPresetOptions(c.id, 128000));
        // Values equal to a full device text are folded back to A or B, so the case strings stay
        // short and a mismatch in the text shows as the full value.
        for (auto it = m.begin(); it != m.end(); ++it)
            got << it.key() + "=" +
                       (it.value() == TextA()   ? "A"
                        : it.value() == TextB() ? "B"
                                                : it.value());
        // NonDefault's map is already sorted by key, but the case strings are written in any
        // order, so both lists are sorted before they are compared.
        got.sort();
        // An empty expected string gives an empty list, which means no field may differ from its
        // default.
        QStringList want = QString(c.expected).split(' ', Qt::SkipEmptyParts);
        want.sort();
        // Reports the identity of the failing case as class/format/preset.
        EXPECT_EQ(got, want) << c.id.formatClass << "/" << c.id.format << "/" << c.id.preset;
    }
}

// kTextA and kTextB are compared with the texts rebuilt here, so the rows marked A or B check
// against the real constants.
TEST(PresetTables, TheTwoDeviceTextsAndTheirLineBreaks) {
    EXPECT_EQ(QString::fromLatin1(kTextA), TextA());
    EXPECT_EQ(QString::fromLatin1(kTextB), TextB());
    // Text A ends with its last line followed by CR LF.
    EXPECT_TRUE(QString::fromLatin1(kTextA).endsWith("i_qfactor=0.71\r\n"));
    // Text B ends on its last option with no line break.
    EXPECT_TRUE(QString::fromLatin1(kTextB).endsWith("level=21"));
}
