// Offer flags, bundle names, site keys, promotion addresses and data files.
#include "Branding.h"
#include "IniFile.h"
#include "PromoRules.h"
#include "PromoTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillet;

// Each case writes only the keys it names under [Settings] and checks the chosen bundle. The table
// shows the flags are taken in the order bundleCO, bundleOP, bundleCS, and counting stops at the
// first one that is not Yes. So no flags gives bundleCO, CO alone gives bundleOP, CO and OP give
// bundleCS, and all three give bundleALL. For example CO=Yes, OP=No, CS=Yes stops after CO and
// yields bundleOP.
TEST(PromoRules, BundleFromEachCombinationOfFlagsInTheFlagsFile) {
    QTemporaryDir dir;
    // The flags file sits at a fixed relative path under the directory passed in, and the path is
    // computed even though nothing has created the file yet.
    const QString path = OfferFlagsPath(dir.path());
    EXPECT_EQ(path, dir.path() + "/Tavrin/Settings");
    // No file at all: nothing accepted.
    EXPECT_EQ(PromotionBundle(ReadOfferFlags(path)), "bundleCO");

    // A null field leaves that key out of the file, while an empty string writes the key with no
    // value; both count as not accepted. A trailing space after Yes still counts, as the last row
    // shows, whereas lowercase yes does not.
    struct Case {
        const char* co;
        const char* op;
        const char* cs;
        const char* bundle;
    } cases[] = {
        {nullptr, nullptr, nullptr, "bundleCO"}, {"Yes", nullptr, nullptr, "bundleOP"},
        {"Yes", "Yes", nullptr, "bundleCS"},     {"Yes", "Yes", "Yes", "bundleALL"},
        {"Yes", nullptr, "Yes", "bundleOP"},     {nullptr, "Yes", "Yes", "bundleCO"},
        {"yes", "Yes", "Yes", "bundleCO"}, // exactly "Yes"
        {"Yes", "No", "Yes", "bundleOP"},        {"Yes ", "Yes", "", "bundleCS"},
    };
    for (const Case& c : cases) {
        // Every key goes under the [Settings] header because only that section is read, as the
        // final check shows.
        QByteArray text = "[Settings]\n";
        if (c.co)
            text += QByteArray("bundleCO=") + c.co + "\n";
        if (c.op)
            text += QByteArray("bundleOP=") + c.op + "\n";
        if (c.cs)
            text += QByteArray("bundleCS=") + c.cs + "\n";
        ASSERT_TRUE(promotest::WriteFile(path, text));
        // The file text is streamed on failure so the failing row can be identified.
        EXPECT_EQ(PromotionBundle(ReadOfferFlags(path)), c.bundle) << text.constData();
    }
    // Values outside the section do not count.
    ASSERT_TRUE(promotest::WriteFile(path, "bundleCO=Yes\n[Other]\nbundleOP=Yes\n"));
    // Here bundleCO=Yes comes before any section header and bundleOP=Yes sits under [Other], so
    // neither is read and the result equals the empty-file default.
    EXPECT_EQ(PromotionBundle(ReadOfferFlags(path)), "bundleCO");
}

TEST(PromoRules, SiteKeyDropsPrefixesInAnyCaseAndEverySlash) {
    EXPECT_EQ(SiteKey("HTTP://WWW.Quillet-Tools.COM/"), "Quillet-Tools.COM");
    EXPECT_EQ(SiteKey("http://www.example.org"), "example.org");
    EXPECT_EQ(SiteKey("Www.example.org/a/b/"), "example.orgab");
    EXPECT_EQ(SiteKey("example.org"), "example.org");
    // Only "http://" is a prefix of the rule; an https link keeps its scheme's name.
    EXPECT_EQ(SiteKey("https://www.example.org/"), "https:example.org");
    // Empty input gives an empty key rather than failing.
    EXPECT_EQ(SiteKey(""), "");
}

// The good and bad lists together show the accepted form: an http or https scheme, a non-empty
// host that may be an IP address with a port, and a path whose last segment is exactly ad followed
// by a slash, with earlier segments allowed. A missing scheme, another scheme, no trailing slash,
// ads instead of ad, an empty host, a query string or user credentials each make it invalid.
TEST(PromoRules, PromotionBaseMustBeAWebAddressEndingInAd) {
    for (const char* good : {"http://ads.example.org/ad/", "https://127.0.0.1:8080/x/ad/"})
        EXPECT_TRUE(IsValidPromotionBase(good)) << good;
    for (const char* bad :
         {"", "ads.example.org/ad/", "ftp://ads.example.org/ad/", "file:///tmp/ad/",
          "http://ads.example.org/ad", "http://ads.example.org/ads/", "http:///ad/",
          "http://ads.example.org/ad/?x=1", "http://user:pw@ads.example.org/ad/"})
        EXPECT_FALSE(IsValidPromotionBase(bad)) << bad;
}

// The base already ends in a slash, so an address is the base, the bundle, a slash, the key and
// then .dat for data or .png for the picture, with no slash added before the bundle.
TEST(PromoRules, AddressesJoinBaseBundleAndEscapedKey) {
    const QString base = "http://ads.example.org/ad/";
    EXPECT_EQ(PromotionDataAddress(base, "bundleCO", "Quillet.COM"),
              "http://ads.example.org/ad/bundleCO/Quillet.COM.dat");
    EXPECT_EQ(PromotionPictureAddress(base, "bundleALL", "Quillet.COM"),
              "http://ads.example.org/ad/bundleALL/Quillet.COM.png");
    // A key with characters that would change the address stays one path segment.
    EXPECT_EQ(PromotionDataAddress(base, "bundleCO", "a?b#c d"),
              "http://ads.example.org/ad/bundleCO/a%3Fb%23c%20d.dat");
    // An empty base or an empty key gives an empty string instead of a partial address.
    EXPECT_EQ(PromotionDataAddress("", "bundleCO", "k"), "");
    EXPECT_EQ(PromotionDataAddress(base, "bundleCO", ""), "");
}

