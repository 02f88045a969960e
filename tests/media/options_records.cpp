// Option records on the real FFmpeg option system: syntax of option texts, which field or line
// wins, strict failures with their texts, presets, targets and the obsolete-name mapping.

#include "FFLoad.h"
#include "FFOptions.h"
#include "MediaTestSupport.h"
#include "Programs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class MediaOptions : public ::testing::Test {
protected:
    // Runs once before any test of the suite, so every test finds the FFmpeg libraries already
    // loaded; on failure the loader's last error text is printed with the assertion.
    static void SetUpTestSuite() {
        EnsureCoreApplication();
        ASSERT_TRUE(TFFLoader::Instance().LoadLibrarySet(RequiredLibraries()))
            << TFFLoader::Instance().LastLoadError().toStdString();
    }

    // Google Test builds a new fixture object for each test, so S and Target start empty in every
    // test and nothing carries over between tests.
    TFileSettings S;
    // Target writes into S; the last member is the callable that supplies the input frame rate,
    // left empty here.
    TOptionTarget Target{S, true, true, nullptr, {}};

    // The error text of applying an output record, or "" when it was accepted.
    QString OutputError(TOutputOptions o) {
        // A separate settings object and target keep a failing record from touching the fixture's
        // S, so one test can probe many records in turn.
        TFileSettings fresh;
        TOptionTarget t{fresh, true, true, nullptr, {}};
        // Only EOptionError is caught; any other exception escapes and fails the calling test.
        try {
            ApplyOutputOptions(t, o, QStringLiteral("/tmp/x.mp4"));
        } catch (const EOptionError& e) {
            return QString::fromStdString(e.what());
        }
        return {};
    }
    // Puts the text into ExtOptions of an otherwise default record, so any error comes from the
    // text alone.
    QString TextError(const QString& text) {
        TOutputOptions o;
        o.ExtOptions = text;
        return OutputError(o);
    }
};

TEST_F(MediaOptions, OptionTextSplitsOnLineBreaksAndLiteralCrlfAtTheFirstEquals) {
    // The literal token "<CRLF>", a real CR LF and a bare LF all end a line, giving "g=12",
    // "BF=2", "metadata=title=a=b" and "an"; each is split at its first "=", so metadata gets
    // "title=a=b", which splits again into "title" and "a=b".
    ApplyOptionText(Target, QStringLiteral("g=12<CRLF>BF=2\r\nmetadata=title=a=b\nan"), true);
    EXPECT_EQ(EffectiveCodecOption(S, mkVideo, "g"), "12");
    EXPECT_EQ(EffectiveCodecOption(S, mkVideo, "bf"), "2"); // names are lower-cased
    ASSERT_EQ(S.Metadata.size(), 1u);                       // value keeps its own "="
    EXPECT_EQ(S.Metadata[0].first, "title");
    EXPECT_EQ(S.Metadata[0].second, "a=b");
    // "an" has no "=", and a name with an empty value is enough to disable audio.
    EXPECT_TRUE(S.Disable[mkAudio]); // a name alone has an empty value
    // A later line of the same name wins.
    ApplyOptionText(Target, QStringLiteral("g=30<CRLF>g=40"), true);
    EXPECT_EQ(EffectiveCodecOption(S, mkVideo, "g"), "40");
    // Names are not trimmed: " g" is not "g".
    EXPECT_EQ(TextError(QStringLiteral("x=1<CRLF> g=5")),
              QStringLiteral("Unrecognized option \"x\""));
    // "g=1" is accepted, which leaves " g" with its leading space as the rejected name.
    EXPECT_EQ(TextError(QStringLiteral("g=1<CRLF> g=5")),
              QStringLiteral("Unrecognized option \" g\""));
}

