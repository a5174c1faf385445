#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "foundation/text_convert.h"
#include "testing/private_machine.h"

namespace {

using Hive = RegistryHive;
using View = RegistryView;

std::optional<RegistryKey> Create(Hive hive, View view, std::u16string_view path) {
    return RegistryKey::Open(hive, view, path, true);
}

std::optional<RegistryKey> OpenOnly(Hive hive, View view, std::u16string_view path) {
    return RegistryKey::Open(hive, view, path, false);
}

TEST(RegistryTest, ValuesKeepTheirTypeAndNamesCompareWithoutCase) {
    PrivateMachine machine;
    auto key = Create(Hive::LocalMachine, View::Bits32, u"Software\\Velmora\\Velmora Tidewell\\");
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->WriteString(u"ClientSign", u"{sign}"));
    EXPECT_TRUE(key->WriteDword(u"PID", 4000000000u));
    EXPECT_TRUE(key->WriteString(u"", u"default"));

    auto again = OpenOnly(Hive::LocalMachine, View::Bits32, u"SOFTWARE\\velmora\\VELMORA TIDEWELL");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ReadString(u"clientsign", 100), u"{sign}");
    EXPECT_EQ(again->ReadDword(u"pid"), 4000000000u);
    EXPECT_EQ(again->ReadString(u"", 100), u"default");
    EXPECT_EQ(again->TypeOf(u"ClientSign"), RegistryValueType::String);
    EXPECT_EQ(again->TypeOf(u"PID"), RegistryValueType::Dword);
    EXPECT_EQ(again->ReadDword(u"ClientSign"), std::nullopt) << "a string is no number";
    EXPECT_EQ(again->ReadString(u"PID", 100), std::nullopt) << "a number is no string";
    EXPECT_EQ(again->ReadString(u"Missing", 100), std::nullopt);

    EXPECT_TRUE(again->WriteDword(u"CLIENTSIGN", 1));
    EXPECT_EQ(key->TypeOf(u"ClientSign"), RegistryValueType::Dword) << "a write replaces the value's type";

    // Keys keep the case they were made with, whatever case later opens use.
    Create(Hive::LocalMachine, View::Bits32, u"SOFTWARE\\VELMORA\\TRN");
    auto software = OpenOnly(Hive::LocalMachine, View::Bits32, u"software");
    ASSERT_TRUE(software);
    EXPECT_EQ(software->SubKeys(), std::vector<std::u16string>{u"Velmora"});
}

TEST(RegistryTest, MachineViewsAreSeparateAndTheUserHiveHasOne) {
    PrivateMachine machine;
    ASSERT_TRUE(Create(Hive::LocalMachine, View::Bits64, u"Software\\Trnvox")->WriteString(u"", u"64"));
    EXPECT_FALSE(OpenOnly(Hive::LocalMachine, View::Bits32, u"Software\\Trnvox"));
    ASSERT_TRUE(Create(Hive::LocalMachine, View::Bits32, u"Software\\Trnvox")->WriteString(u"", u"32"));
    EXPECT_EQ(OpenOnly(Hive::LocalMachine, View::Bits64, u"Software\\Trnvox")->ReadString(u"", 100), u"64");
    EXPECT_EQ(OpenOnly(Hive::LocalMachine, View::Bits32, u"Software\\Trnvox")->ReadString(u"", 100), u"32");

    ASSERT_TRUE(Create(Hive::CurrentUser, View::Bits32, u"Software\\Trnvox")->WriteString(u"", u"user"));
    EXPECT_EQ(OpenOnly(Hive::CurrentUser, View::Bits64, u"Software\\Trnvox")->ReadString(u"", 100), u"user");
}

