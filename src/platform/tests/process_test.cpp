/*
 * Tests the process and system helpers: lowering one thread's priority, splitting a command line
 * by the installer's quoting rules, running commands hidden with a bounded wait, and collecting
 * exit codes. It also checks what is reported about this process and machine, including version
 * texts and environment values.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "platform/process_runner.h"
#include "platform/processes.h"
#include "platform/system_info.h"
#include "platform/system_queries.h"
#include "testing/temp_dir.h"

namespace {

// Only the calling thread gives way: the rest of the process keeps its priority, and the value stops at
// the system's lowest.
TEST(ThreadPriorityTest, LowersOnlyTheCallingThread) {
    // On Linux, getpriority with PRIO_PROCESS and a thread id reads that one thread's nice value.
    auto niceOf = [](int thread) { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread)); };
    const int self = CurrentThreadId();
    const int before = niceOf(self);
    int lowered = 0;
    int capped = 0;
    bool ok = false;
    // The lowering happens on a worker, so that the main thread's value can be compared
    // afterwards. The worker starts with the main thread's nice value, which is before.
    std::thread worker([&] {
        ok = LowerCurrentThreadPriority(3);
        lowered = niceOf(CurrentThreadId());
        // Lowering again by 40 stops at 19. For example, before 0 gives 3 after the first call and
        // 19 after the second.
        ok = ok && LowerCurrentThreadPriority(40);
        capped = niceOf(CurrentThreadId());
    });
    worker.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(lowered, std::min(before + 3, 19));
    EXPECT_EQ(capped, 19);
    EXPECT_EQ(niceOf(self), before);
}

TEST(SplitProcessCommandLineTest, FollowsTheInstallersQuotingRules) {
    struct Case {
        std::u16string line;
        std::vector<std::u16string> arguments;
    };
    // Quotes join runs within one argument (c"d e"f gives "cd ef"). Backslashes before a quote are
    // halved, and an odd one makes the quote literal. Backslashes not before a quote stay as they
    // are, so e\\f keeps both.
    const Case cases[] = {
        {u"setup /S", {u"setup", u"/S"}},
        {u"  \"/tmp/my dir/setup\"  --lang=it\t-x ", {u"/tmp/my dir/setup", u"--lang=it", u"-x"}},
        {u"p \"a b\" c\"d e\"f", {u"p", u"a b", u"cd ef"}},
        {u"p a\\\"b \\\\\"c d\" e\\\\f", {u"p", u"a\"b", u"\\c d", u"e\\\\f"}},
        {u"p \"say \"\"hi\"\"\"", {u"p", u"say \"hi\""}},
        {u"\"C:\\path\\\" x", {u"C:\\path\\", u"x"}},
        {u"p \"\"", {u"p", u""}},
        {u"kiv Host\"Lang=Ital\"iano", {u"kiv", u"HostLang=Italiano"}},
        // A doubled quote inside quotes is one literal quote and closes the quoted run.
        {u"kiv \"a\"\"b\" c", {u"kiv", u"a\"b c"}},
        {u"kiv \"a\"\"b c", {u"kiv", u"a\"b", u"c"}},
        {u"", {}},
        {u"   ", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitProcessCommandLine(c.line), c.arguments) << WideToUtf8(c.line);
    }
}

TEST(RunHiddenAndWaitTest, TrueOnlyForAProgramThatEndsWithZero) {
    struct Case {
        const char16_t* command;
        bool result;
    };
    // A program killed by a signal, a missing program and an empty command all give false. The $0
    // case checks that the quoted "a b" reaches sh as one argument.
    for (const Case& c :
         {Case{u"true", true}, Case{u"false", false}, Case{u"/bin/sh -c \"exit 0\"", true},
          Case{u"sh -c \"test \\\"$0\\\" = 'a b'\" \"a b\"", true}, Case{u"sh -c \"kill -9 $$\"", false},
          Case{u"/nonexistent/program", false}, Case{u"no-such-program-kiv", false}, Case{u"", false}}) {
        EXPECT_EQ(RunHiddenAndWait(c.command), c.result) << WideToUtf8(c.command);
    }
}

TEST(RunHiddenAndWaitTest, StopsAProgramThatRunsPastItsBound) {
    const auto start = std::chrono::steady_clock::now();
    // Both sleeps would run 30 seconds. The 200 ms bound makes the call return false, and the
    // check below requires it to return well before that.
    EXPECT_FALSE(RunHiddenAndWait(u"sh -c \"sleep 30 & sleep 30\"", std::chrono::milliseconds(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(kRunHiddenBound, std::chrono::seconds(20));
}

TEST(RunAndWaitTest, ReportsTheExitCodeAndKeepsTheStreamsQuiet) {
    EXPECT_EQ(RunAndWait({"sh", "-c", "exit 7"}, std::chrono::seconds(10)), 7);
    EXPECT_EQ(
        RunAndWait({"sh", "-c", "read line; echo noise; echo noise >&2; exit 0"}, std::chrono::seconds(10)),
        0)
        << "stdin is empty, so read returns at once";
    // An empty argument list starts nothing and returns nullopt, not an exit code.
    EXPECT_EQ(RunAndWait({}, std::chrono::seconds(1)), std::nullopt);
}

TEST(SystemInfoTest, DescribesThisProcessAndMachine) {
    bool foundSelf = false;
    for (const auto& process : ProcessSnapshot()) {
        if (process.pid == ::getpid()) {
            foundSelf = true;
            EXPECT_EQ(process.name, "platform_tests");
            EXPECT_EQ(Utf8ToWide(process.path), OwnModulePath());
        }
    }
    EXPECT_TRUE(foundSelf);
    // The OS version text must be exactly three dot-separated numbers.
    EXPECT_TRUE(std::regex_match(OsVersionText(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << OsVersionText();
    EXPECT_EQ(IsAdministrator(), ::geteuid() == 0);
#if defined(__x86_64__) || defined(__aarch64__)
    EXPECT_TRUE(IsWow64()) << "a 64-bit build runs on a 64-bit system";
#endif
    EXPECT_EQ(IeVersionText(), u"-");
    ScopedEnv value("KIV_TEST_VALUE", "citt\u00e0");
    // The UTF-8 value in the environment comes back as UTF-16, and an unset name gives nullopt,
    // not an empty string.
    EXPECT_EQ(EnvironmentValue("KIV_TEST_VALUE"), u"citt\u00e0");
    EXPECT_EQ(EnvironmentValue("KIV_TEST_SURELY_UNSET_VALUE"), std::nullopt);
}

}  // namespace