// The typed fields VideoBitrate and VideoCodec override "vb" and "vcodec" in the text, while
// AudioCodec is empty, so "acodec" from the text is used.
TEST_F(MediaOptions, FieldsWinOverTextAndCodecFieldsFillTheDefaultFirst) {
    TOutputOptions o;
    o.VideoBitrate = 2500000;
    o.VideoCodec = QStringLiteral("mpeg4");
    o.ExtOptions = QStringLiteral("vb=1000000\r\nvcodec=libx264\r\nacodec=mp2\r\ns=160x120");
    ApplyOutputOptions(Target, o, QStringLiteral("/tmp/out.avi"));
    // 2500000 from the field beats 1000000 from "vb"; both end up as the video kind's "b" option.
    EXPECT_EQ(EffectiveCodecOption(S, mkVideo, "b"), "2500000");
    EXPECT_EQ(S.CodecName[mkVideo], "mpeg4");
    EXPECT_EQ(S.CodecName[mkAudio], "mp2"); // the text fills an empty default
    EXPECT_EQ(S.Width, 160);
    EXPECT_EQ(S.Height, 120);
    // The file name argument is written back into the record as well as into the settings.
    EXPECT_EQ(o.FileName, QStringLiteral("/tmp/out.avi"));
    EXPECT_EQ(S.FileName, "/tmp/out.avi");
}

// Every typed field of an output record ends up in the settings as the option of the same
// meaning written as text does.
TEST_F(MediaOptions, TypedFieldsSettleLikeTheirOptionNames) {
    // Each field here has a matching line in the text below, with the same value.
    TOutputOptions fields;
    fields.FileFormat = QStringLiteral("avi");
    fields.PacketSize = 2048;
    fields.MuxRate = 1411200;
    fields.MuxDelay = 0.44f;
    fields.MuxPreload = 0.5f;
    fields.DisableAudio = true;
    fields.AudioVolume = 300;
    fields.AudioChannels = 1;
    fields.AudioSampleRate = 22050;
    fields.AudioBitrate = 96000;
    fields.AudioBitrateTolerance = 4000;
    fields.AudioTag = QStringLiteral("mp4a");
    fields.FrameRate = QStringLiteral("30000/1001");
    fields.AspectRatio = QStringLiteral("16:9");
    fields.GOPSize = 12;
    fields.VideoBitrate = 800000;
    fields.VideoMaxRate = 900000;
    fields.VideoMinRate = 100000;
    fields.VideoBitrateTolerance = 50000;
    fields.VideoBufSize = 327680;
    fields.VideoTag = QStringLiteral("XVID");
    fields.DisableSubtitle = true;
    TOutputOptions text;
    text.ExtOptions = QStringLiteral(
        "f=avi<CRLF>packetsize=2048<CRLF>muxrate=1411200<CRLF>muxdelay=0.44<CRLF>"
        "muxpreload=0.5<CRLF>an<CRLF>vol=300<CRLF>ac=1<CRLF>ar=22050<CRLF>ab=96000<CRLF>"
        "abt=4000<CRLF>atag=mp4a<CRLF>r=30000/1001<CRLF>aspect=16:9<CRLF>g=12<CRLF>vb=800000<CRLF>"
        "maxrate=900000<CRLF>minrate=100000<CRLF>bt=50000<CRLF>bufsize=327680<CRLF>vtag=XVID<CRLF>"
        "sn");
    TFileSettings a, b;
    TOptionTarget ta{a, true, true, nullptr, {}}, tb{b, true, true, nullptr, {}};
    // Both records get the same file name, so nothing that follows from the name can make them
    // differ.
    ApplyOutputOptions(ta, fields, QStringLiteral("/tmp/x.avi"));
    ApplyOutputOptions(tb, text, QStringLiteral("/tmp/x.avi"));
    EXPECT_EQ(a.Format, b.Format);
    EXPECT_EQ(a.FormatOptions, b.FormatOptions);
    // Options are compared by position, so the two routes must also record codec options in the
    // same order.
    ASSERT_EQ(a.CodecOptions.size(), b.CodecOptions.size());
    for (size_t i = 0; i < a.CodecOptions.size(); ++i) {
        EXPECT_EQ(a.CodecOptions[i].Name, b.CodecOptions[i].Name) << i;
        EXPECT_EQ(a.CodecOptions[i].Value, b.CodecOptions[i].Value) << i;
        EXPECT_EQ(a.CodecOptions[i].Kind, b.CodecOptions[i].Kind) << i;
    }
    for (int kind = 0; kind < kMediaKindCount; ++kind) {
        EXPECT_EQ(a.Disable[kind], b.Disable[kind]) << kind;
        EXPECT_EQ(a.Tag[kind], b.Tag[kind]) << kind;
    }
    // Pinning the volume to a value other than a default keeps the equality below from passing on
    // two untouched fields.
    EXPECT_EQ(a.Volume, 300);
    EXPECT_EQ(a.Volume, b.Volume);
    EXPECT_EQ(a.Channels, b.Channels);
    EXPECT_EQ(a.SampleRate, b.SampleRate);
    EXPECT_EQ(a.FrameRate.num, b.FrameRate.num);
    EXPECT_EQ(a.FrameRate.den, b.FrameRate.den);
    EXPECT_DOUBLE_EQ(a.Aspect, b.Aspect);
    // "ab" and "vb" both become an option named "b"; only the kind keeps them apart.
    EXPECT_EQ(EffectiveCodecOption(a, mkAudio, "b"), "96000");
    EXPECT_EQ(EffectiveCodecOption(a, mkVideo, "b"), "800000");

    // A rejected text field fails as its option does.
    TOutputOptions badRate;
    // A text field goes through the same parser as "r=", so it fails with the same message.
    badRate.FrameRate = QStringLiteral("fast");
    EXPECT_EQ(OutputError(badRate), QStringLiteral("Incorrect frame rate"));
}

