#include "skin/gtk/page_bridge.h"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text_convert.h"
#include "skin/gtk/webkit_view.h"

namespace {

constexpr char kScheme[] = "kiv-bridge";
constexpr char kViewKey[] = "kiv-browser-view";
constexpr char kContextKey[] = "kiv-bridge-registered";
constexpr gsize kLargestRequest = 1 << 20;

// METHODS is replaced by the control's method names as a script array. The request's path carries the
// number of arguments, so that a call without one is told from a call with an empty text.
constexpr std::string_view kScript = R"js((function () {
    'use strict';
    function send(path, body, wait) {
        var request = new XMLHttpRequest();
        request.open('POST', 'kiv-bridge://host/' + path, !wait);
        request.setRequestHeader('Content-Type', 'text/plain;charset=UTF-8');
        request.send(body);
        return request;
    }
    var host = {};
    METHODS.forEach(function (name) {
        host[name] = function () {
            var count = arguments.length;
            var text = count > 0 ? String(arguments[count - 1]) : '';
            var answer = send('call/' + count + '/' + name, text, true);
            if (answer.status !== 200) {
                throw new TypeError("Object doesn't support property or method '" + name + "'");
            }
            return answer.responseText;
        };
    });
    Object.defineProperty(window, 'external', {value: Object.freeze(host), configurable: true});
    if (window !== window.top) {
        window.addEventListener('load', function () { send('complete', location.href, false); });
    }
})();
)js";

std::string ScriptFor(const std::vector<std::u16string>& methods) {
    std::string names = "[";
    for (const std::u16string& method : methods) {
        if (IsScriptName(method)) {
            names += (names.size() > 1 ? ",'" : "'") + WideToUtf8(method) + "'";
        }
    }
    names += "]";
    std::string script(kScript);
    script.replace(script.find("METHODS"), 7, names);
    return script;
}

void Answer(WebKitURISchemeRequest* request, guint status, const std::string& text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The pages live at their own origins; the answer is meant for whichever of our pages asked.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The request's body as text; nothing when it cannot be read or is larger than any call of a page.
std::optional<std::u16string> BodyOf(WebKitURISchemeRequest* request) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (body == nullptr) {
        return std::u16string();
    }
    std::string bytes;
    char chunk[4096];
    bool ok = true;
    for (;;) {
        gsize read = 0;
        if (!g_input_stream_read_all(body, chunk, sizeof chunk, &read, nullptr, nullptr)) {
            ok = false;
            break;
        }
        bytes.append(chunk, read);
        if (bytes.size() > kLargestRequest) {
            ok = false;
            break;
        }
        if (read < sizeof chunk) {
            break;
        }
    }
    g_object_unref(body);
    if (!ok) {
        return std::nullopt;
    }
    return Utf8ToWide(bytes);
}

void HandleRequest(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto* browser = view != nullptr
                        ? static_cast<WebKitBrowserView*>(g_object_get_data(G_OBJECT(view), kViewKey))
                        : nullptr;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // Only the script's own requests are answered: a navigation or a link to the scheme is a GET.
    if (browser == nullptr || method == nullptr || std::string_view(method) != "POST") {
        Answer(request, 403, "");
        return;
    }
    const std::optional<std::u16string> body = BodyOf(request);
    const std::string path = webkit_uri_scheme_request_get_path(request);
    BrowserControl& control = browser->Control();
    if (!body) {
        Answer(request, 413, "");
        return;
    }
    if (path == "/complete") {
        control.DocumentComplete(*body);
        Answer(request, 204, "");
        return;
    }
    // "/call/<count>/<method>"
    constexpr std::string_view kCall = "/call/";
    const std::size_t slash = path.find('/', kCall.size());
    if (!path.starts_with(kCall) || slash == std::string::npos) {
        Answer(request, 404, "");
        return;
    }
    const std::string count = path.substr(kCall.size(), slash - kCall.size());
    const std::u16string name = Utf8ToWide(path.substr(slash + 1));
    std::vector<std::u16string> arguments;
    if (count != "0") {
        arguments.push_back(*body);
    }
    const std::vector<std::u16string> offered = control.ExternalMethods();
    std::optional<std::u16string> reply;
    for (const std::u16string& known : offered) {
        if (known == name) {
            reply = control.CallExternal(name, arguments);
            break;
        }
    }
    if (!reply) {
        Answer(request, 404, "");
        return;
    }
    Answer(request, 200, WideToUtf8(*reply));
}

void RegisterScheme(WebKitWebContext* context) {
    if (g_object_get_data(G_OBJECT(context), kContextKey) != nullptr) {
        return;
    }
    g_object_set_data(G_OBJECT(context), kContextKey, GINT_TO_POINTER(1));
    webkit_web_context_register_uri_scheme(context, kScheme, &HandleRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Pages of other origins may send to it, and https pages too (it carries nothing over a network).
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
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

void InstallPageBridge(WebKitBrowserView& browser) {
    WebKitWebView* view = browser.View();
    const std::vector<std::u16string> methods = browser.Control().ExternalMethods();
    if (view == nullptr || methods.empty()) {
        return;
    }
    RegisterScheme(webkit_web_view_get_context(view));
    g_object_set_data(G_OBJECT(view), kViewKey, &browser);
    WebKitUserScript* script =
        webkit_user_script_new(ScriptFor(methods).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
}

void RemovePageBridge(WebKitBrowserView& browser) {
    if (WebKitWebView* view = browser.View(); view != nullptr) {
        g_object_set_data(G_OBJECT(view), kViewKey, nullptr);
    }
}
