/*
 * Tests the branding file's coding and parsing. Text is stored line by line as the one's
 * complement of each byte, and ReadBrandingFile undoes that and returns an ini that ParseBranding
 * turns into a TBranding, whose integer problems are collected in configurationErrors rather than
 * failing the read. writeCoded prepares such a file under kBrandingFileName in a scratch folder.
 */
#include "Branding.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quillet;

namespace {
// Encodes the whole text at once; dereferencing assumes the text holds no byte that
// EncodeBrandingText refuses.
QString writeCoded(const QTemporaryDir& dir, const QByteArray& plain) {
    const QString path = dir.filePath(kBrandingFileName);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(*EncodeBrandingText(plain));
    return path;
}
} // namespace

TEST(Branding, LineCodingRoundTrips) {
    const QByteArray plain = "Name=Quillet \xc3\xa9";
    const QByteArray coded = EncodeBrandingLine(plain);
    // Each byte is stored complemented: the first stored byte is 'N' XOR 0xFF.
    EXPECT_EQ(static_cast<unsigned char>(coded[0]), static_cast<unsigned char>('N' ^ 0xFF));
    EXPECT_EQ(DecodeBrandingLine(coded), plain);
    // Bytes whose complement is a separator or NUL cannot be stored.
    EXPECT_FALSE(EncodeBrandingText(QByteArray("A=\xF2", 3)).has_value());
    // 0xFF would be stored as NUL, which ends the text when it is read.
    EXPECT_FALSE(EncodeBrandingText(QByteArray("A=\xFF", 3)).has_value());
}

// The file joins separately coded lines with plain separators, so each line is decoded on its own.
TEST(Branding, ReadsCodedFileWithMixedLineEnds) {
    QTemporaryDir dir;
    const QString path = dir.filePath(kBrandingFileName);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Mixed separators, a commented line, and a NUL that ends the text.
    f.write(EncodeBrandingLine("[system]") + "\r" + EncodeBrandingLine(";Name=No") + "\n" +
            EncodeBrandingLine("  Name = My/Tool ") + "\r\n" +
            EncodeBrandingLine("Download=true") + "\n" + QByteArray(1, '\0') +
            EncodeBrandingLine("Merge=Yes"));
    f.close();
    QString error;
    const auto ini = ReadBrandingFile(path, &error);
    ASSERT_TRUE(ini) << error.toStdString();
    const TBranding b = ParseBranding(*ini);
    // The spaces around the key and the value are trimmed, but the slash inside the value is kept.
    EXPECT_EQ(b.name, "My/Tool");
    EXPECT_FALSE(b.download); // switches are exactly "True" or "Yes"
    EXPECT_FALSE(b.merge);    // after the NUL
}

TEST(Branding, MissingFileNamesIt) {
    QString error;
    EXPECT_FALSE(ReadBrandingFile("/nonexistent/lamecore.dll", &error));
    EXPECT_TRUE(error.contains("/nonexistent/lamecore.dll"));
}

TEST(Branding, SwitchesAndIntegers) {
    // Switches are matched exactly: case matters, and surrounding spaces are not trimmed.
    for (auto [text, on] : {std::pair{"True", true}, {"Yes", true}, {"true", false},
                            {"YES", false}, {"1", false}, {"", false}, {" True", false}})
        EXPECT_EQ(ReadBrandingSwitch(QString::fromLatin1(text)), on) << text;

    QTemporaryDir dir;
    const auto ini = ReadBrandingFile(writeCoded(dir, "[SYSTEM]\nName=Q\nSkin=7\nMP3=Yes\n"
                                                      "AVI=True\nIPAD=Yes\nDefaultVideo=300\n"
                                                      "DefaultDevice=x\nDefaultAudio=$1\n"
                                                      "DefaultClass=5\n"));
    ASSERT_TRUE(ini);
    const TBranding b = ParseBranding(*ini);
    EXPECT_EQ(b.skin, 7);
    EXPECT_EQ(b.layout(), 0);
    EXPECT_TRUE(b.videoFormats[0]);
    EXPECT_FALSE(b.videoFormats[1]);
    EXPECT_TRUE(b.deviceFormats[6]);
    EXPECT_TRUE(b.audioFormats[1]);
    EXPECT_EQ(b.defaultVideo, 300);
    // "$1" is accepted and reads as 1.
    EXPECT_EQ(b.defaultAudio, 1);
    EXPECT_EQ(b.defaultClass, 5);
    ASSERT_EQ(b.configurationErrors.size(), 1);
    // Only the key whose value does not parse as an integer is reported, and it is named in the
    // message.
    EXPECT_TRUE(b.configurationErrors[0].contains("DefaultDevice"));
    EXPECT_TRUE(b.configurationErrors[0].contains("not a valid integer"));
}

TEST(Branding, AbsentIntegersAreConfigurationErrors) {
    QTemporaryDir dir;
    const auto ini = ReadBrandingFile(writeCoded(dir, "[SYSTEM]\nName=Q\n"));
    ASSERT_TRUE(ini);
    // The five integer keys set in the test above are all missing here, so each one gives its own
    // error.
    EXPECT_EQ(ParseBranding(*ini).configurationErrors.size(), 5);
}
