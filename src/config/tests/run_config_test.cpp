/*
 * Tests how the run file is turned into bytes, written, read back and guarded. RunConfigFileBytes
 * gives the exact bytes, and WriteRunConfig puts them in place through a temporary file that is
 * renamed over the target. ReadRunConfig parses the file and reports whether a download resumes.
 * Each test works in a fresh TempDir and checks the LoggedMachine's captured log where a call must
 * or must not be logged. A refused read leaves the caller's RunConfig as it was, and fork mode or
 * an empty path skips all file work.
 */
#include "config/run_config.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/installer_state.h"
#include "foundation/text_convert.h"
#include "testing/logged_machine.h"

namespace {

// The file exactly as earlier runs of the installer have written it.
const std::string kResumeFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config>\r\n"
    "<Status>1</Status>\r\n"
    "<JoinExp/>\r\n"
    "<SelectLang>Italiano</SelectLang>\r\n"
    "<InstallPath>/opt/Velmora/</InstallPath>\r\n"
    "<AgreeExtInstall>1</AgreeExtInstall>\r\n"
    "</config>\r\n";

// With the default JoinExp and AgreeExtInstall of a RunConfig, these values give exactly
// kResumeFile, and the status of 1 is what makes a read of that file resume.
RunConfig ResumeValues() {
    RunConfig run;
    run.status = u"1";
    run.selectLang = u"Italiano";
    run.installPath = u"/opt/Velmora/";
    return run;
}

class RunConfigTest : public ::testing::Test {
  protected:
    std::u16string PathOf(const std::string& name) const { return Utf8ToWide(dir_ / name); }
    // Lists the folder without the . and .. entries readdir reports; readdir order is not sorted,
    // so comparing with a vector is exact only for at most one entry, as in every use here.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        if (DIR* folder = ::opendir(dir_.path().c_str())) {
            while (const dirent* entry = ::readdir(folder)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            ::closedir(folder);
        }
        return names;
    }

    LoggedMachine machine_;
    TempDir dir_;
    // It is built from dir_, so it must stay declared after dir_; moved above it, it would join a
    // name onto a folder not yet constructed.
    const std::string file_ = dir_ / "KIV_DOWNTASK_10734.xml";
};

TEST_F(RunConfigTest, WritesTheFileByteForByte) {
    EXPECT_EQ(RunConfigFileBytes(ResumeValues()), kResumeFile);

    WriteRunConfig(Utf8ToWide(file_), ResumeValues(), /*forkMode=*/false);
    EXPECT_EQ(ReadFileBytes(file_), kResumeFile);
    // Only the file itself is left behind: no temporary name survives the rename.
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"KIV_DOWNTASK_10734.xml"});
    EXPECT_NE(machine_.Log().Text().find(TestLog::Line("[INFO] %d - WriteRunConfig")), std::string::npos);
}

TEST_F(RunConfigTest, ValuesSurviveARoundTripEscaped) {
    RunConfig written;
    written.status = u"1";
    written.joinExp = u"1";
    written.selectLang = u"Pусский";
    written.installPath = u"/srv/a<b&c>d/";
    written.agreeExtInstall = u"";
    WriteRunConfig(Utf8ToWide(file_), written, false);
    // The path's <, & and > are written as entities, and an empty value becomes a self-closing
    // element, as JoinExp is in kResumeFile.
    EXPECT_NE(ReadFileBytes(file_).find("<InstallPath>/srv/a&lt;b&amp;c&gt;d/</InstallPath>\r\n"),
              std::string::npos);
    EXPECT_NE(ReadFileBytes(file_).find("<AgreeExtInstall/>\r\n"), std::string::npos);

    RunConfig read;
    EXPECT_TRUE(ReadRunConfig(Utf8ToWide(file_), read));
    // Reading undoes the escaping and turns the self-closing element back into an empty string, so
    // every field compares equal, the non-ASCII language name included.
    EXPECT_EQ(read, written);
}

