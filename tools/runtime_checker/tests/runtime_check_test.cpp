/*
 * Tests for the runtime checker. Each run writes the embedded checker binary, and optionally a
 * configuration, into a temporary folder, then runs it through a shell that redirects its stdout
 * to a file. The test compares the exit code and a prefix of that output. Registry entries are
 * written into a fresh PrivateMachine for each case before the run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/process_runner.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "testing/private_machine.h"

namespace {

// The key prefix under which every runtime entry is written.
constexpr char16_t kNdp[] = u"Software\\Microsoft\\NET Framework Setup\\NDP\\";

std::string Embedded(const char16_t* type, int id) {
    return std::string(FindEmbeddedResource(type, id));
}

void RegisterRuntime(const std::u16string& entry, std::uint32_t install, const std::u16string& version) {
    auto key = RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Bits32, kNdp + entry, true);
    // ASSERT in a void helper returns only from the helper; the calling test carries on.
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->WriteDword(u"Install", install));
    ASSERT_TRUE(key->WriteString(u"Version", version));
}

// The checker written out the way the installer writes it, beside its configuration, into a folder of
// the test; each case brings its own machine (registry store) with PrivateMachine.
class RuntimeCheckTest : public ::testing::Test {
  protected:
    // The exit code of the checker with that configuration (none: no configuration file); its output
    // goes to output_.
    std::optional<int> Run(const std::optional<std::string>& config) {
        // The configuration's name is the checker's path plus ".config", the file the checker
        // looks for beside itself.
        const std::string checker = work_ / "NFWCHK.exe";
        WriteFileBytes(checker, Embedded(u"EXE", 105));
        ::chmod(checker.c_str(), 0700);
        if (config) {
            WriteFileBytes(checker + ".config", *config);
        }
        const std::string outputFile = work_ / "output.txt";
        // The paths go in as $0 and $1, so they need no quoting inside the command string.
        const auto code =
            RunAndWait({"/bin/sh", "-c", "\"$0\" > \"$1\"", checker, outputFile}, std::chrono::seconds(60));
        // The output stays empty when the shell never created the file.
        output_ = FileExists(outputFile) ? ReadFileBytes(outputFile) : std::string();
        return code;
    }

    TempDir work_;
    std::string output_;
};

TEST_F(RuntimeCheckTest, TheInstallerCarriesTheBuiltCheckerAndItsConfiguration) {
    // KIV_RUNTIME_CHECK is the built checker's path; the embedded copy must match it byte for
    // byte.
    EXPECT_EQ(Embedded(u"EXE", 105), ReadFileBytes(KIV_RUNTIME_CHECK));
    const std::string config = Embedded(u"XML", 109);
    EXPECT_EQ(config, ReadFileBytes(KIV_RUNTIME_CHECK ".config"));
    EXPECT_NE(config.find("<supportedRuntime version=\"v2.0.50727\"/>"), std::string::npos);
    EXPECT_NE(config.find("<supportedRuntime version=\"v4.0\"/>"), std::string::npos);
}

TEST_F(RuntimeCheckTest, ExitsZeroOnlyWhenAConfiguredRuntimeIsRegistered) {
    const std::string shipped = Embedded(u"XML", 109);
    const std::string onlyV4 =
        "<configuration><startup><supportedRuntime version=\"v4.0\"/></startup></configuration>";
    const std::string unknownOnly =
        "<configuration><startup><supportedRuntime version=\"v1.1.4322\"/></startup></configuration>";
    struct Runtime {
        std::u16string entry;
        std::uint32_t install;
        std::u16string version;
    };
    struct Case {
        const char* name;
        std::optional<std::string> config;
        std::vector<Runtime> registered;
        int code;
        const char* output;
    };
    const Case cases[] = {
        {"nothing registered",
         shipped,
         {},
         3,
         "Check .Net Framework 2.0 Error: no supported runtime is installed\n"},
        {"2.0 registered",
         shipped,
         {{u"v2.0.50727", 1, u"2.0.50727.4927"}},
         0,
         ".Net Framework 2.0 runtime v2.0.50727 is well.\n"},
        {"3.5 registered serves 2.0",
         shipped,
         {{u"v3.5", 1, u"3.5.30729.4926"}},
         0,
         ".Net Framework 2.0 runtime v2.0.50727 is well.\n"},
        {"4 registered",
         shipped,
         {{u"v4", 1, u"4.8.09032"}},
         0,
         ".Net Framework 2.0 runtime v4.0 is well.\n"},
        {"2.0 entry not installed",
         shipped,
         {{u"v2.0.50727", 0, u"2.0.50727.4927"}},
         3,
         "Check .Net Framework 2.0 Error: no supported runtime is installed\n"},
        {"only 4.0 configured, 2.0 registered",
         onlyV4,
         {{u"v2.0.50727", 1, u"2.0.50727.4927"}},
         3,
         "Check .Net Framework 2.0 Error: no supported runtime is installed\n"},
        {"no known runtime configured",
         unknownOnly,
         {{u"v2.0.50727", 1, u"2.0.50727.4927"}},
         2,
         "Check .Net Framework 2.0 Error: the configuration names no supported runtime\n"},
        {"configuration not well formed",
         std::string("<configuration><startup>"),
         {{u"v4", 1, u"4.8.0"}},
         1,
         "Check .Net Framework 2.0 Error: "},
        {"no configuration",
         std::nullopt,
         {{u"v4", 1, u"4.8.0"}},
         1,
         "Check .Net Framework 2.0 Error: cannot read "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case, so the registrations of one case do not reach the next.
        PrivateMachine machine;
        for (const auto& runtime : c.registered) {
            // v4 entries go one level deeper: "v4" is written as "...NDP\v4\Full", and the other
            // entries sit directly under NDP.
            RegisterRuntime(runtime.entry + (runtime.entry == u"v4" ? u"\\Full" : u""), runtime.install,
                            runtime.version);
        }
        EXPECT_EQ(Run(c.config), c.code);
        // rfind at position 0 is a prefix test. This lets the error cases give only the fixed
        // start, such as "cannot read ", before the path-dependent rest.
        EXPECT_EQ(output_.rfind(c.output, 0), 0u) << output_;
    }
}

}  // namespace
