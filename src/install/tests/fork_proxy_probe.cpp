// Stands in for the fork instance in the proxy tests: sends one request the way every request of the
// installer goes (the process's proxy decision, read as the fork instance reads it) to the URL that
// KIV_TEST_FORK_PROBE_URL names, and ends. Built only with the tests.
#include <cstdlib>
#include <string>

#include "foundation/text_convert.h"
#include "net/curl_request.h"

int main() {
    const char* url = std::getenv("KIV_TEST_FORK_PROBE_URL");
    if (url == nullptr) {
        return 2;
    }
    int resultCode = 0;
    CurlRequest(kCurlGet, Utf8ToWide(url), {}, false, false, "", resultCode);
    return resultCode == 0 ? 0 : 1;
}