TEST_F(RunConfigTest, ResumeFollowsTheIntegerValueOfStatus) {
    struct Case {
        std::string status;
        bool resumes;
    };
    // Only the integer value 1 resumes. A leading space, leading zeros, a plus sign and text after
    // the digits are accepted, but a word, an empty value, -1 and 4294967297 are not; 4294967297
    // is 2^32 + 1, which would be 1 if cut to 32 bits.
    const Case cases[] = {{"1", true},  {" 1", true},    {"01", true},         {"+1", true},
                          {"1x", true}, {"true", false}, {"0", false},         {"2", false},
                          {"", false},  {"-1", false},   {"4294967297", false}};
    for (const Case& c : cases) {
        WriteFileBytes(file_, "<config><Status>" + c.status + "</Status></config>");
        RunConfig run;
        EXPECT_EQ(ReadRunConfig(Utf8ToWide(file_), run), c.resumes) << "Status '" << c.status << "'";
        // Only Status was in the file: every other field keeps its default.
        RunConfig expected;
        // The Status text is stored whether it resumes or not.
        expected.status = Utf8ToWide(c.status);
        EXPECT_EQ(run, expected) << "Status '" << c.status << "'";
    }
}

TEST_F(RunConfigTest, UnusableFilesReadAsMissing) {
    const std::string target = dir_ / "elsewhere.xml";
    WriteFileBytes(target, kResumeFile);
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    // Each case leaves something at file_ that must read as no file at all; the symlink points at
    // a valid copy of kResumeFile, so a link is refused even when its target would parse.
    const Case cases[] = {
        {"no file", [] {}},
        {"empty file", [&] { WriteFileBytes(file_, ""); }},
        {"not XML", [&] { WriteFileBytes(file_, std::string("\x00\xFF\xFE garbage <<<", 16)); }},
        {"another root", [&] { WriteFileBytes(file_, "<settings><Status>1</Status></settings>"); }},
        {"two roots", [&] { WriteFileBytes(file_, "<config><Status>1</Status></config><config/>"); }},
        {"unclosed", [&] { WriteFileBytes(file_, "<config><Status>1</Status>"); }},
        {"symlink to a good file", [&] { ASSERT_EQ(::symlink(target.c_str(), file_.c_str()), 0); }},
        {"a folder", [&] { ASSERT_EQ(::mkdir(file_.c_str(), 0700), 0); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); }},
        {"oversized",
         [&] {
             WriteFileBytes(file_, "<config><Status>1</Status><JoinExp>" +
                                       std::string(kMaxRunConfigBytes, 'x') + "</JoinExp></config>");
         }},
    };
    for (const Case& c : cases) {
        ::unlink(file_.c_str());
        ::rmdir(file_.c_str());
        // The previous case may have left a file, link, pipe or folder at file_, and the unlink
        // and rmdir above clear whichever it was, so each case starts from nothing.
        c.make();
        RunConfig run;
        // A sentinel: a refused read must neither reset nor partly fill the RunConfig.
        run.selectLang = u"kept";
        EXPECT_FALSE(ReadRunConfig(Utf8ToWide(file_), run)) << c.what;
        RunConfig expected;
        expected.selectLang = u"kept";
        EXPECT_EQ(run, expected) << c.what;
    }
}

TEST_F(RunConfigTest, ATruncatedFileIsEitherWholeOrIgnored) {
    // complete is the offset just past </config>, two bytes short of the end. Each prefix from
    // that length on lacks only part of the final CR LF and must read in full; each shorter prefix
    // must be refused and leave the RunConfig default.
    const std::size_t complete = kResumeFile.find("</config>") + std::string("</config>").size();
    for (std::size_t length = 0; length < kResumeFile.size(); ++length) {
        WriteFileBytes(file_, kResumeFile.substr(0, length));
        RunConfig run;
        const bool resumes = ReadRunConfig(Utf8ToWide(file_), run);
        if (length >= complete) {
            EXPECT_TRUE(resumes) << length;
            EXPECT_EQ(run, ResumeValues()) << length;
        } else {
            EXPECT_FALSE(resumes) << length;
            EXPECT_EQ(run, RunConfig{}) << length;
        }
    }
}

