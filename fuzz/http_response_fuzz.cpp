// The simple HTTP client's reading of a server's answer: the received bytes split into text and body,
// the status, the redirect location and the move to the redirect target. Whatever the server sends, the
// body copy stays inside the caller's buffer (a heap block of exactly its size), and a followed redirect
// leaves a target whose next request keeps its header lines intact.
//
// Input: one byte for the body buffer's size, the request URL up to the first line feed, then the
// answer's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/text_convert.h"
#include "fuzz_checks.h"
#include "net/curl_request.h"
#include "net/http_response_parse.h"
#include "net/simple_http_client.h"

namespace {

bool HasLineBreak(std::u16string_view text) {
    return text.find_first_of(u"\r\n") != std::u16string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t bodyCapacity = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto urlEnd = input.find('\n');
    const std::u16string url = Utf8ToWide(input.substr(0, urlEnd));
    const std::string_view received = urlEnd == std::string_view::npos ? input : input.substr(urlEnd + 1);

    const auto body = std::make_unique<char[]>(bodyCapacity);
    const ReceivedResponse split =
        SplitReceivedResponse(received.data(), received.size(), body.get(), bodyCapacity);
    Check(split.bodyCopied <= bodyCapacity && split.bodyCopied <= received.size());
    Check(split.text.find(u'\0') == std::u16string::npos);

    const int status = ReadStatusCode(split.text);
    Check(status >= 0 && status <= 99'999);
    ReadRedirectLocation(split.text);
    Check(ReadLastContentLength(received) >= 0);

    CSimpleHttpClient client;
    if (!client.SetTarget(url)) {
        return 0;
    }
    // The same answer again and again, as an endlessly redirecting server would send it.
    for (int round = 0; round < 3; ++round) {
        bool redirect = false;
        const bool ok = client.HandleResponse(split.text, redirect);
        Check(!ok || redirect || (status >= 200 && status <= 299));
        if (!ok || !redirect) {
            break;
        }
        Check(!client.Host().empty() && client.Port() != 0);
        Check(!client.Path().empty() && client.Path()[0] == u'/');
        Check(!HasLineBreak(client.Host()) && !HasLineBreak(client.Path()) &&
              !HasLineBreak(client.Referer()));
        CheckRequestHead(client.BuildRequest(u"post", u"application/json", u"{}"));
        client.GetBaseUrl();
    }
    return 0;
}
