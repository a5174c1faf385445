#include "startup/startup_failure.h"

#include <cstdio>

#include "foundation/text_convert.h"
#include "skin/gtk/error_box.h"

void ReportStartupFailure(FrontEnd frontEnd, const std::string& text, const std::string& advice) {
    if (frontEnd == FrontEnd::kHidden) {
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    if (!advice.empty()) {
        std::fprintf(stderr, "%s\n", advice.c_str());
    }
    std::fflush(stderr);
    if (frontEnd == FrontEnd::kWindow) {
        ShowErrorBox(u"Error", Utf8ToWide(text));
    }
}