// Each data file is split into lines, and the first five fill target, hint, kind and the two
// questions; absent lines leave fields empty and lines past the fifth are ignored. Line ends may
// be CRLF, LF or a lone CR, and surrounding spaces and tabs are trimmed, so "  Install it?  "
// becomes "Install it?". In the seventh case the bytes before t do not reach the target.
TEST(PromoRules, DataFilesOfAnyLengthFillTheLinesPresent) {
    struct Case {
        QByteArray body;
        QStringList fields; // target, hint, kind, question 1, question 2
    } cases[] = {
        {"", {"", "", "", "", ""}},
        {"http://t/", {"http://t/", "", "", "", ""}},
        {"http://t/\r\nHint", {"http://t/", "Hint", "", "", ""}},
        {"http://t/\r\nHint\r\nWEBPAGE\r\n", {"http://t/", "Hint", "WEBPAGE", "", ""}},
        {"t\nh\nEXEFILE\n  Install it?  \n", {"t", "h", "EXEFILE", "Install it?", ""}},
        {"t\rh\rEXEFILE\r Q1 \r\tQ2\t\r", {"t", "h", "EXEFILE", "Q1", "Q2"}},
        {"\xEF\xBB\xBFt\nh\nWEBPAGE\nQ1\nQ2\nextra\nmore\n", {"t", "h", "WEBPAGE", "Q1", "Q2"}},
        {"t\nh\nWEBPAGE\n\n\n\n", {"t", "h", "WEBPAGE", "", ""}},
    };
    for (const Case& c : cases) {
        const TPromotionRecord r = ParsePromotionData(SplitDataLines(c.body));
        EXPECT_EQ((QStringList{r.target, r.hint, r.kind, r.question1, r.question2}), c.fields)
            << c.body.constData();
    }
    // Here a, the empty line and b make three lines, while the final newline adds no empty fourth
    // one.
    EXPECT_EQ(SplitDataLines("a\n\nb\n").size(), 3); // inner empty lines count
}

TEST(PromoRules, OfferAndPageAddressKinds) {
    EXPECT_TRUE(IsSecureOfferAddress("https://dl.example.org/setup.exe"));
    for (const char* bad : {"http://dl.example.org/setup.exe", "file:///tmp/setup.exe",
                            "/tmp/setup.exe", "setup.exe", "https:///x", ""})
        EXPECT_FALSE(IsSecureOfferAddress(bad)) << bad;
    EXPECT_TRUE(IsWebPageAddress("http://example.org/page"));
    EXPECT_TRUE(IsWebPageAddress("https://example.org/"));
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", ""})
        EXPECT_FALSE(IsWebPageAddress(bad)) << bad;
}

// IsTrustedOfferSource needs both the data address and the base to be https, and the hosts to
// match ignoring case. An explicit :443 equals the default port, while another port, a different
// host, or a host that only starts with the base host is refused. The rows with their own base
// show that an http base refuses even https data.
TEST(PromoRules, OnlyHttpsDataFromThePromotionHostMayOfferAFile) {
    const QString base = "https://Ads.Example.org/ad/";
    struct Case {
        const char* data;
        const char* base;
        bool trusted;
    } cases[] = {
        {"https://ads.example.org/ad/bundleCO/key.dat", nullptr, true},
        {"https://ads.example.org:443/ad/bundleCO/key.dat", nullptr, true},
        {"http://ads.example.org/ad/bundleCO/key.dat", nullptr, false},   // plain http
        {"https://evil.example.net/ad/bundleCO/key.dat", nullptr, false}, // redirected away
        {"https://ads.example.org:8443/ad/bundleCO/key.dat", nullptr, false},
        {"https://ads.example.org.evil.net/ad/key.dat", nullptr, false},
        {"http://ads.example.org/ad/bundleCO/key.dat", "http://ads.example.org/ad/", false},
        {"https://ads.example.org/ad/bundleCO/key.dat", "http://ads.example.org/ad/", false},
        {"", nullptr, false},
    };
    // A null base in the table means the https base above, whose host has mixed-case letters.
    for (const Case& c : cases)
        EXPECT_EQ(IsTrustedOfferSource(c.data, c.base ? QString(c.base) : base), c.trusted)
            << c.data << " from " << (c.base ? c.base : "https base");
}

TEST(PromoRules, PromotionBaseIsABrandingKeyEmptyByDefault) {
    // This reads the branding.ini kept in the source tree, whose promotion base is empty while the
    // help home page link is set.
    const auto shipped = IniFile::load(QUILLET_SOURCE_DIR "/assets/branding.ini");
    ASSERT_TRUE(shipped.has_value());
    EXPECT_TRUE(ParseBranding(*shipped).promotionBase.isEmpty());
    EXPECT_FALSE(ParseBranding(*shipped).helpHomePageLink.isEmpty());
    // A lowercase promotionbase key with spaces around the equals sign and a trailing space still
    // yields the bare address.
    const TBranding b = ParseBranding(
        IniFile::fromText("[SYSTEM]\nName=Q\npromotionbase = https://ads.example.org/ad/ \n"));
    EXPECT_EQ(b.promotionBase, "https://ads.example.org/ad/");
}
