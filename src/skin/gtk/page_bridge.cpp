#include "skin/gtk/page_bridge.h"

#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text_convert.h"
#include "skin/gtk/webkit_view.h"

namespace {

constexpr char kScheme[] = "kiv-bridge";
constexpr char kViewKey[] = "kiv-browser-view";
constexpr char kSecretKey[] = "kiv-bridge-secret";
constexpr char kContextKey[] = "kiv-bridge-registered";
constexpr std::string_view kCallPrefix = "kiv-bridge://host/call/";
// Every byte of a call's text may take three in the address; the rest of it is short.
constexpr std::size_t kLongestAddress = kLongestCallText * 3 + 256;

// @METHODS@ is replaced by the control's method names as a script array, @SECRET@ by the view's
// secret, @LONGEST@ by kLongestCallText. The address carries the number of arguments, so that a call
// without one is told from a call with an empty text. What the script uses is taken before the page's
// own script runs, so that the page cannot see the secret by replacing them.
constexpr std::string_view kScript = R"js((function () {
    'use strict';
    var Request = XMLHttpRequest;
    var open = Request.prototype.open;
    var send = Request.prototype.send;
    var statusOf = Object.getOwnPropertyDescriptor(Request.prototype, 'status').get;
    var textOf = Object.getOwnPropertyDescriptor(Request.prototype, 'responseText').get;
    var apply = Reflect.apply;
    var encode = encodeURIComponent;
    var toText = String;
    var Failure = TypeError;
    var freeze = Object.freeze;
    var define = Object.defineProperty;
    var host = {};
    @METHODS@.forEach(function (name) {
        host[name] = function () {
            var failure = "Object doesn't support property or method '" + name + "'";
            var count = arguments.length;
            var text = count > 0 ? encode(toText(arguments[count - 1])) : '';
            if (text.length > @LONGEST@ * 3) {
                throw new Failure(failure);
            }
            var request = new Request();
            apply(open, request, ['POST', 'kiv-bridge://host/call/@SECRET@/' + count + '/' + name + '?' + text, false]);
            apply(send, request, []);
            if (apply(statusOf, request, []) !== 200) {
                throw new Failure(failure);
            }
            return apply(textOf, request, []);
        };
    });
    define(window, 'external', {value: freeze(host), configurable: true});
})();
)js";

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string ScriptFor(const std::vector<std::u16string>& methods, const std::string& secret) {
    std::string names = "[";
    for (const std::u16string& method : methods) {
        if (IsScriptName(method)) {
            names += (names.size() > 1 ? ",'" : "'") + WideToUtf8(method) + "'";
        }
    }
    names += "]";
    std::string script(kScript);
    ReplaceAll(script, "@METHODS@", names);
    ReplaceAll(script, "@SECRET@", secret);
    ReplaceAll(script, "@LONGEST@", std::to_string(kLongestCallText));
    return script;
}

// 128 random bits as hexadecimal digits; empty when the system gives none.
std::string NewSecret() {
    unsigned char bytes[16];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        return {};
    }
    std::string secret;
    for (const unsigned char byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        secret += digits;
    }
    return secret;
}

// allowedOrigin, when not empty, is the one origin that may read the answer.
void Answer(WebKitURISchemeRequest* request, guint status, const std::string& text,
            const std::string& allowedOrigin = {}) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
    if (!allowedOrigin.empty()) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", allowedOrigin.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The origin that the request's "Origin" header names when the caller is the view's top-level document