// Target type 3 with norm 2 yields "dvd" at 720x480 and 30000/1001, and its rates 6000000 and
// 448000 replace the 4000000 and 128000 bitrate fields.
TEST_F(MediaOptions, TargetRatesHoldOverBitrateFields) {
    TOutputOptions o;
    o.TargetType = 3;
    o.TargetNorm = 2;
    o.AudioBitrate = 128000;
    o.VideoBitrate = 4000000;
    o.AudioCodec = QStringLiteral("mp2");
    ApplyOutputOptions(Target, o, QStringLiteral("/tmp/out.mpg"));
    EXPECT_EQ(EffectiveCodecOption(S, mkVideo, "b"), "6000000");
    EXPECT_EQ(EffectiveCodecOption(S, mkAudio, "b"), "448000");
    EXPECT_EQ(S.CodecName[mkVideo], "mpeg2video");
    EXPECT_EQ(S.CodecName[mkAudio], "mp2"); // the codec field comes after the target
    EXPECT_EQ(S.Format, "dvd");
    EXPECT_EQ(S.Width, 720);
    EXPECT_EQ(S.Height, 480);
    EXPECT_EQ(S.FrameRate.num, 30000);
    EXPECT_EQ(S.FrameRate.den, 1001);
}

// Each case lists the full-frame norm height; type 1 ("vcd") halves it, so 576 gives 288 and 480
// gives 240.
TEST_F(MediaOptions, TargetNormAutoFollowsTheInputFrameRate) {
    struct Case {
        AVRational Rate;
        int DefaultNorm;
        int Height; // 0: "frame_rate is invalid."
    };
    // 25/1 picks 576 and both 1001-based rates pick 480; 15/1 matches neither, so DefaultNorm
    // decides (1 gives 576, 2 gives 480), and 0/0 also falls back to it, while -1/1 is rejected.
    const Case cases[] = {{{25, 1}, 2, 576}, {{30000, 1001}, 1, 480}, {{24000, 1001}, 1, 480},
                          {{15, 1}, 1, 576}, {{15, 1}, 2, 480},       {{0, 0}, 1, 576},
                          {{-1, 1}, 1, 0}};
    for (const Case& c : cases) {
        TFileSettings s;
        // The lambda captures c by reference, which is valid because t lives only for this loop
        // pass.
        TOptionTarget t{s, true, true, nullptr, [&] { return c.Rate; }};
        TOutputOptions o;
        o.TargetType = 1;
        o.TargetDefaultNorm = c.DefaultNorm;
        if (c.Height == 0) {
            // The inner catch checks the message and then rethrows, so EXPECT_THROW can still
            // check the exception type.
            EXPECT_THROW(
                {
                    try {
                        ApplyOutputOptions(t, o, QStringLiteral("/tmp/v.mpg"));
                    } catch (const EOptionError& e) {
                        EXPECT_STREQ(e.what(), "frame_rate is invalid.");
                        throw;
                    }
                },
                EOptionError);
            continue;
        }
        ApplyOutputOptions(t, o, QStringLiteral("/tmp/v.mpg"));
        // A failure prints the input rate so you can see which case broke.
        EXPECT_EQ(s.Height, c.Height == 576 ? 288 : 240) << c.Rate.num << "/" << c.Rate.den;
        EXPECT_EQ(s.Format, "vcd");
    }
}