TEST_F(RunConfigTest, ForkModeAndAnEmptyPathNeverWrite) {
    WriteRunConfig(Utf8ToWide(file_), ResumeValues(), /*forkMode=*/true);
    EXPECT_FALSE(FileExists(file_));

    WriteFileBytes(file_, "earlier");
    RunConfig changed = ResumeValues();
    changed.installPath = u"/elsewhere/";
    WriteRunConfig(Utf8ToWide(file_), changed, /*forkMode=*/true);
    EXPECT_EQ(ReadFileBytes(file_), "earlier");

    RunConfig run;
    // An empty path is refused before any file work, and neither call writes a log line.
    EXPECT_FALSE(ReadRunConfig(u"", run));
    WriteRunConfig(u"", run, false);
    EXPECT_EQ(machine_.Log().Text().find("WriteRunConfig"), std::string::npos);
    EXPECT_EQ(machine_.Log().Text().find("ReadRunConfig"), std::string::npos);
}

TEST_F(RunConfigTest, WritingReplacesASymlinkInsteadOfFollowingIt) {
    const std::string victim = dir_ / "victim";
    WriteFileBytes(victim, "precious");
    ASSERT_EQ(::symlink(victim.c_str(), file_.c_str()), 0);

    WriteRunConfig(Utf8ToWide(file_), ResumeValues(), false);

    // The write replaced the link itself, so the link's target keeps its bytes, and lstat, which
    // does not follow links, sees a regular file.
    EXPECT_EQ(ReadFileBytes(victim), "precious");
    struct stat info {};
    ASSERT_EQ(::lstat(file_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(ReadFileBytes(file_), kResumeFile);
}

TEST_F(RunConfigTest, AFailedWriteIsSilentAndLeavesNothing) {
    // The folder does not exist, so the write fails without telling the caller and leaves nothing
    // in dir_.
    const std::u16string missingFolder = Utf8ToWide(dir_ / "missing/KIV_DOWNTASK_1.xml");
    WriteRunConfig(missingFolder, ResumeValues(), false);
    EXPECT_TRUE(FolderEntries().empty());

    // A folder where the file should be: the rename fails and the temporary file is removed again.
    ASSERT_EQ(::mkdir(file_.c_str(), 0700), 0);
    WriteRunConfig(Utf8ToWide(file_), ResumeValues(), false);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"KIV_DOWNTASK_10734.xml"});
}

TEST_F(RunConfigTest, TheStateReadsAndWritesItsOwnFile) {
    InstallerState state;
    ReadRunConfig(state);  // no path yet: nothing happens
    EXPECT_FALSE(state.resumeDownload);
    EXPECT_EQ(machine_.Log().Text().find("ReadRunConfig"), std::string::npos);

    state.runConfigPath = Utf8ToWide(file_);
    // With a path but no file, the read is still logged, yet it reports no resume and keeps the
    // defaults.
    ReadRunConfig(state);
    EXPECT_FALSE(state.resumeDownload);
    EXPECT_EQ(state.run, RunConfig{});
    EXPECT_NE(machine_.Log().Text().find(TestLog::Line("[INFO] %d - ReadRunConfig")), std::string::npos);

    state.run = ResumeValues();
    WriteRunConfig(state, /*forkMode=*/false);
    EXPECT_NE(machine_.Log().Text().find(TestLog::Line("[INFO] %d - WriteRunConfig")), std::string::npos);

    InstallerState next;
    next.runConfigPath = state.runConfigPath;
    ReadRunConfig(next);
    EXPECT_TRUE(next.resumeDownload);
    EXPECT_EQ(next.run, ResumeValues());
}

}  // namespace
