/*
 * Tests for IniFile, which parses text into sections and keys, reads typed values with fallbacks,
 * and writes values back into the text while keeping every other line.
 */
#include "IniFile.h"

#include <gtest/gtest.h>

using quillet::IniFile;

TEST(IniFile, ParsingRules) {
    // Lone CR, LF and CR LF all end a line; names match without regard to case, the first of a
    // repeated key wins, a line without '=' gives an empty value, and only the first '=' splits.
    const IniFile ini = IniFile::fromText(QStringLiteral(
        "orphan=ignored\r\n"
        "  [system]  \r"
        "; Name=commented\n"
        "\tName  =  Quillet Tone \t\n"
        "name=second wins not\n"
        "Flag\n"
        "Path=a=b\n"
        "[Other]\n"
        "Name=other\n"
        "[SYSTEM]\n"
        "Late=from a repeated section\n"));
    EXPECT_EQ(ini.readString("SYSTEM", "NAME"), "Quillet Tone");
    EXPECT_FALSE(ini.value("System", "orphan").has_value());
    EXPECT_EQ(ini.value("System", "Flag"), QString());
    EXPECT_EQ(ini.readString("System", "Path"), "a=b");
    EXPECT_EQ(ini.readString("other", "name"), "other");
    // The first occurrence of a section is the section.
    EXPECT_FALSE(ini.hasKey("System", "Late"));
    EXPECT_EQ(ini.keys("System"), (QStringList{"Name", "Flag", "Path"}));
}

TEST(IniFile, NulEndsTheText) {
    // The length 13 keeps the NUL and the "B=2" line after it in the string.
    const IniFile ini = IniFile::fromText(QString::fromUtf8("[S]\nA=1\n\0B=2\n", 13));
    EXPECT_TRUE(ini.hasKey("S", "A"));
    EXPECT_FALSE(ini.hasKey("S", "B"));
}

TEST(IniFile, Integers) {
    // 99 is the fallback, returned whenever the text is not a whole decimal, 0x/0X or $
    // hexadecimal number.
    struct Case {
        const char* text;
        qint64 expected;
    } cases[] = {{"12", 12},   {"-7", -7},      {"0x2", 2},     {"0X1f", 31}, {"$FF", 255},
                 {"258", 258}, {"abc", 99},     {"", 99},       {"1.5", 99},  {"0x", 99},
                 {"$", 99},    {"12abc", 99},   {" 5", 5},      {"yes", 99},  {"0xG", 99}};
    for (const Case& c : cases) {
        const IniFile ini = IniFile::fromText(QStringLiteral("[S]\nK=%1\n").arg(c.text));
        EXPECT_EQ(ini.readInteger("S", "K", 99), c.expected) << c.text;
    }
    // readBool is true for any nonzero integer, so "2" is true and "yes" gives the fallback.
    const IniFile ini = IniFile::fromText("[S]\nA=2\nB=yes\nC=0\n");
    EXPECT_TRUE(ini.readBool("S", "A", false));
    EXPECT_FALSE(ini.readBool("S", "B", false));
    EXPECT_TRUE(ini.readBool("S", "B", true));
    EXPECT_FALSE(ini.readBool("S", "C", true));
    EXPECT_TRUE(ini.readBool("S", "Missing", true));
}

TEST(IniFile, WritingKeepsOtherLines) {
    IniFile ini = IniFile::fromText("; top comment\n[System]\nUnknown=kept\nA=1\n\n[Form]\nx=5\n");
    // The existing line is replaced using the written name's spelling; a new key goes after the
    // section's last key, and a missing section is added at the end after a blank line.
    ini.writeInteger("system", "a", 2);
    ini.writeString("System", "New", "v");
    ini.writeBool("FormLog", "maximized", true);
    EXPECT_EQ(ini.text(), "; top comment\n[System]\nUnknown=kept\na=2\nNew=v\n\n[Form]\nx=5\n"
                          "\n[FormLog]\nmaximized=1\n");
    EXPECT_EQ(ini.readInteger("System", "A", 0), 2);
}