// The preset is found by its full name here and by codec plus short name below; both routes must
// give the same option list.
TEST_F(MediaOptions, PresetsComeFromTheBuiltInTableWithoutFiles) {
    TOutputOptions o;
    o.VideoPreset = QStringLiteral("libx264-default");
    ApplyOutputOptions(Target, o, QStringLiteral("/tmp/a.mp4"));
    // A copy is kept because the second route writes into other settings, which are compared with
    // this list by name and order.
    const std::vector<TCodecOption> direct = S.CodecOptions;
    EXPECT_EQ(EffectiveCodecOption(S, mkVideo, "coder"), "1");
    EXPECT_EQ(EffectiveCodecOption(S, mkVideo, "me_method"), "hex");
    EXPECT_EQ(EffectiveCodecOption(S, mkVideo, "direct-pred"), "1"); // mapped obsolete name
    EXPECT_EQ(EffectiveCodecOption(S, mkVideo, "mixed-refs"), "1");
    EXPECT_EQ(EffectiveCodecOption(S, mkVideo, "8x8dct"), "1");

    TFileSettings viaCodec;
    TOptionTarget t{viaCodec, true, true, nullptr, {}};
    TOutputOptions byName;
    byName.VideoCodec = QStringLiteral("libx264");
    // With the codec set, the short name "default" resolves to the same built-in entry as
    // "libx264-default".
    byName.VideoPreset = QStringLiteral("default");
    ApplyOutputOptions(t, byName, QStringLiteral("/tmp/b.mp4"));
    ASSERT_EQ(viaCodec.CodecOptions.size(), direct.size());
    for (size_t i = 0; i < direct.size(); ++i)
        EXPECT_EQ(viaCodec.CodecOptions[i].Name, direct[i].Name);
}

