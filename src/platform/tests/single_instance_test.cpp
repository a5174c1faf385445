// One instance per name: the lock holds against other processes, goes with its process however that
// ends, and a later start finds the holder's window only while the holder lives.
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "foundation/text_convert.h"
#include "platform/folders.h"
#include "testing/private_machine.h"

namespace {

using Outcome = SingleInstance::Outcome;

TEST(SingleInstanceTest, EveryNameIsOneFileDirectlyInThePrivateFolder) {
    PrivateMachine machine;
    const std::string folder = WideToUtf8(TempFolder());
    std::set<std::string> paths;
    for (const char16_t* name : {u"Prodotto_kiv", u"Prodotto_kiv_fork", u"../../etc/passwd_kiv", u"a/b_kiv",
                                 u".hidden_kiv", u"Prodotto è_kiv", u"Prodotto%20_kiv", u"Prodotto _kiv"}) {
        const std::string path = SingleInstance::LockPath(name);
        ASSERT_EQ(path.rfind(folder, 0), 0u) << path;
        EXPECT_EQ(path.find('/', folder.size()), std::string::npos) << path;
        EXPECT_TRUE(paths.insert(path).second) << "two names share " << path;
        Outcome outcome;
        EXPECT_NE(SingleInstance::Acquire(name, outcome), nullptr) << path;
    }
}

TEST(SingleInstanceTest, AHolderInThisProcessKeepsOthersOutUntilItLetsGo) {
    PrivateMachine machine;
    Outcome outcome;
    auto first = SingleInstance::Acquire(u"Prodotto_kiv", outcome);
    ASSERT_EQ(outcome, Outcome::kAcquired);
    EXPECT_EQ(SingleInstance::PublishedWindow(u"Prodotto_kiv"), 0u);
    ASSERT_TRUE(first->PublishWindow(0x7FFFFFFF));
    EXPECT_EQ(SingleInstance::PublishedWindow(u"Prodotto_kiv"), 0x7FFFFFFFu);

    EXPECT_EQ(SingleInstance::Acquire(u"Prodotto_kiv", outcome), nullptr);
    EXPECT_EQ(outcome, Outcome::kHeldElsewhere);
    // The fork instance of the same product runs beside it.
    EXPECT_NE(SingleInstance::Acquire(u"Prodotto_kiv_fork", outcome), nullptr);

    first.reset();
    EXPECT_EQ(SingleInstance::PublishedWindow(u"Prodotto_kiv"), 0u) << "the window of a holder that let go";
    auto second = SingleInstance::Acquire(u"Prodotto_kiv", outcome);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(SingleInstance::PublishedWindow(u"Prodotto_kiv"), 0u) << "the old handle was cleared";
}

TEST(SingleInstanceTest, AKilledHolderLeavesTheLockFree) {
    PrivateMachine machine;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Outcome outcome;
        auto held = SingleInstance::Acquire(u"Prodotto_kiv", outcome);
        const char answer = held != nullptr && held->PublishWindow(4242) ? 'y' : 'n';
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');

    Outcome outcome;
    EXPECT_EQ(SingleInstance::Acquire(u"Prodotto_kiv", outcome), nullptr);
    EXPECT_EQ(outcome, Outcome::kHeldElsewhere);
    EXPECT_EQ(SingleInstance::PublishedWindow(u"Prodotto_kiv"), 4242u);

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(SingleInstance::PublishedWindow(u"Prodotto_kiv"), 0u);
    EXPECT_NE(SingleInstance::Acquire(u"Prodotto_kiv", outcome), nullptr);
}

TEST(SingleInstanceTest, ALinkAtTheLocksNameIsNeverFollowed) {
    PrivateMachine machine;
    const std::string target = machine.Folder("elsewhere") + "/target";
    {
        std::FILE* file = std::fopen(target.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("keep", file);
        std::fclose(file);
    }
    ASSERT_EQ(::symlink(target.c_str(), SingleInstance::LockPath(u"Prodotto_kiv").c_str()), 0);
    Outcome outcome;
    EXPECT_EQ(SingleInstance::Acquire(u"Prodotto_kiv", outcome), nullptr);
    EXPECT_EQ(outcome, Outcome::kUnavailable);
    EXPECT_EQ(SingleInstance::PublishedWindow(u"Prodotto_kiv"), 0u);
    std::FILE* file = std::fopen(target.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof(text), file), 4u);
    std::fclose(file);
}

}  // namespace
