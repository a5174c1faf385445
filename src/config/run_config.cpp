/*
 * Keeps the run configuration in a small XML file. ReadRunConfig loads it over the caller's values
 * at start, RunConfigFileBytes writes the five fields under a config element, and WriteRunConfig
 * replaces the file with those bytes. The Status written back is what tells the next read to
 * resume.
 */
#include "config/run_config.h"

#include <string>

#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/text_convert.h"
#include "foundation/text_number.h"
#include "foundation/threads.h"
#include "foundation/xml_document.h"

namespace {

constexpr std::u16string_view kDeclaration = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

}  // namespace

bool ReadRunConfig(std::u16string_view path, RunConfig& run) {
    if (path.empty()) {
        return false;
    }
    LogInfo("ReadRunConfig");
    std::string bytes;
    // A file that cannot be read, or is larger than kMaxRunConfigBytes, skips the parse, so the
    // result below rests on the Status already in run.
    if (ReadSmallRegularFile(WideToUtf8(path), kMaxRunConfigBytes, bytes)) {
        CXmlDocument document;
        if (document.SetDocument(CXmlDocument::DecodeUtf8(bytes)) && document.FindElement(u"config")) {
            ReadChildText(document, u"Status", run.status);
            ReadChildText(document, u"JoinExp", run.joinExp);
            ReadChildText(document, u"SelectLang", run.selectLang);
            ReadChildText(document, u"InstallPath", run.installPath);
            ReadChildText(document, u"AgreeExtInstall", run.agreeExtInstall);
        }
    }
    // The result comes from run.status even when nothing was read, so a caller whose Status is
    // already "1" gets true.
    return LeadingInteger(run.status) == 1;
}

std::string RunConfigFileBytes(const RunConfig& run) {
    CXmlDocument document;
    document.SetDocument(kDeclaration);
    if (document.AddElement(u"config") && document.EnterElement()) {
        document.AddElement(u"Status", run.status);
        document.AddElement(u"JoinExp", run.joinExp);
        document.AddElement(u"SelectLang", run.selectLang);
        document.AddElement(u"InstallPath", run.installPath);
        document.AddElement(u"AgreeExtInstall", run.agreeExtInstall);
        document.LeaveElement();
    }
    return CXmlDocument::EncodeUtf8(document.GetDocument());
}

void WriteRunConfig(std::u16string_view path, const RunConfig& run, bool forkMode) {
    if (forkMode || path.empty()) {
        return;
    }
    LogInfo("WriteRunConfig");
    ReplaceFile(WideToUtf8(path), RunConfigFileBytes(run), 0600);
}
