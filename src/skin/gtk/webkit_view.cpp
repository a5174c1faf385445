#include "skin/gtk/webkit_view.h"

#include <utility>

#include "foundation/text_convert.h"
#include "skin/gtk/gtk_backend.h"
#include "skin/gtk/native_window.h"
#include "skin/gtk/page_bridge.h"
#include "skin/skin_window.h"

namespace {

constexpr const char* kHideScrollBars = "html, body { overflow: hidden !important; }";
constexpr int kFirstHttpError = 400;

}  // namespace

std::unique_ptr<WebKitBrowserView> WebKitBrowserView::Create(BrowserControl& control) {
    SkinWindow* window = control.Window();
    auto* native = window != nullptr ? dynamic_cast<GtkNativeWindow*>(window->Native()) : nullptr;
    if (native == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<WebKitBrowserView>(new WebKitBrowserView(control, *native));
}

WebKitBrowserView::WebKitBrowserView(BrowserControl& control, GtkNativeWindow& window)
    : control_(control), window_(window) {
    window_.AddBrowser(*this);
}

WebKitBrowserView::~WebKitBrowserView() {
    if (pageCalls_) {
        g_cancellable_cancel(pageCalls_.get());
    }
    if (view_) {
        RemovePageBridge(*this);
        g_signal_handlers_disconnect_by_data(view_.get(), this);
    }
    // The window goes before its controls; while it exists, the view leaves it.
    if (control_.Window() != nullptr && control_.Window()->Native() == &window_) {
        window_.RemoveBrowser(*this);
        if (view_) {
            window_.Unembed(view_.get());
        }
    }
}

void WebKitBrowserView::Start() {
    if (view_) {
        return;
    }
    // The window's browsers share one web process (and its memory): each new view is related to one that
    // exists.
    GObject* related = window_.Backend().AnyWebView();
    view_ = GObjectRef<GtkWidget>::Adopt(
        related != nullptr ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, nullptr))
                           : webkit_web_view_new());
    window_.Backend().WebViewCreated(G_OBJECT(view_.get()));
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(&WebKitBrowserView::OnLoadChanged), this);
    g_signal_connect(view_.get(), "load-failed", G_CALLBACK(&WebKitBrowserView::OnLoadFailed), this);
    g_signal_connect(view_.get(), "context-menu", G_CALLBACK(&WebKitBrowserView::OnContextMenu), this);
    g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(&WebKitBrowserView::OnDecidePolicy), this);
    ApplyScrollBars();
    InstallPageBridge(*this);
    window_.Embed(control_, view_.get());
    if (!pendingUrl_.empty()) {
        webkit_web_view_load_uri(View(), WideToUtf8(std::exchange(pendingUrl_, {})).c_str());
    }
}

void WebKitBrowserView::Navigate(const std::u16string& url) {
    if (!view_ && window_.FramesDrawn() == 0) {
        pendingUrl_ = url;
        return;
    }
    Start();
    ApplyScrollBars();
    webkit_web_view_load_uri(View(), WideToUtf8(url).c_str());
}

void WebKitBrowserView::Refresh() {
    if (!view_) {
        // Nothing is loaded yet: the page asked for (if any) loads when the view is made.
        return;
    }
    ApplyScrollBars();
    webkit_web_view_reload(View());
}

void WebKitBrowserView::CallFunction(const std::u16string& name, const std::u16string& argument,
                                     PageCallDone done) {
    if (!view_ || !IsScriptName(name)) {
        done(false, {});
        return;
    }
    if (!pageCalls_) {
        pageCalls_ = GObjectRef<GCancellable>::Adopt(g_cancellable_new());
    }
    // The text goes in as an argument, never into the script's source. A name that the page lacks fails
    // as any exception does.
    const std::string body = "return " + WideToUtf8(name) + "(argument);";
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "argument", "s", WideToUtf8(argument).c_str());
    webkit_web_view_call_async_javascript_function(
        View(), body.c_str(), -1, g_variant_dict_end(&arguments), nullptr, nullptr, pageCalls_.get(),
        &WebKitBrowserView::OnFunctionCalled, new PageCallDone(std::move(done)));
}

void WebKitBrowserView::OnFunctionCalled(GObject* view, GAsyncResult* result, gpointer done) {
    std::unique_ptr<PageCallDone> callback(static_cast<PageCallDone*>(done));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) {
        g_object_unref(value);
        (*callback)(true, {});
        return;
    }
    // Cancelled: the view (and its control) are going; nobody is left to hear of it.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const std::u16string description = Utf8ToWide(error != nullptr ? error->message : "");
    g_clear_error(&error);
    if (!cancelled) {
        (*callback)(false, description);
    }
}

void WebKitBrowserView::ApplyScrollBars() {
    if (!view_) {
        return;
    }
    const bool hide = control_.GetAttribute(u"scrollbars") == u"false";
    if (hide == scrollBarsHidden_) {
        return;
    }
    scrollBarsHidden_ = hide;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(View());
    webkit_user_content_manager_remove_all_style_sheets(content);
    if (hide) {
        WebKitUserStyleSheet* sheet =
            webkit_user_style_sheet_new(kHideScrollBars, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content, sheet);
        webkit_user_style_sheet_unref(sheet);
    }
}

void WebKitBrowserView::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* browser = static_cast<WebKitBrowserView*>(self);
    const char* uri = webkit_web_view_get_uri(view);
    const std::u16string address = Utf8ToWide(uri != nullptr ? uri : "");
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            browser->failed_ = false;
            break;
        case WEBKIT_LOAD_FINISHED:
            if (!browser->failed_) {
                browser->control_.DocumentComplete(address);
            }
            break;
        default:
            break;
    }
}

gboolean WebKitBrowserView::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        return FALSE;
    }
    // An error page of the server is a failed navigation of the document, as a network error is; the
    // page is still shown, but it is not reported as complete.
    WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
    const int status = static_cast<int>(webkit_uri_response_get_status_code(answer));
    if (status >= kFirstHttpError) {
        auto* browser = static_cast<WebKitBrowserView*>(self);
        browser->failed_ = true;
        const char* uri = webkit_uri_response_get_uri(answer);
        browser->control_.NavigateError(Utf8ToWide(uri != nullptr ? uri : ""), status);
    }
    return FALSE;
}

gboolean WebKitBrowserView::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                         gpointer self) {
    auto* browser = static_cast<WebKitBrowserView*>(self);
    // A load replaced by another one is no failure of the page.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        return FALSE;
    }
    browser->failed_ = true;
    browser->control_.NavigateError(Utf8ToWide(uri != nullptr ? uri : ""),
                                    error != nullptr ? error->code : 0);
    // Handled: the engine shows no error page of its own, whose load would look like a completed
    // document; the window decides what the failed area shows.
    return TRUE;
}

gboolean WebKitBrowserView::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                          gpointer self) {
    auto* browser = static_cast<WebKitBrowserView*>(self);
    return browser->control_.GetAttribute(u"contextmenu") == u"false" ? TRUE : FALSE;
}
