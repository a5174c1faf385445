// What the installer makes of the server's values without asking the server: MD5 lists, the version it
// announces, the document's address and the effective values.
#include <gtest/gtest.h>

#include <string>

#include "config/server_config.h"
#include "foundation/text_convert.h"
#include "testing/logged_machine.h"

namespace {

// Md5List joins the non-empty values with commas in the order md5, history32, history64, md5x64
// and adds no comma for an empty one; the four-string form and the ServerRuntimeConfig and
// DependentItem overloads must all agree.
TEST(ServerMd5List, NonEmptyValuesInTheirOrder) {
    struct Case {
        std::u16string md5, history32, history64, md5x64, expected;
    };
    const Case cases[] = {
        {u"a", u"", u"", u"d", u"a,d"}, {u"a", u"b", u"c", u"d", u"a,b,c,d"},
        {u"", u"b", u"c", u"", u"b,c"}, {u"", u"", u"", u"d", u"d"},
        {u"", u"", u"", u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Md5List(c.md5, c.history32, c.history64, c.md5x64), c.expected) << WideToUtf8(c.expected);
        ServerRuntimeConfig server;
        server.md5 = c.md5;
        server.historyMd5x32 = c.history32;
        server.historyMd5x64 = c.history64;
        server.md5x64 = c.md5x64;
        EXPECT_EQ(Md5List(server), c.expected);
        DependentItem item;
        item.md5 = c.md5;
        item.historyMd5x32 = c.history32;
        item.historyMd5x64 = c.history64;
        item.md5x64 = c.md5x64;
        EXPECT_EQ(Md5List(item), c.expected);
    }
}

TEST(ServerVersion, ThreeNumbersOfTheFileVersion) {
    struct Case {
        std::u16string fileVersion, expected;
    };
    // Only the first three dot-separated numbers are kept, a single number is padded to 7.0.0, and
    // an empty version falls back to 3.0.5.
    const Case cases[] = {
        {u"1.2.3.4", u"1.2.3"},
        {u"10.0.22621.0", u"10.0.22621"},
        {u"7", u"7.0.0"},
        {u"", u"3.0.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InstallerVersionForServer(c.fileVersion), c.expected) << WideToUtf8(c.fileVersion);
    }
}

TEST(ServerXmlAddress, StaticDocumentBesideThePackageOrTheRuntimeQuery) {
    ServerXmlServices services;
    // The sign is built from the brand so the URL shows which brand was passed in.
    services.clientSign = [](std::u16string_view brand) {
        return u"{sign-of-" + std::u16string(brand) + u"}";
    };
    services.ownFileVersion = [] { return u"2.4.6.8"; };
    bool is64Bit = true;
    // The lambda reads is64Bit by reference, so changing it later changes the platform the next
    // URL names.
    services.is64BitSystem = [&is64Bit] { return is64Bit; };

    ProductConfig product;
    product.productBrand = u"Velmora";
    product.serverHost = u"http://127.0.0.1:18080/cfg/";
    product.productId = u"10734";
    product.downurl.url = u"http://127.0.0.2:18081/pkg/a32.run";
    // Without both appId and channel the address is the server host plus the runtime query: the
    // sign, the product id, three numbers of the file version and win_x64 or win_x86.
    EXPECT_EQ(ServerXmlUrl(product, services),
              u"http://127.0.0.1:18080/cfg/rest/v2/downloader/runtime/?client_sign={sign-of-Velmora}"
              u"&product_id=10734&kiv=2.4.6&platform=win_x64");
    is64Bit = false;
    services.ownFileVersion = [] { return u""; };
    // An empty file version goes out as the 3.0.5 fallback, and a 32-bit system as win_x86.
    EXPECT_EQ(ServerXmlUrl(product, services),
              u"http://127.0.0.1:18080/cfg/rest/v2/downloader/runtime/?client_sign={sign-of-Velmora}"
              u"&product_id=10734&kiv=3.0.5&platform=win_x86");

    // Only both together name the static document.
    product.appId = u"lumio";
    EXPECT_NE(ServerXmlUrl(product, services).find(u"rest/v2/downloader/runtime/"), std::u16string::npos);
    product.channel = u"site";
    // With both set, the package URL's file name is replaced by xml/ and appId_channel.xml, and
    // the server host is not used.
    EXPECT_EQ(ServerXmlUrl(product, services), u"http://127.0.0.2:18081/pkg/xml/lumio_site.xml");
    product.appId.clear();
    EXPECT_NE(ServerXmlUrl(product, services).find(u"rest/v2/downloader/runtime/"), std::u16string::npos);
}

TEST(ServerXmlAddress, TheProcessAnnouncesItsOwnVersionAndTheMachinesSign) {
    LoggedMachine machine;
    ProductConfig product;
    product.serverHost = u"http://127.0.0.1:18080/";
    product.productId = u"1";
    // Without services the defaults apply: the running program's own file version and this
    // machine's client sign.
    const std::u16string url = ServerXmlUrl(product);
    // This test program carries the version note 4.5.6.7 (see the build).
    EXPECT_NE(url.find(u"&kiv=4.5.6&"), std::u16string::npos) << WideToUtf8(url);
    const std::u16string sign = GetOrCreateClientSign(u"");
    // The URL must carry the same sign GetOrCreateClientSign returns, which here has 39
    // characters.
    ASSERT_EQ(sign.size(), 39u);
    EXPECT_NE(url.find(u"?client_sign=" + sign + u"&"), std::u16string::npos) << WideToUtf8(url);
}

TEST(ServerEffectiveValues, EachValueFromItsSource) {
    ProductConfig product;
    product.dotnetMinVer = u"4.5";
    product.dotnetUrl = u"http://local/net.run";
    product.installurl = {u"0", u"http://local/thanks", u""};
    product.urlLicense = u"http://local/lic";
    product.languages = u"Italiano";
    product.installTime = u"300";
    ServerRuntimeConfig server;
    server.netfxMinVer = u"4.8";
    server.netfxliteUrl = u"http://server/net.run";
    server.installUrl = u"http://server/thanks";
    server.bannerUrl = u"http://server/banner?_t=1";
    server.oiapUrl = u"http://server/lic";
    server.languages = u"English,Italiano";

    EffectiveValues values;
    // With both sources complete each server value wins: the dotnet pair, the install page, the
    // banner, the oiap page as the licence URL, and the languages; the install time always comes
    // from the product.
    DeriveEffectiveValues(product, server, values);
    EXPECT_EQ(values.dotnetMinVer, u"4.8");
    EXPECT_EQ(values.dotnetUrl, u"http://server/net.run");
    EXPECT_EQ(values.installPageUrl, u"http://server/thanks");
    EXPECT_EQ(values.bannerUrl, u"http://server/banner?_t=1");
    EXPECT_EQ(values.licenseUrl, u"http://server/lic");
    EXPECT_EQ(values.languages, u"English,Italiano");
    EXPECT_EQ(values.installSeconds, 300);

    // The embedded values where the server has none, or where the product keeps its own page.
    ServerRuntimeConfig halfDotNet;
    halfDotNet.netfxMinVer = u"4.8";
    halfDotNet.installUrl = u"http://server/thanks";
    product.installurl.onlyUseLocalUrl = u"1";
    product.installTime = u"90";
    // halfDotNet has a minimum version but no URL, so the product's whole dotnet pair is used. An
    // onlyUseLocalUrl of 1 keeps the product's page, no server banner leaves it empty, and an
    // install time of 90 comes out as 240.
    DeriveEffectiveValues(product, halfDotNet, values);
    EXPECT_EQ(values.dotnetMinVer, u"4.5");
    EXPECT_EQ(values.dotnetUrl, u"http://local/net.run");
    EXPECT_EQ(values.installPageUrl, u"http://local/thanks");
    EXPECT_EQ(values.bannerUrl, u"");
    EXPECT_EQ(values.licenseUrl, u"http://local/lic");
    EXPECT_EQ(values.languages, u"Italiano");
    EXPECT_EQ(values.installSeconds, 240);

    // Without a complete pair from either source the pair stays what it was.
    product.dotnetUrl.clear();
    values.dotnetMinVer = u"2.0";
    values.dotnetUrl = u"http://before";
    // Now neither source has both halves, so the pair keeps the values set just above.
    DeriveEffectiveValues(product, halfDotNet, values);
    EXPECT_EQ(values.dotnetMinVer, u"2.0");
    EXPECT_EQ(values.dotnetUrl, u"http://before");

    // Only exactly "0" lets the server's page replace the product's.
    for (const std::u16string flag : {u"", u"00", u" 0"}) {
        // Empty, "00" and " 0" all keep the product's page, because the flag is compared as text,
        // not as a number.
        product.installurl.onlyUseLocalUrl = flag;
        DeriveEffectiveValues(product, server, values);
        EXPECT_EQ(values.installPageUrl, u"http://local/thanks") << WideToUtf8(flag);
    }
}

}  // namespace
