// How each task event reaches the install manager's callback.
#include "download/downloader_callback.h"

#include <gtest/gtest.h>

#include "download/tests/engine_test_support.h"
#include "download/tests/recording_callback.h"

namespace {

// One row of the table: a label that becomes the failure trace, the record to deliver, and the
// single line the recording callback must hold afterwards.
struct Translation {
    const char* what;
    DownloadEventRecord record;
    std::string expected;  // the one call the event becomes; empty: none
};

// Every record belongs to task 7, which is why each expected line starts with 7. Fields not passed
// here stay at the record's defaults.
DownloadEventRecord Event(int type, std::int64_t value = 0, std::int32_t param1 = 0,
                          std::int32_t param2 = 0) {
    DownloadEventRecord record;
    record.taskId = 7;
    record.type = type;
    record.value = value;
    record.param1 = param1;
    record.param2 = param2;
    return record;
}

DownloadEventRecord WithText(DownloadEventRecord record, std::string text) {
    record.text = std::move(text);
    return record;
}

// Both byte counts are above 32 bits, so any narrowing on the way to OnProgress would change the
// expected digits.
DownloadEventRecord Progress() {
    DownloadEventRecord record = Event(kEventProgress);
    record.progress = {7, 0, 5'000'000'000, 4'000'000'000, 123'000};
    return record;
}

DownloadEventRecord FileName() {
    DownloadEventRecord record = Event(kEventFileName);
    record.name = u"setup.bin";
    return record;
}

// Index 3 comes back as the second argument of OnStatus. The last argument tells the three
// connection events apart: 0 for will-download, 1 for data written and 2 for buffered.
DownloadEventRecord Connection(int type, std::int64_t value) {
    DownloadEventRecord record = Event(type, value);
    record.index = 3;
    return record;
}

// The dns rows show the text splitting at its first colon into host and address list. With no
// colon, the list is empty. The target-busy row becomes an OnStatus with index -1 and kind 3, and
// its text is not passed on. Type 19 must produce no call at all.
const Translation kTranslations[] = {
    {"file name", FileName(), "OnFileName(7,setup.bin)"},
    {"size beyond 32 bits", Event(kEventFileSize, 5'000'000'000), "OnFileSize(7,5000000000)"},
    {"finished with success", Event(kEventFinished, 0), "OnDownloadSucceeded(7)"},
    {"finished with a mismatch", Event(kEventFinished, 11), "OnDownloadFailed(7,11)"},
    {"finished cancelled", Event(kEventFinished, 13), "OnDownloadFailed(7,13)"},
    {"progress", Progress(), "OnProgress(7,4000000000,5000000000,123000)"},
    {"will-download", Connection(kEventWillDownload, 4096), "OnStatus(7,3,4096,0)"},
    {"data written", Connection(kEventDataWritten, 8192), "OnStatus(7,3,8192,1)"},
    {"buffered", Connection(kEventBuffered, 100), "OnStatus(7,3,100,2)"},
    {"started", Event(kEventStarted), "OnDownloadStarted(7)"},
    {"address", WithText(Event(kEventCdnAddress), "127.0.0.4"), "OnCdnAddress(7,127.0.0.4)"},
    {"attempt starts", Event(kEventRetryTips, 2), "OnRetryTips(7,2)"},
    {"attempt ended", Event(kEventAttemptEnded, 0, 2, 14), "OnDownloadNotice(7,2,14)"},
    {"md5", WithText(Event(kEventFileMd5), "0123456789ABCDEF0123456789ABCDEF"),
     "OnFileMd5(7,0123456789ABCDEF0123456789ABCDEF)"},
    {"md5 matched", Event(kEventMd5Matched), "OnMd5Matched(7)"},
    {"file step failed", Event(kEventPackageOptionFailed, 0, kStepRename, 13),
     "OnPackageOptionFailed(7,2,13)"},
    {"host preparation failed", Event(kEventGetPackageInfoFailed, kRemoteSiteInfoFailed),
     "OnGetPackageInfoFailed(7,2)"},
    {"dns cache", Event(kEventClearDnsCache, 1), "OnClearDnsCache(7,1)"},
    {"dns answer split at its first colon",
     WithText(Event(kEventQueryDns), "cdn.kiv.invalid:127.0.0.2,127.0.0.3"),
     "OnQueryDns(7,cdn.kiv.invalid,127.0.0.2,127.0.0.3)"},
    {"dns answer without addresses", WithText(Event(kEventQueryDns), "cdn.kiv.invalid"),
     "OnQueryDns(7,cdn.kiv.invalid,)"},
    {"accepted", Event(kEventPrepareDownload), "OnPrepareDownload(7)"},
    {"another download works on the file", WithText(Event(kEventTargetBusy), "/save/setup.bin"),
     "OnStatus(7,-1,0,3)"},
    {"unknown type", Event(19), ""},
};

// A fresh callback per row keeps one row's lines out of the next. An ASSERT_EQ failure returns
// from the whole test, so the rows after it go unchecked.
TEST(DeliverTaskEventTest, EachEventBecomesItsOperation) {
    for (const auto& translation : kTranslations) {
        SCOPED_TRACE(translation.what);
        RecordingCallback callback;
        ns_TOV::DeliverTaskEvent(translation.record, callback);
        const auto lines = callback.Lines();
        if (translation.expected.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], translation.expected);
        }
    }
}

// The log is captured from its construction onward, so it must exist before the event is
// delivered.
TEST(DeliverTaskEventTest, TheFinishIsLogged) {
    EngineTestLog log;
    RecordingCallback callback;
    ns_TOV::DeliverTaskEvent(Event(kEventFinished, 11), callback);
    EXPECT_TRUE(log.Contains("finished, task_id=[7], result=[11]"));
}

}  // namespace
