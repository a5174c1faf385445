// The installer's side of the UI benchmark: the main window built from the embedded "skin.xml" on the
// desktop backend, as the installer shows it at start (icon, both browsers at about:blank, centred). It
// prints the monotonic clock (nanoseconds) when the window has drawn its first frame ("first-frame") and
// when both browsers have loaded their page ("page-ready"), and ends once both happened.
#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/resources.h"
#include "skin/browser_control.h"
#include "skin/gtk/gtk_backend.h"
#include "skin/skin_ui.h"
#include "skin/skin_window.h"

namespace {

long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

class MainWindow : public SkinWindow, public BrowserListener {
  public:
    ~MainWindow() override { Destroy(); }
    std::u16string GetWindowClassName() const override { return u"KIV"; }
    std::u16string GetSkinFile() const override { return u"skin.xml"; }
    std::unique_ptr<Control> CreateControl(std::u16string_view typeName) override {
        if (typeName == u"WebBrowserEx") {
            return std::make_unique<BrowserControl>();
        }
        return nullptr;
    }
    void InitWindow() override {
        for (const char16_t* name : {u"web_banner", u"web_license"}) {
            if (auto* browser = FindControl<BrowserControl>(name)) {
                browser->SetListener(this);
                browser->Navigate(u"about:blank");
            }
        }
    }
    void OnDocumentComplete(BrowserControl&, const std::u16string&) override {
        if (++pagesLoaded == 2) {
            Report("page-ready");
        }
    }
    void OnNavigateError(BrowserControl&, const std::u16string&, int) override {}

    void Report(const char* what) {
        std::printf("%s %lld\n", what, NowNs());
        std::fflush(stdout);
        if (framed && pagesLoaded >= 2) {
            Ui()->Quit();
        }
    }

    bool framed = false;
    int pagesLoaded = 0;
};

}  // namespace

int main() {
    auto backend = GtkBackend::Open();
    if (!backend) {
        return 1;
    }
    GtkBackend* gtk = backend.get();
    SkinUi ui(std::move(backend));
    ui.SetResourceZip(FindEmbeddedResource(u"ZIPRES", 133));
    MainWindow window;
    gtk->SetFrameListener([&window](SkinWindow&) {
        if (!window.framed) {
            window.framed = true;
            window.Report("first-frame");
        }
    });
    if (!window.Create(ui, {nullptr, u"Velmora", 0, {0, 0, 500, 400}})) {
        return 1;
    }
    window.SetIcon(101);
    window.CenterWindow();
    window.ShowWindow();
    ui.Run();
    gtk->SetFrameListener(nullptr);
    return 0;
}
