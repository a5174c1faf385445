/*
 * Tests the registry-backed queries against the private store that PrivateMachine sets up. The
 * areas covered are the client sign, installed product lookups, the companion's install name, the
 * channel record, user dwords, compatibility layers and .NET Framework detection. Key opens a key
 * with write set to true and reports any failure with the path, and Read opens a key read-only and
 * yields nullopt when either the key or the value is missing. Most tests make a fresh
 * PrivateMachine, so entries written by one test never reach another.
 */
#include <gtest/gtest.h>

#include "foundation/text_convert.h"
#include "platform/system_queries.h"
#include "testing/private_machine.h"

namespace {

// The two machine keys, each with a trailing backslash, that the client sign is written to and
// read back from.
constexpr char16_t kKeyA[] = u"Software\\Velmora\\Velmora Tidewell\\";
constexpr char16_t kKeyB[] = u"Software\\Velmora\\TRN\\";

RegistryKey Key(RegistryHive hive, RegistryView view, std::u16string_view path) {
    auto key = RegistryKey::Open(hive, view, path, true);
    EXPECT_TRUE(key) << WideToUtf8(path);
    return std::move(*key);
}

RegistryKey Machine32(std::u16string_view path) {
    return Key(RegistryHive::LocalMachine, RegistryView::Bits32, path);
}

std::optional<std::u16string> Read(RegistryHive hive, RegistryView view, std::u16string_view path,
                                   std::u16string_view name) {
    auto key = RegistryKey::Open(hive, view, path, false);
    // 1000 is the size limit passed to ReadString.
    return key ? key->ReadString(name, 1000) : std::nullopt;
}

TEST(ClientSignTest, IsMadeOnceAndSharedThroughBothMachineKeys) {
    PrivateMachine machine;
    EXPECT_EQ(ReadClientSign(u"Velmora"), u"");
    const std::u16string sign = GetOrCreateClientSign(u"");
    // A new sign is 39 units long, starting with '{' and ending with "G}".
    ASSERT_EQ(sign.size(), 39u);
    EXPECT_EQ(sign.front(), u'{');
    EXPECT_EQ(sign.substr(37), u"G}");
    EXPECT_EQ(Read(RegistryHive::LocalMachine, RegistryView::Bits32, kKeyA, u"ClientSign"), sign);
    EXPECT_EQ(Read(RegistryHive::LocalMachine, RegistryView::Bits32, kKeyB, u"ClientSign"), sign);
    // A second call finds the stored sign and returns it instead of making another.
    EXPECT_EQ(GetOrCreateClientSign(u"Velmora"), sign) << "the next run reports the same sign";

    Machine32(kKeyA).DeleteValue(u"ClientSign");
    // With the value gone from key A, the reader falls back to key B.
    EXPECT_EQ(ReadClientSign(u"Velmora"), sign) << "key B is the last resort";
}

TEST(ClientSignTest, TheUsersSignComesFirstAndAnEmptyOneCountsAsNone) {
    PrivateMachine machine;
    Machine32(kKeyA).WriteString(u"ClientSign", u"{machine}");
    auto user = Key(RegistryHive::CurrentUser, RegistryView::Bits32, kKeyA);
    user.WriteString(u"ClientSign", u"{user}");
    EXPECT_EQ(ReadClientSign(u"Velmora"), u"{user}");

    // An empty user value is skipped, and the machine's value is returned.
    user.WriteString(u"ClientSign", u"");
    EXPECT_EQ(ReadClientSign(u"Velmora"), u"{machine}");

    // 50 units fill the 100 bytes read; one more is too long and the next place is asked.
    user.WriteString(u"ClientSign", std::u16string(50, u's'));
    EXPECT_EQ(ReadClientSign(u"Velmora"), std::u16string(50, u's'));
    user.WriteString(u"ClientSign", std::u16string(51, u's'));
    EXPECT_EQ(ReadClientSign(u"Velmora"), u"{machine}");
}

// The maker's products under HKLM "Software\Velmora", 32-bit view.
class InstalledProductTest : public ::testing::Test {
  protected:
    // Writes PID as a dword, a marker value, and Version only when one is given, into a 32-bit
    // machine key under the maker's key.
    void Product(std::u16string_view name, std::uint32_t pid, std::u16string_view marker,
                 std::u16string_view markerValue, std::u16string_view version) {
        auto key = Machine32(u"Software\\Velmora\\" + std::u16string(name));
        key.WriteDword(u"PID", pid);
        key.WriteString(marker, markerValue);
        if (!version.empty()) {
            key.WriteString(u"Version", version);
        }
    }
    PrivateMachine machine_;
};

TEST_F(InstalledProductTest, FindsTheFirstRegisteredEntryOfTheId) {
    // Entry A has the same id as B but an empty marker, so the version found for id 5 is B's.
    Product(u"A Unfinished", 5, u"InstallInfo", u"", u"0.1");  // empty marker: not registered
    Product(u"B Product", 5, u"InstallDate", u"20240101", u"1.2.3");
    Machine32(u"Software\\Velmora\\B Product").WriteString(u"InstallPath", u"/opt/Velmora/Product/");
    Product(u"C Other", 6, u"InstallInfo", u"x", u"");
    // Entry D's PID is stored as a string, so id 7 matches nothing.
    Machine32(u"Software\\Velmora\\D Text Pid").WriteString(u"PID", u"7");
    Machine32(u"Software\\Velmora\\D Text Pid").WriteString(u"InstallInfo", u"x");
    // Entry E exists only in the 64-bit view, which the lookup does not search, so id 8 is not
    // found.
    Key(RegistryHive::LocalMachine, RegistryView::Bits64, u"Software\\Velmora\\E Wide").WriteDword(u"PID", 8);
    Key(RegistryHive::LocalMachine, RegistryView::Bits64, u"Software\\Velmora\\E Wide")
        .WriteString(u"InstallInfo", u"x");

    struct Case {
        std::uint32_t id;
        bool found;
        std::u16string version;
    };
    // Id 6 is found, but C has no Version, so the output keeps the "untouched" it held before the
    // call.
    for (const Case& c : {Case{5, true, u"1.2.3"}, Case{6, true, u"untouched"}, Case{7, false, u"untouched"},
                          Case{8, false, u"untouched"}, Case{9, false, u"untouched"}}) {
        std::u16string value = u"untouched";
        EXPECT_EQ(FindInstalledProductValue(u"Velmora", u"Version", value, c.id, RegistryHive::LocalMachine),
                  c.found)
            << c.id;
        EXPECT_EQ(value, c.version) << c.id;
    }
    EXPECT_TRUE(IsProductRegistered(u"", 5));
    EXPECT_EQ(InstalledProductVersion(u"Velmora", 5), u"1.2.3");
    EXPECT_EQ(InstalledProductInstallPath(u"Velmora", 5), u"/opt/Velmora/Product/");
    EXPECT_EQ(InstalledProductInstallName(u"Velmora", 5), u"");
    EXPECT_TRUE(IsProductRegistered(u"Velmora", 6));
    EXPECT_EQ(InstalledProductVersion(u"Velmora", 6), u"");
    EXPECT_FALSE(IsProductRegistered(u"Velmora", 7)) << "a PID that is no number matches nothing";
    EXPECT_FALSE(IsProductRegistered(u"Other", 5));
    std::u16string value;
    // The products are registered only under LocalMachine, so a search of CurrentUser finds
    // nothing.
    EXPECT_FALSE(FindInstalledProductValue(u"Velmora", u"Version", value, 5, RegistryHive::CurrentUser));
}

TEST(CompanionTest, TheFirstViewNamingAnExistingFileWins) {
    PrivateMachine machine;
    const std::u16string present = Utf8ToWide(machine / "/orbisto");
    WriteFileBytes(WideToUtf8(present), "");
    const std::u16string absent = Utf8ToWide(machine / "/gone");
    struct Case {
        const char* name;
        std::optional<std::u16string> view64;
        std::optional<std::u16string> view32;
        std::u16string expected;
        bool installed;
    };
    // The 64-bit view is tried first, then the 32-bit one. When neither names an existing file,
    // the 32-bit value is still returned, but installed is false.
    const Case cases[] = {
        {"64-bit view", present, absent, present, true},
        {"32-bit view", absent, present, present, true},
        {"neither exists", absent, u"/elsewhere", u"/elsewhere", false},
        {"only 64-bit, missing file", absent, std::nullopt, absent, false},
        {"none", std::nullopt, std::nullopt, u"", false},
    };
    for (const Case& c : cases) {
        // The same machine is reused for every case, so both views are rewritten each time, and an
        // absent value is deleted so that the previous case's value cannot linger.
        for (const auto& [view, value] :
             {std::pair{RegistryView::Bits64, c.view64}, std::pair{RegistryView::Bits32, c.view32}}) {
            auto key = Key(RegistryHive::LocalMachine, view, u"Software\\Velmora\\Velmora Orbisto");
            if (value) {
                key.WriteString(u"InstallName", *value);
            } else {
                key.DeleteValue(u"InstallName");
            }
        }
        EXPECT_EQ(CompanionInstallName(), c.expected) << c.name;
        EXPECT_EQ(IsCompanionInstalled(), c.installed) << c.name;
    }
}

TEST(ChannelRecordTest, TheFirstChannelStaysTheDefault) {
    PrivateMachine machine;
    EXPECT_EQ(ReadTrnvoxDefault(), u"");
    // The first write, with an empty name, stores "first" under the id. The second write sets the
    // named value and leaves the default as it was.
    WriteTrnvoxValue(u"1001", u"", u"first");
    WriteTrnvoxValue(u"1001", u"app", u"second");
    EXPECT_EQ(ReadTrnvoxDefault(), u"first");
    EXPECT_EQ(Read(RegistryHive::LocalMachine, RegistryView::Bits32, u"Software\\Trnvox", u"1001"), u"first");
    EXPECT_EQ(Read(RegistryHive::LocalMachine, RegistryView::Bits32, u"Software\\Trnvox", u"app"), u"second");
    // Nothing appears in the 64-bit view.
    EXPECT_EQ(Read(RegistryHive::LocalMachine, RegistryView::Bits64, u"Software\\Trnvox", u""), std::nullopt);
}

TEST(UserDwordTest, IsReadAndWrittenOnlyUnderAnExistingKey) {
    PrivateMachine machine;
    constexpr char16_t kSettings[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    // A missing key reads as 0.
    EXPECT_EQ(ReadUserDword(kSettings, u"SecureProtocols"), 0u);
    // Writing under a missing key creates neither the key nor the user store file.
    WriteUserDword(kSettings, u"SecureProtocols", 0xA80);
    EXPECT_FALSE(RegistryKey::Open(RegistryHive::CurrentUser, RegistryView::Bits64, kSettings, false));
    EXPECT_FALSE(FileExists(RegistryStorePath(RegistryHive::CurrentUser)))
        << "nothing is made for a missing key";

    Key(RegistryHive::CurrentUser, RegistryView::Bits64, kSettings).WriteDword(u"SecureProtocols", 0x0A0);
    EXPECT_EQ(ReadUserDword(kSettings, u"SecureProtocols"), 0x0A0u);
    WriteUserDword(kSettings, u"SecureProtocols", 0xAA0);
    // Value names are matched without regard to case.
    EXPECT_EQ(ReadUserDword(kSettings, u"securePROTOCOLS"), 0xAA0u);
}

TEST(CompatLayerTest, IsWrittenToBothViewsCutTo50Units) {
    PrivateMachine machine;
    // 11 units of "RUNASADMIN " plus 60 x's make 71 units, and only the first 50 are stored.
    const std::u16string layer = u"RUNASADMIN " + std::u16string(60, u'x');
    SetCompatLayer(layer, u"/tmp/kiv/setup");
    constexpr char16_t kLayers[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
    for (const auto view : {RegistryView::Bits32, RegistryView::Bits64}) {
        EXPECT_EQ(Read(RegistryHive::LocalMachine, view, kLayers, u"/tmp/kiv/setup"), layer.substr(0, 50));
    }
}

// The registry of a machine with the given .NET Framework entries: NDP sub key, Version, Install.
struct NetEntry {
    // The sub key under NDP. Names starting with v4 get "\Full" added by RegisterNet.
    const char16_t* name;
    const char16_t* version;
    std::uint32_t install;
};

// Writes each entry's Version and Install into the 32-bit machine view.
void RegisterNet(std::initializer_list<NetEntry> entries) {
    for (const auto& entry : entries) {
        const std::u16string name = entry.name;
        auto key = Machine32(u"Software\\Microsoft\\NET Framework Setup\\NDP\\" + name +
                             (name.rfind(u"v4", 0) == 0 ? u"\\Full" : u""));
        key.WriteString(u"Version", entry.version);
        key.WriteDword(u"Install", entry.install);
    }
}

TEST(DotNetTest, VersionRequirementsFollowTheRegisteredFrameworks) {
    struct Case {
        const char* machine;
        std::initializer_list<NetEntry> entries;
        const char16_t* minimum;
        bool met;
    };
    // 4.8 meets 4.5 and 4.8, but not 4.9, 5.0 or the older 3.5 and 2.0. 3.5 meets 3.5 and 2.0 but
    // not 4.0. An entry with Install 0 counts as absent, and keys such as CDF and v5 are ignored.
    const Case cases[] = {
        {"4.8", {{u"v4", u"4.8.04084", 1}}, u"4.5", true},
        {"4.8", {{u"v4", u"4.8.04084", 1}}, u"4.8", true},
        {"4.8", {{u"v4", u"4.8.04084", 1}}, u"4.9", false},
        {"4.8", {{u"v4", u"4.8.04084", 1}}, u"3.5", false},
        {"4.8", {{u"v4", u"4.8.04084", 1}}, u"2.0", false},
        {"4.8", {{u"v4", u"4.8.04084", 1}}, u"5.0", false},
        {"3.5", {{u"v3.5", u"3.5.30729.4926", 1}}, u"3.5", true},
        {"3.5", {{u"v3.5", u"3.5.30729.4926", 1}}, u"2.0", true},
        {"3.5", {{u"v3.5", u"3.5.30729.4926", 1}}, u"4.0", false},
        {"2.0", {{u"v2.0.50727", u"2.0.50727.4927", 1}}, u"2.0", true},
        {"2.0", {{u"v2.0.50727", u"2.0.50727.4927", 1}}, u"3.0", false},
        {"not installed", {{u"v3.5", u"3.5.30729", 0}}, u"3.5", false},
        {"2.0 and 4.8", {{u"v2.0.50727", u"2.0.50727", 1}, {u"v4", u"4.8.0", 1}}, u"4.5", true},
        {"other keys", {{u"CDF", u"4.0", 1}, {u"v5", u"5.0", 1}}, u"4.0", false},
    };
    for (const Case& c : cases) {
        // A fresh machine for each case keeps the entries of one case out of the next.
        PrivateMachine machine;
        RegisterNet(c.entries);
        EXPECT_EQ(IsDotNetVersionInstalled(c.minimum), c.met)
            << c.machine << " for " << WideToUtf8(c.minimum);
    }
}

TEST(DotNetTest, TheProbeRunsOnlyWithNet2AndLeavesTheShimSettingAsItWas) {
    PrivateMachine machine;
    constexpr char16_t kNet[] = u"SOFTWARE\\Microsoft\\.NETFramework\\";
    EXPECT_FALSE(HasDotNet2());
    EXPECT_FALSE(RunProbeQuietly(u"true"));

    // Opening the key for write is enough to create it, even though no value is written.
    Machine32(u"SOFTWARE\\Microsoft\\.NETFramework\\policy\\v2.0");
    EXPECT_FALSE(HasDotNet2()) << "no InstallRoot";
    Machine32(kNet).WriteString(u"InstallRoot", u"");
    EXPECT_FALSE(HasDotNet2()) << "an empty InstallRoot";
    Machine32(kNet).WriteString(u"InstallRoot", u"/opt/net/");
    EXPECT_TRUE(HasDotNet2());

    EXPECT_FALSE(RunProbeQuietly(u""));
    struct Case {
        std::optional<std::uint32_t> before;
        const char16_t* command;
        bool result;
    };
    for (const Case& c :
         {Case{std::nullopt, u"true", true}, Case{0u, u"false", false}, Case{1u, u"true", true}}) {
        auto key = Machine32(kNet);
        if (c.before) {
            key.WriteDword(u"NoGuiFromShim", *c.before);
        } else {
            key.DeleteValue(u"NoGuiFromShim");
        }
        EXPECT_EQ(RunProbeQuietly(c.command), c.result);
        EXPECT_EQ(key.ReadDword(u"NoGuiFromShim"), c.before);
    }
}

}  // namespace
