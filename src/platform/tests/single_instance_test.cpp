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

// The lock folder of this process's user on the machine.
std::string LockFolder(const PrivateMachine& machine) {
    return ::geteuid() == 0 ? machine / "/run/kiv/"
                            : machine / ("/tmp/kiv-instance-" + std::to_string(::geteuid()) + "/");
}

TEST(SingleInstanceTest, EveryNameIsOneFileDirectlyInTheRunTimeFolder) {
    PrivateMachine machine;
    const std::string folder = LockFolder(machine);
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

// sudo clears TMPDIR and pkexec keeps the user's: one product started both ways is still one instance.
TEST(SingleInstanceTest, TheCallersTemporaryFolderDoesNotMoveTheLock) {
    PrivateMachine machine;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string firstTemp = machine.Folder("first-tmp");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("TMPDIR", firstTemp.c_str(), 1);
        Outcome outcome;
        auto held = SingleInstance::Acquire(u"Prodotto_kiv", outcome);
        const char answer = held != nullptr && held->PublishWindow(4343) ? 'y' : 'n';
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');

    for (const std::string& temp : {machine.Folder("second-tmp"), std::string("/tmp")}) {
        const ScopedEnv tmp("TMPDIR", temp);
        Outcome outcome;
        EXPECT_EQ(SingleInstance::Acquire(u"Prodotto_kiv", outcome), nullptr) << temp;
        EXPECT_EQ(outcome, Outcome::kHeldElsewhere) << temp;
        EXPECT_EQ(SingleInstance::PublishedWindow(u"Prodotto_kiv"), 4343u) << temp;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
}

// The lock folder is trusted only when it is this user's own: a link there, or a folder of another user
// or open to others, makes no lock at all rather than one that somebody else controls.
TEST(SingleInstanceTest, ALockFolderThatIsNotPrivateIsRefused) {
    enum class Plant { kLink, kOpenToOthers, kOtherOwner };
    for (const Plant plant : {Plant::kLink, Plant::kOpenToOthers, Plant::kOtherOwner}) {
        if (plant == Plant::kOtherOwner && ::geteuid() != 0) {
            continue;  // only root can give a folder away
        }
        PrivateMachine machine;
        std::string folder = LockFolder(machine);
        folder.pop_back();
        ASSERT_TRUE(CreateFolderTreeWithMode(folder.substr(0, folder.rfind('/')), 0755));
        const std::string elsewhere = machine.Folder("elsewhere");
        if (plant == Plant::kLink) {
            ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
        } else {
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            if (plant == Plant::kOpenToOthers) {
                ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
            } else {
                ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
            }
        }
        Outcome outcome;
        EXPECT_EQ(SingleInstance::Acquire(u"Prodotto_kiv", outcome), nullptr);
        EXPECT_EQ(outcome, Outcome::kUnavailable) << static_cast<int>(plant);
        EXPECT_EQ(SingleInstance::LockPath(u"Prodotto_kiv"), "") << static_cast<int>(plant);
        EXPECT_FALSE(FileExists(elsewhere + "/instance-Prodotto_kiv.lock"));
    }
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