TEST_F(MediaOptions, StrictFailuresCarryTheirTexts) {
    // The directory and its preset files last until the end of the test, so every case below can
    // read them.
    QTemporaryDir dir;
    const QString badPreset = dir.filePath(QStringLiteral("bad.ffpreset"));
    QFile f(badPreset);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The comment line and blank line are skipped and "bf=2" is accepted; "novalue" has no "=",
    // and in a preset file that is a syntax error, unlike in option text.
    f.write("# comment\n\nbf=2\nnovalue\n");
    f.close();
    const QString rejectingPreset = dir.filePath(QStringLiteral("rejecting.ffpreset"));
    QFile g(rejectingPreset);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    // The expected text joins the plain "Unrecognized option" message and the file-prefixed detail
    // with CR LF.
    g.write("bf=2\nnosuchoption=3\n");
    g.close();

    struct Case {
        QString Text;
        QString Error;
    };
    const Case cases[] = {
        {"nosuchoption=1", "Unrecognized option \"nosuchoption\""},
        {"g=abc", "Invalid value \"abc\" for option \"g\""},
        {"flags=+nosuchflag", "Invalid value \"+nosuchflag\" for option \"flags\""},
        {"r=fast", "Incorrect frame rate"},
        {"r=0", "Incorrect frame rate"},
        {"s=wide", "Incorrect frame size"},
        {"aspect=x:3", "Incorrect aspect ratio specification."},
        {"aspect=0", "Incorrect aspect ratio specification."},
        {"aspect=4:0", "Incorrect aspect ratio specification."},
        {"croptop=2", "Removed, use the crop filter instead"},
        {"padleft=2", "Removed, use the pad filter instead"},
        {"vtag=XVI", "tag parameter must be 4 chars or int value"},
        {"atag=-5", "Invalid tag parmeter -5"},
        {"fpre=/nonexistent/x.ffpreset", "Preset \"/nonexistent/x.ffpreset\" not found"},
        {"fpre=" + badPreset, badPreset + ": Invalid syntax: \"novalue\""},
        {"fpre=" + rejectingPreset,
         "Unrecognized option \"nosuchoption\"\r\n" + rejectingPreset +
             ": Invalid option or argument: \"nosuchoption=3\", parsed as \"nosuchoption\" = "
             "\"3\""},
        {"ar=many", "Invalid value \"many\" for option \"ar\""},
        {"loudness=-3", "Invalid value \"-3\" for option \"loudness\""},
        {"loudness=loud", "Invalid value \"loud\" for option \"loudness\""},
        {"pix_fmt=nosuchformat", "Invalid value \"nosuchformat\" for option \"pix_fmt\""},
    };
    // TextError uses fresh settings for each case, so one case's failure cannot affect the next.
    for (const Case& c : cases)
        EXPECT_EQ(TextError(c.Text), c.Error) << c.Text.toStdString();

    TOutputOptions preset;
    preset.AudioPreset = QStringLiteral("nosuch");
    EXPECT_EQ(OutputError(preset), QStringLiteral("Preset \"nosuch\" not found"));
    TOutputOptions bits;
    bits.HookBitsPixel = 12;
    EXPECT_EQ(OutputError(bits), QStringLiteral("Invalid BitsPixel 12"));
    // Only 8, 15, 16, 24 and 32 are accepted; an empty error text means the record was accepted.
    for (int ok : {8, 15, 16, 24, 32}) {
        bits.HookBitsPixel = ok;
        EXPECT_EQ(OutputError(bits), QString()) << ok;
    }
    TOutputOptions tag;
    tag.VideoTag = QStringLiteral("XVI");
    EXPECT_EQ(OutputError(tag), QStringLiteral("tag parameter must be 4 chars or int value"));
    // A four-character code and a decimal integer are both accepted; 1145656920 is 0x44495658, the
    // same value "XVID" gives.
    for (const char* good : {"XVID", "1145656920"}) {
        TFileSettings s;
        TOptionTarget t{s, true, true, nullptr, {}};
        TOutputOptions o;
        o.VideoTag = QString::fromLatin1(good);
        ApplyOutputOptions(t, o, QStringLiteral("/tmp/t.avi"));
        EXPECT_EQ(s.Tag[mkVideo], 0x44495658u) << good; // "XVID" little-endian
    }
}

TEST_F(MediaOptions, NonStrictModeSkipsRejectedOptions) {
    // With Strict off, rejected lines are dropped silently instead of throwing, and later lines
    // are still applied.
    Target.Strict = false;
    ApplyOptionText(Target, QStringLiteral("nosuch=1<CRLF>g=abc<CRLF>bf=2"), true);
    EXPECT_EQ(EffectiveCodecOption(S, mkVideo, "bf"), "2");
    // The rejected "g=abc" leaves no value, so the lookup returns an empty string.
    EXPECT_EQ(EffectiveCodecOption(S, mkVideo, "g"), "");
}

