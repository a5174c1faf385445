// The product configuration the installer is built with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/local_xml.h"
#include "foundation/md5.h"
#include "foundation/text_convert.h"
#include "platform/resources.h"
#include "testing/logged_machine.h"

namespace {

bool OnLoopback(const std::u16string& url) {
    return url.rfind(u"http://127.0.0.", 0) == 0;
}

TEST(ShippedProduct, DescribesTheDemoProduct) {
    LoggedMachine machine;
    const std::string_view bytes = FindEmbeddedResource(kProductConfigResourceType, kProductConfigResourceId);
    ASSERT_NE(bytes.data(), nullptr);
    // The elements kept for the maker's other tools are carried as well.
    for (const char* element : {"<ProductInstallPath>", "<ChannelFlag>", "<DownloaderVersion>"}) {
        EXPECT_NE(bytes.find(element), std::string_view::npos) << element;
    }

    StatStore statistics;
    LocalXmlServices services;
    services.statistics = &statistics;
    services.is64BitSystem = [] { return true; };
    services.configFolders.besideExecutable = [](std::u16string_view) { return std::u16string(); };
    InstallerState state;
    ASSERT_TRUE(LoadLocalXml(state, services));
    const ProductConfig& product = state.product;

    EXPECT_EQ(product.productBrand, u"Velmora");
    EXPECT_FALSE(product.productName.empty());
    EXPECT_FALSE(product.productExe.empty());
    EXPECT_FALSE(product.productId.empty());
    EXPECT_EQ(product.serverHost, u"http://127.0.0.1:18080/");
    // Italian first: the catalogue's own language takes over when the wanted one is not offered.
    EXPECT_EQ(product.languages, u"Italiano,English,Deutsch,Français,Español,Português");
    for (const auto* url : {&product.downurl.url, &product.downurlX64.url, &product.installurl.url,
                            &product.urlLicense, &product.userAgreementUrl, &product.privacyAgreementUrl,
                            &product.urlJump, &product.installErrorUrl}) {
        EXPECT_TRUE(OnLoopback(*url)) << WideToUtf8(*url);
    }

    ASSERT_EQ(product.dependents.size(), 2u);
    const DependentItem& dependent = product.dependents[0];
    EXPECT_NE(dependent.productId, u"10819");
    EXPECT_EQ(dependent.forkInstall, u"0");
    const DependentItem& companion = product.dependents[1];
    EXPECT_EQ(companion.productId, u"10819");
    EXPECT_EQ(companion.forkInstall, u"1");
    for (const DependentItem* item : {&dependent, &companion}) {
        EXPECT_TRUE(OnLoopback(item->urlDown));
        EXPECT_TRUE(OnLoopback(item->urlDownX64));
    }
    // Every demo package is the demo package installer: the embedded addresses are checked with its MD5
    // when the server's document cannot be used.
    Md5Digest digest;
    ASSERT_TRUE(MD5::OfFile(KIV_DEMO_PACKAGE, digest));
    const std::u16string demoMd5 = Utf8ToWide(Md5Hex(digest));
    for (const std::u16string* md5 : {&product.downurl.md5, &product.downurlX64.md5, &dependent.md5,
                                      &dependent.md5x64, &companion.md5, &companion.md5x64}) {
        EXPECT_EQ(*md5, demoMd5);
    }
    EXPECT_EQ(state.runConfigPath, Utf8ToWide(machine.dir() / "system/var/lib/Velmora/KIV_DOWNTASK_") +
                                       product.productId + u".xml");
}

}  // namespace
