// The reading of a URL: the parser every caller shares, the lenient split of the system queries, and the
// simple HTTP client's percent-decoding within its length limit, its split into host, path and port, and
// the request built for it. Every accepted URL gives a request whose header lines are intact. The input's
// bytes are taken in pairs as UTF-16 units, so that every unit (controls, surrogates, zero) can occur.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/url.h"
#include "fuzz_checks.h"
#include "net/http_response_parse.h"
#include "net/http_text.h"
#include "net/simple_http_client.h"

namespace {

void CheckTarget(CSimpleHttpClient& client) {
    Check(!client.Host().empty() && client.Port() != 0);
    Check(!client.Path().empty() && client.Path()[0] == u'/');
    CheckRequestHead(client.BuildRequest(u"post", u"text/plain", u"x"));
    Check(client.GetBaseUrl().size() <= client.CurrentUrl().size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string url(size / 2, u'\0');
    for (std::size_t i = 0; i < url.size(); ++i) {
        url[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }

    ParsedUrl parsed;
    if (ParseUrl(url, parsed)) {
        Check(!parsed.host.empty() && parsed.port != 0 && !parsed.path.empty() && parsed.path[0] == u'/');
        Check(!HasControlCharacter(parsed.Origin() + parsed.path));
    }
    std::u16string host;
    std::u16string object;
    int port = -1;
    const bool split = SplitUrl(url, host, object, port);
    Check(port >= 0 && port <= 65535 && (!split || (!object.empty() && object[0] == u'/')));

    const auto decoded = PercentDecodeUrl(url);
    Check(!decoded ||
          (decoded->size() <= kMaxDecodedUrlLength && decoded->find(u'\0') == std::u16string::npos));

    CSimpleHttpClient direct;
    if (direct.ParseUrl(url)) {
        CheckTarget(direct);
    }
    // The client reads the URL without its surrounding white space, so the decoding limit applies
    // to what is left.
    CSimpleHttpClient client;
    if (client.SetTarget(url)) {
        Check(PercentDecodeUrl(TrimSpace(url)).has_value());
        CheckTarget(client);
    }
    return 0;
}