// at the origin of the address the view was given; nothing otherwise.
std::optional<std::string> CallerOrigin(WebKitURISchemeRequest* request, WebKitBrowserView& browser) {
    const std::string given = WebOriginOf(WideToUtf8(browser.Control().GetUrl()));
    const char* shown = webkit_web_view_get_uri(browser.View());
    if (given.empty() || shown == nullptr || WebOriginOf(shown) != given) {
        return std::nullopt;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (origin == nullptr) {
        return std::nullopt;
    }
    // A document of a file has no origin that it can name; the engine sends "null" for it.
    if (origin == given || (given == "file://" && std::string_view(origin) == "null")) {
        return std::string(origin);
    }
    return std::nullopt;
}

void HandleRequest(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto* browser = view != nullptr
                        ? static_cast<WebKitBrowserView*>(g_object_get_data(G_OBJECT(view), kViewKey))
                        : nullptr;
    const auto* secret = view != nullptr
                             ? static_cast<const std::string*>(g_object_get_data(G_OBJECT(view), kSecretKey))
                             : nullptr;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Only the script's own requests are answered: a navigation or a link to the scheme is a GET. The
    // request's body is never read.
    if (browser == nullptr || secret == nullptr || secret->empty() || method == nullptr ||
        std::string_view(method) != "POST" || uri == nullptr) {
        Answer(request, 403, "");
        return;
    }
    const std::string_view address(uri);
    if (address.size() > kLongestAddress) {
        Answer(request, 414, "");
        return;
    }
    // "kiv-bridge://host/call/<secret>/<count>/<method>?<text>"
    const std::string callerSecret = *secret + "/";
    if (!address.starts_with(kCallPrefix) ||
        address.substr(kCallPrefix.size(), callerSecret.size()) != callerSecret) {
        Answer(request, 403, "");
        return;
    }
    const std::optional<std::string> origin = CallerOrigin(request, *browser);
    if (!origin) {
        Answer(request, 403, "");
        return;
    }
    const std::string_view rest = address.substr(kCallPrefix.size() + callerSecret.size());
    const std::size_t slash = rest.find('/');
    const std::size_t query = rest.find('?');
    if (slash == std::string_view::npos || query == std::string_view::npos || query < slash) {
        Answer(request, 404, "", *origin);
        return;
    }
    const std::string_view count = rest.substr(0, slash);
    const std::u16string name = Utf8ToWide(rest.substr(slash + 1, query - slash - 1));
    const std::string encoded(rest.substr(query + 1));
    char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
    if (decoded == nullptr) {
        Answer(request, 400, "", *origin);
        return;
    }
    const std::string bytes(decoded);
    g_free(decoded);
    if (bytes.size() > kLongestCallText) {
        Answer(request, 413, "", *origin);
        return;
    }
    const std::u16string text = Utf8ToWide(bytes);
    std::vector<std::u16string> arguments;
    if (count != "0") {
        arguments.push_back(text);
    }
    BrowserControl& control = browser->Control();
    const std::vector<std::u16string> offered = control.ExternalMethods();
    std::optional<std::u16string> reply;
    if (std::find(offered.begin(), offered.end(), name) != offered.end()) {
        reply = control.CallExternal(name, arguments);
    }
    if (!reply) {
        Answer(request, 404, "", *origin);
        return;
    }
    Answer(request, 200, WideToUtf8(*reply), *origin);
}

void RegisterScheme(WebKitWebContext* context) {
    if (g_object_get_data(G_OBJECT(context), kContextKey) != nullptr) {
        return;
    }
    g_object_set_data(G_OBJECT(context), kContextKey, GINT_TO_POINTER(1));
    webkit_web_context_register_uri_scheme(context, kScheme, &HandleRequest, nullptr, nullptr);
    // Not CORS-enabled: a page's request reaches the handler all the same, and only the origin named in an
    // answer may read it. Secure, so that https pages may send too (nothing goes over a network).
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
}

void DeleteSecret(gpointer secret) {
    delete static_cast<std::string*>(secret);
}

}  // namespace

bool IsScriptName(std::u16string_view name) {
    if (name.empty()) {
        return false;
    }
    for (const char16_t c : name) {
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        if (!letter && !(c >= u'0' && c <= u'9')) {
            return false;
        }
    }
    return true;
}

std::string WebOriginOf(std::string_view address) {
    GUri* parsed = g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) {
        return {};
    }
    std::string scheme = g_uri_get_scheme(parsed) != nullptr ? g_uri_get_scheme(parsed) : "";
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const char* hostText = g_uri_get_host(parsed);
    std::string host = hostText != nullptr ? hostText : "";
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    const int port = g_uri_get_port(parsed);
    g_uri_unref(parsed);
    if (scheme == "file") {
        return "file://";
    }
    if ((scheme != "http" && scheme != "https") || host.empty()) {
        return {};
    }
    if (host.find(':') != std::string::npos) {
        host = "[" + host + "]";
    }
    const bool defaultPort =
        port == -1 || (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
    return scheme + "://" + host + (defaultPort ? "" : ":" + std::to_string(port));
}

void InstallPageBridge(WebKitBrowserView& browser) {
    WebKitWebView* view = browser.View();
    const std::vector<std::u16string> methods = browser.Control().ExternalMethods();
    if (view == nullptr || methods.empty()) {
        return;
    }
    const std::string secret = NewSecret();
    if (secret.empty()) {
        // Without a secret no call could be told from a frame's: the pages get no host object.
        return;
    }
    RegisterScheme(webkit_web_view_get_context(view));
    g_object_set_data(G_OBJECT(view), kViewKey, &browser);
    g_object_set_data_full(G_OBJECT(view), kSecretKey, new std::string(secret), &DeleteSecret);
    // The top-level document only: frames get no host object, and without the secret their requests are
    // refused.
    WebKitUserScript* script =
        webkit_user_script_new(ScriptFor(methods, secret).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
}

void RemovePageBridge(WebKitBrowserView& browser) {
    if (WebKitWebView* view = browser.View(); view != nullptr) {
        g_object_set_data(G_OBJECT(view), kViewKey, nullptr);
        g_object_set_data(G_OBJECT(view), kSecretKey, nullptr);
    }
}
