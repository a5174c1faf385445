// kiv-download as a script runs it: --help is an answer, not a wrong command line, and a server whose
// answer gives a length that is no plain number makes the run fail instead of leaving an empty file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/loopback_server.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

struct RunResult {
    int status = -1;  // the exit status; -1 when the program did not exit by itself
    std::string out;
    std::string err;
};

// Runs kiv-download with args (after its path) and waits for it; TMPDIR is folder, so that its files
// stay in the test's folder.
RunResult RunDownloadCli(const std::vector<std::string>& args, const TempDir& folder) {
    std::vector<std::string> words{KIV_DOWNLOAD_CLI};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** each = environ; *each != nullptr; ++each) {
        if (std::string(*each).rfind("TMPDIR=", 0) != 0) {
            environment.emplace_back(*each);
        }
    }
    environment.push_back("TMPDIR=" + folder.path());
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const std::string outPath = folder / "stdout.txt";
    const std::string errPath = folder / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    RunResult result;
    int status = 0;
    if (failed == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    result.out = ReadFileBytes(outPath);
    result.err = ReadFileBytes(errPath);
    return result;
}

TEST(KivDownloadCommandLine, HelpIsPrintedAndSucceeds) {
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        TempDir folder;
        const RunResult run = RunDownloadCli({flag}, folder);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.rfind("usage: kiv-download --url <url> --out <folder>", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("--md5 <hex,hex>"), std::string::npos);
        EXPECT_NE(run.out.find("Exit status:"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
    // Still a wrong command line without it.
    TempDir folder;
    const RunResult run = RunDownloadCli({"--url"}, folder);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("missing value after --url"), std::string::npos);
}

// Every answer says -1, which used to read as 0: the run ended with 0 and an empty file in the
// package's place.
TEST(KivDownloadCommandLine, ALengthOfMinusOneFailsTheRun) {
    const std::string body(4096, 'p');
    LoopbackServer server([&body](ServerConnection& connection) {
        const std::string request = connection.ReadRequest();
        const bool head = request.rfind("HEAD ", 0) == 0;
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: -1\r\nConnection: close\r\n\r\n" +
                        (head ? std::string() : body));
    });
    TempDir folder;
    const RunResult run =
        RunDownloadCli({"--url", server.Url("/pkg/setup.run"), "--out", folder / "files"}, folder);
    EXPECT_NE(run.status, 0) << run.err;
    EXPECT_NE(run.status, -1) << run.err;
    EXPECT_FALSE(FileExists(folder / "files/setup.run"));
}

}  // namespace