TEST(RegistryTest, HivesLiveInTheirFilesAndOpeningWritesNothing) {
    PrivateMachine machine;
    const std::string machineStore = machine / "/var/lib/kiv/registry.db";
    const std::string userStore = machine.home() + "/.local/share/kiv/registry.db";
    EXPECT_EQ(RegistryStorePath(Hive::LocalMachine), machineStore);
    EXPECT_EQ(RegistryStorePath(Hive::CurrentUser), userStore);

    EXPECT_FALSE(OpenOnly(Hive::LocalMachine, View::Bits32, u"Software"));
    EXPECT_FALSE(OpenOnly(Hive::CurrentUser, View::Bits32, u"Software"));
    EXPECT_FALSE(FileExists(machineStore));
    EXPECT_FALSE(FileExists(userStore));

    ASSERT_TRUE(Create(Hive::LocalMachine, View::Bits32, u"Software\\A"));
    ASSERT_TRUE(Create(Hive::CurrentUser, View::Bits32, u"Software\\A"));
    EXPECT_FALSE(OpenOnly(Hive::LocalMachine, View::Bits32, u"Software\\A\\B")) << "open-only makes no key";
    EXPECT_FALSE(OpenOnly(Hive::LocalMachine, View::Bits32, u"Software\\A\\B"));

    struct stat info {};
    ASSERT_EQ(::stat(machineStore.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "every user may read the machine's settings";
    ASSERT_EQ(::stat(userStore.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a user's settings are theirs alone";
}

TEST(RegistryTest, AStringIsReadOnlyWhenItAndItsTerminatorFitTheBuffer) {
    PrivateMachine machine;
    auto key = Create(Hive::LocalMachine, View::Bits32, u"Software\\Sizes");
    ASSERT_TRUE(key);
    const std::u16string text(49, u'x');  // 98 bytes, 100 with the terminator
    ASSERT_TRUE(key->WriteString(u"v", text));
    struct Case {
        std::size_t maxBytes;
        bool read;
    };
    for (const Case& c :
         {Case{100, true}, Case{101, true}, Case{99, false}, Case{98, false}, Case{0, false}}) {
        EXPECT_EQ(key->ReadString(u"v", c.maxBytes).has_value(), c.read) << c.maxBytes;
    }
    ASSERT_TRUE(key->WriteString(u"empty", u""));
    EXPECT_EQ(key->ReadString(u"empty", 2), u"");
    EXPECT_EQ(key->ReadString(u"empty", 1), std::nullopt);

    ASSERT_TRUE(key->WriteString(u"zero", std::u16string(u"ab\0cd", 5)));
    EXPECT_EQ(key->ReadString(u"zero", 100), u"ab") << "a text ends at its first zero unit";
}

TEST(RegistryTest, SubKeysComeInCaseFreeOrderAndValuesCanBeDeleted) {
    PrivateMachine machine;
    for (const auto* name : {u"gamma", u"Alpha", u"beta", u"ALPHA2", u"Ärger"}) {
        ASSERT_TRUE(Create(Hive::LocalMachine, View::Bits32, u"Software\\Velmora\\" + std::u16string(name)));
    }
    auto parent = OpenOnly(Hive::LocalMachine, View::Bits32, u"Software\\Velmora");
    ASSERT_TRUE(parent);
    const std::vector<std::u16string> expected = {u"Alpha", u"ALPHA2", u"beta", u"gamma", u"Ärger"};
    EXPECT_EQ(parent->SubKeys(), expected);
    EXPECT_TRUE(parent->OpenSubKey(u"ärger"));
    EXPECT_TRUE(parent->OpenSubKey(u"ALPHA"));
    EXPECT_FALSE(parent->OpenSubKey(u"delta"));

    ASSERT_TRUE(parent->WriteDword(u"NoGuiFromShim", 1));
    EXPECT_TRUE(parent->DeleteValue(u"noguifromshim"));
    EXPECT_FALSE(parent->DeleteValue(u"NoGuiFromShim")) << "nothing left to delete";
    EXPECT_EQ(parent->TypeOf(u"NoGuiFromShim"), std::nullopt);
}

TEST(RegistryTest, ASymlinkInTheStoresPlaceIsNeverUsed) {
    PrivateMachine machine;
    ASSERT_TRUE(Create(Hive::LocalMachine, View::Bits32, u"Software"));
    const std::string store = RegistryStorePath(Hive::LocalMachine);
    const std::string elsewhere = machine / "/elsewhere";
    WriteFileBytes(elsewhere, "precious");
    ASSERT_EQ(::unlink(store.c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), store.c_str()), 0);

    EXPECT_FALSE(Create(Hive::LocalMachine, View::Bits32, u"Software"));
    EXPECT_EQ(ReadFileBytes(elsewhere), "precious");
}

class DamagedStoreTest : public ::testing::TestWithParam<const char*> {};

// Makes the machine's store unreadable in the way the parameter names.
void Damage(const std::string& store, const std::string& how) {
    if (how == "garbage") {
        WriteFileBytes(store, std::string(5000, 'x'));
    } else if (how == "truncated") {
        // Enough rows for several pages, then cut in the middle of them.
        auto key =
            RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Bits32, u"Software\\Bulk", true);
        for (int i = 0; i < 300; ++i) {
            key->WriteString(u"value" + Utf8ToWide(std::to_string(i)), std::u16string(100, u'v'));
        }
        ASSERT_EQ(::truncate(store.c_str(), 10000), 0);
    } else if (how == "header only") {
        WriteFileBytes(store, ReadFileBytes(store).substr(0, 100));
    }
}

TEST_P(DamagedStoreTest, IsTreatedAsMissingAndReplacedByTheNextWriter) {
    PrivateMachine machine;
    ASSERT_TRUE(Create(Hive::LocalMachine, View::Bits32, u"Software\\Velmora")->WriteString(u"Old", u"old"));
    const std::string store = RegistryStorePath(Hive::LocalMachine);
    Damage(store, GetParam());

    EXPECT_FALSE(OpenOnly(Hive::LocalMachine, View::Bits32, u"Software\\Velmora"));

    auto fresh = Create(Hive::LocalMachine, View::Bits32, u"Software\\Velmora");
    ASSERT_TRUE(fresh) << "a writer starts a new store";
    EXPECT_TRUE(fresh->WriteString(u"New", u"new"));
    EXPECT_EQ(OpenOnly(Hive::LocalMachine, View::Bits32, u"Software\\Velmora")->ReadString(u"New", 100),
              u"new");
    EXPECT_TRUE(FileExists(store + ".corrupt")) << "the damaged file is kept for inspection";
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedStoreTest, ::testing::Values("garbage", "truncated", "header only"),
                         [](const auto& param) {
                             std::string name = param.param;
                             std::erase(name, ' ');
                             return name;
                         });

// Both processes make keys and values in the same store at once; every write must survive.
TEST(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    PrivateMachine machine;
    constexpr int kWrites = 60;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);

    const auto writeAll = [&](const std::u16string& who) {
        bool ok = true;
        for (int i = 0; i < kWrites; ++i) {
            const std::u16string index = Utf8ToWide(std::to_string(i));
            auto key = RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Bits32,
                                         u"Software\\Race\\" + who + index, true);
            ok = ok && key && key->WriteDword(u"n", static_cast<std::uint32_t>(i));
            auto shared =
                RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Bits32, u"Software\\Race", true);
            ok = ok && shared && shared->WriteString(who + index, who);
        }
        return ok;
    };

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);
        char start;
        const bool started = ::read(go[0], &start, 1) == 1;
        ::_exit(started && writeAll(u"child") ? 0 : 1);
    }
    ::close(go[0]);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    const bool parentOk = writeAll(u"parent");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(parentOk);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto race = OpenOnly(Hive::LocalMachine, View::Bits32, u"Software\\Race");
    ASSERT_TRUE(race);
    EXPECT_EQ(race->SubKeys().size(), 2u * kWrites);
    for (int i = 0; i < kWrites; ++i) {
        const std::u16string index = Utf8ToWide(std::to_string(i));
        EXPECT_EQ(race->ReadString(u"child" + index, 100), u"child") << i;
        EXPECT_EQ(race->ReadString(u"parent" + index, 100), u"parent") << i;
        EXPECT_EQ(race->OpenSubKey(u"child" + index)->ReadDword(u"n"), static_cast<std::uint32_t>(i));
    }
}

}  // namespace
