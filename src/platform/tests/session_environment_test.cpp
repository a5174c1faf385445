#include "platform/session_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/temp_dir.h"

namespace {

// A process table in the layout of /proc: each process its "status" (parent and real id) and its
// starting environment.
class FakeProc {
  public:
    void Add(pid_t pid, pid_t parent, uid_t realUid, const std::string& environment) {
        const std::string folder = dir_ / std::to_string(pid);
        ::mkdir(folder.c_str(), 0700);
        WriteFileBytes(folder + "/status", "Name:\tx\nPPid:\t" + std::to_string(parent) + "\nUid:\t" +
                                               std::to_string(realUid) + "\t0\t0\t0\n");
        WriteFileBytes(folder + "/environ", environment);
    }
    const std::string& Root() const { return dir_.path(); }

  private:
    TempDir dir_;
};

const std::vector<std::string> kNames = {"https_proxy", "no_proxy"};
using namespace std::string_literals;

TEST(SessionEnvironmentTest, TakesTheNamedVariablesOfTheNearestProcessOfTheUser) {
    struct Case {
        const char* name;
        std::vector<std::tuple<pid_t, pid_t, uid_t, std::string>> processes;
        EnvironmentValues expected;
    };
    const std::vector<Case> cases = {
        {"sudo: the environment the user's shell handed to sudo, not the shell's own",
         {{100, 95, 0, "https_proxy=root"s},
          {95, 90, 0, "https_proxy=monitor"s},
          {90, 80, 0, "https_proxy=http://p:1\0no_proxy=lan\0HOME=/home/u\0"s},
          {80, 1, 1000, "https_proxy=shell"s}},
         {{"https_proxy", "http://p:1"}, {"no_proxy", "lan"}}},
        {"sudo without a monitor process",
         {{100, 90, 0, ""s}, {90, 80, 0, "https_proxy=handed\0"s}, {80, 1, 1000, "https_proxy=shell"s}},
         {{"https_proxy", "handed"}}},
        {"pkexec: the user's own process started this one in its place",
         {{100, 90, 0, "https_proxy=cleaned"s}, {90, 1, 1000, "https_proxy=user\0"s}},
         {{"https_proxy", "user"}}},
        {"another user's process is not the session user's",
         {{100, 90, 0, ""s}, {90, 80, 1001, "https_proxy=other"s}, {80, 1, 0, ""s}},
         {}},
        {"only the named variables, no empty values, an unterminated last entry",
         {{100, 90, 0, ""s}, {90, 1, 1000, "PATH=/bin\0no_proxy=\0https_proxy=x"s}},
         {{"https_proxy", "x"}}},
        {"the process itself does not count", {{100, 90, 1000, "https_proxy=self"s}, {90, 1, 0, ""s}}, {}},
    };
    for (const Case& test : cases) {
        FakeProc proc;
        for (const auto& [pid, parent, uid, environment] : test.processes) {
            proc.Add(pid, parent, uid, environment);
        }
        EXPECT_EQ(AncestorEnvironmentValues(proc.Root(), 100, 1000, kNames), test.expected) << test.name;
    }
}

TEST(SessionEnvironmentTest, AParentLoopEndsTheSearch) {
    FakeProc proc;
    proc.Add(100, 90, 0, "");
    proc.Add(90, 100, 0, "");
    EXPECT_TRUE(AncestorEnvironmentValues(proc.Root(), 100, 1000, kNames).empty());
}

TEST(SessionEnvironmentTest, OwnValuesComeFromTheProcessEnvironment) {
    const ScopedEnv set("https_proxy", "http://own:1");
    const ScopedEnv empty("no_proxy", "");
    EXPECT_EQ(OwnEnvironmentValues(kNames), (EnvironmentValues{{"https_proxy", "http://own:1"}}));
}

}  // namespace