TEST_F(MediaOptions, ConverterOwnNamesAndPrefixes) {
    ApplyOptionText(Target,
                    QStringLiteral("abt=32000<CRLF>ab=64k<CRLF>aq=4.97<CRLF>vol=512<CRLF>"
                                   "ss=1:02.5<CRLF>t=3<CRLF>threads=auto<CRLF>"
                                   "vsync=vfr<CRLF>h<CRLF>timelimit=10<CRLF>"
                                   "muxpreload=0.5<CRLF>loglevel=info"),
                    true);
    // "abt" and "ab" take the "a" prefix away and store "bt" and "b" under the audio kind.
    EXPECT_EQ(EffectiveCodecOption(S, mkAudio, "bt"), "32000"); // "a" prefix: audio "bt"
    // The prefix sends the option to audio only; the video "bt" stays unset.
    EXPECT_EQ(EffectiveCodecOption(S, mkVideo, "bt"), "");
    // "64k" is stored as written, without being turned into a number.
    EXPECT_EQ(EffectiveCodecOption(S, mkAudio, "b"), "64k");
    EXPECT_DOUBLE_EQ(S.QScale[mkAudio], 4.97);
    EXPECT_EQ(S.Volume, 512);
    // "1:02.5" is 62.5 seconds, stored as 62500000 microseconds; "t=3" gives 3000000 in the same
    // way.
    EXPECT_EQ(S.StartTime, 62500000);
    EXPECT_EQ(S.RecordingTime, 3000000);
    EXPECT_EQ(S.VSync, 2);
    ASSERT_FALSE(S.FormatOptions.empty());
    // "muxpreload=0.5" is stored as the format option "preload" in microseconds, 0.5 s giving
    // 500000, and it is the last format option this text records.
    EXPECT_EQ(S.FormatOptions.back().first, "preload");
    EXPECT_EQ(S.FormatOptions.back().second, "500000");
}

// Every option text and codec of the preset tables is accepted with strict options on.
TEST_F(MediaOptions, CataloguePresetTextsAreAccepted) {
    const QString textA = QStringLiteral(
        "flags=+loop\r\ncmp=+chroma\r\ndeblockalpha=0\r\ndeblockbeta=0\r\ncrf=24\r\nrefs=1\r\n"
        "coder=0\r\nme_range=16\r\nsubq=5\r\npartitions=+parti4x4+parti8x8+partp8x8\r\n"
        "g=250\r\nkeyint_min=25\r\nlevel=30\r\nqmin=10\r\nqmax=51\r\ntrellis=2\r\n"
        "sc_threshold=40\r\ni_qfactor=0.71\r\n");
    const QString textB = QStringLiteral(
        "flags=+loop\r\ncmp=+chroma\r\npartitions=+parti4x4+partp8x8+partb8x8\r\n"
        "me_method=umh\r\nsubq=5\r\ntrellis=1\r\nrefs=2\r\nbf=1\r\ncoder=1\r\nme_range=16\r\n"
        "g=300\r\nkeyint_min=25\r\nsc_threshold=40\r\ni_qfactor=0.71\r\nbt=64k\r\n"
        "maxrate=4M\r\nbufsize=4M\r\nrc_eq='blurCplx^(1-qComp)'\r\nqcomp=0.6\r\nqmin=10\r\n"
        "qmax=51\r\nqdiff=4\r\nlevel=21");
    // textA, textB and the single options must each leave an empty error text.
    for (const QString& text : {textA, textB, QStringLiteral("aq=4.97"), QStringLiteral("aq=8.05"),
                                QStringLiteral("compression_level=5")})
        EXPECT_EQ(TextError(text), QString()) << text.toStdString();

    TFileSettings s;
    TOptionTarget t{s, true, true, nullptr, {}};
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("libx264");
    o.AudioCodec = QStringLiteral("libfaac");
    o.ExtOptions = textA;
    ApplyOutputOptions(t, o, QStringLiteral("/tmp/ipod.mp4"));
    // The codec field "libfaac" is stored under the name "aac".
    EXPECT_EQ(s.CodecName[mkAudio], "aac");
    // The separate "deblockalpha=0" and "deblockbeta=0" lines are merged into a single "deblock"
    // value of "0:0".
    EXPECT_EQ(EffectiveCodecOption(s, mkVideo, "deblock"), "0:0");
    EXPECT_EQ(EffectiveCodecOption(s, mkVideo, "crf"), "24");
}

} // namespace
