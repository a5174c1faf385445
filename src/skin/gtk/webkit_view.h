// The page behind a browser control: a WebKitWebView placed by the control's window. Navigation and
// refresh come from the control; the top-level document's completion (with its address) and its
// failures (a network error, or an HTTP status of 400 and above) go back to it. A failed document is
// never reported complete, and a network failure shows no error page of the engine's. Two properties of the
// control are read as skin attributes: "contextmenu" = "false" shows no context menu, "scrollbars" =
// "false" hides the page's scroll bars. A control that offers its pages a host object gets it on this view
// through the page bridge (page_bridge.h). Only the engine's own load events of the top-level document
// report a completion: nothing that a page sends can.
//
// The web engine starts late: the view is made when its control is first shown, when the window has drawn
// its first frame (in an idle turn after it), or when a page is asked for after that, so that a window
// whose browsers are hidden at first appears without waiting for the engine's processes. Navigations
// asked for before are kept (the last one counts) and carried out when the view is made.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "skin/browser_control.h"
#include "skin/gtk/gobject_ref.h"

class GtkNativeWindow;

class WebKitBrowserView : public BrowserView {
  public:
    // Null when the control's window is not one of this backend's.
    static std::unique_ptr<WebKitBrowserView> Create(BrowserControl& control);
    ~WebKitBrowserView() override;

    void Navigate(const std::u16string& url) override;
    void Refresh() override;
    void CallFunction(const std::u16string& name, const std::u16string& argument, PageCallDone done) override;

    // Makes the engine's view now (once); the window calls it.
    void Start();
    bool Started() const { return static_cast<bool>(view_); }
    BrowserControl& Control() const { return control_; }
    // Null before Start.
    WebKitWebView* View() const { return view_ ? WEBKIT_WEB_VIEW(view_.get()) : nullptr; }

  private:
    WebKitBrowserView(BrowserControl& control, GtkNativeWindow& window);
    void ApplyScrollBars();
    static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer self);
    static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static void OnFunctionCalled(GObject* view, GAsyncResult* result, gpointer done);
    static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);

    BrowserControl& control_;
    GtkNativeWindow& window_;
    GObjectRef<GtkWidget> view_;
    GObjectRef<GCancellable> pageCalls_;  // the calls into the page still running; cancelled as the view goes
    bool scrollBarsHidden_ = false;
    std::u16string pendingUrl_;  // asked for before the view was made
    bool failed_ = false;        // the current load has reported an error: no completion follows
};
