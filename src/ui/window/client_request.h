// The request that a page of the installer's browsers sends through its host object
// ("window.external.VLClientFunction(text)"): the one request understood asks the installer to open an
// address in the user's browser. The request is matched by plain substrings, not parsed: the pages that
// send it write exactly these forms, and what they send is answered byte for byte as they expect.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// The three answers, as the pages read them (the key "sesssion_id" is spelt so on purpose: the pages
// that read it expect that spelling).
inline constexpr char16_t kClientReplyOpened[] =
    u"{\"status\":200,\"msg\":\"\",\"sesssion_id\":\"1234567\",\"action\":\"VL_APP_OPEN_BROWSER\","
    u"\"result\":\"ok\"}";
inline constexpr char16_t kClientReplyUnsupported[] =
    u"{\"status\":404,\"msg\":\"\",\"sesssion_id\":\"1234567\",\"action\":\"VL_APP_OPEN_BROWSER\","
    u"\"result\":\"unsupported method\"}";
inline constexpr char16_t kClientReplyOpenFailed[] =
    u"{\"status\":500,\"msg\":\"\",\"sesssion_id\":\"1234567\",\"action\":\"VL_APP_OPEN_BROWSER\","
    u"\"result\":\"open url err\"}";

// The text after the first "\"url\":\"" up to the next double quote, exactly as written (nothing is
// unescaped); empty when the key or the closing quote is missing.
std::u16string ClientRequestAddress(std::u16string_view request);

// The reply to a request. An open-browser request ("\"action\":\"VL_APP_OPEN_BROWSER\"" and
// "\"mode\":\"h5_to_app\"" anywhere in the text) has its address given the time parameter and handed to
// openUrl; only an http or https address is handed on at all: anything else would have the desktop
// open a local file or start a program for whichever page asked. Every other request is unsupported.
std::u16string AnswerClientRequest(std::u16string_view request,
                                   const std::function<bool(const std::u16string&)>& openUrl);
