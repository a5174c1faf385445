// The installer's own pages, drawn by the real window logic on the desktop backend: its install manager
// runs against the services emulator on loopback with the demo package installer as the product's
// package, and the pages are reached as a user reaches them, by clicks on the controls.
#include <glib.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/safe_file.h"
#include "scenes.h"
#include "skin/gtk/gtk_backend.h"
#include "testing/temp_dir.h"
#include "ui/window/tests/window_test_support.h"

namespace {

constexpr const char kLicencePage[] = R"(<!DOCTYPE html>
<html lang="it"><head><meta charset="utf-8"><style>
body { font-family: sans-serif; font-size: 12px; color: #3c3c3c; margin: 12px 24px; }
h1 { font-size: 14px; }
</style></head><body>
<h1>Contratto di licenza con l'utente finale</h1>
<p>Il presente contratto regola l'uso del prodotto e dei servizi collegati. Installando il prodotto
l'utente accetta le condizioni che seguono.</p>
<p>1. Il prodotto viene concesso in licenza, non venduto.</p>
<p>2. L'utente non puo' decompilare il prodotto.</p>
</body></html>
)";

std::unique_ptr<WindowRun> StartRun(SkinUi& ui, WindowRunOptions options) {
    options.ui = &ui;
    auto run = std::make_unique<WindowRun>(options);
    if (!run->ok() || !run->RunUntil([&] { return run->window().Prepared(); })) {
        std::fprintf(stderr, "the window did not start\n");
        return nullptr;
    }
    return run;
}

// Photographs the main window once it has drawn its state, away from the screen's middle, where the
// virtual server's pointer rests (the window centres itself on some pages, and a control under the
// pointer would show its tool tip in the picture).
bool Photograph(WindowRun& run, const std::string& folder, const std::string& file, int settleMs = 600) {
    run.window().MoveWindow({20, 20});
    Settle(settleMs);
    return SavePicture(run.window(), folder, file);
}

bool Click(SkinWindow& window, const char16_t* name) {
    Control* control = window.FindControl(name);
    if (control == nullptr || !window.ClickControl(*control)) {
        std::fprintf(stderr, "the control could not be clicked\n");
        return false;
    }
    return true;
}

// Acts on the next modal box once it has drawn, from inside the box's own loop (the click that opens it
// returns only when the box has closed). A box that has not drawn after ten seconds is acted on as it is,
// so that the program does not hang in its loop.
class NextBox {
  public:
    NextBox(SkinUi& ui, std::function<void(SkinWindow&)> act) : ui_(ui), act_(std::move(act)) {
        source_ = g_timeout_source_new(20);
        g_source_set_callback(source_, &NextBox::Check, this, nullptr);
        g_source_attach(source_, ui_.Context());
    }
    ~NextBox() {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    NextBox(const NextBox&) = delete;
    NextBox& operator=(const NextBox&) = delete;
    bool Acted() const { return acted_; }

  private:
    static gboolean Check(gpointer data) {
        auto* self = static_cast<NextBox*>(data);
        constexpr int kChecksBeforeGivingUp = 500;  // ten seconds of 20 ms
        const bool waitedLongEnough = ++self->checks_ >= kChecksBeforeGivingUp;
        for (SkinWindow* window : self->ui_.Windows()) {
            if (window->IsModal() && (GtkBackend::FramesDrawn(*window) > 0 || waitedLongEnough)) {
                self->acted_ = true;
                self->act_(*window);
                return G_SOURCE_REMOVE;
            }
        }
        return G_SOURCE_CONTINUE;
    }

    SkinUi& ui_;
    std::function<void(SkinWindow&)> act_;
    GSource* source_ = nullptr;
    bool acted_ = false;
    int checks_ = 0;
};

// Photographs the main window (and what lies above it) with the box that a click opens, then closes the
// box with its button.
bool PhotographBox(WindowRun& run, const char16_t* opener, const std::string& folder, const std::string& file,
                   const char16_t* closer) {
    bool saved = false;
    NextBox box(run.ui(), [&](SkinWindow& shown) {
        Settle(600);
        saved = SavePicture(run.window(), folder, file);
        Click(shown, closer);
    });
    if (!Click(run.window(), opener) || !box.Acted()) {
        std::fprintf(stderr, "%s: no box\n", file.c_str());
        return false;
    }
    return saved;
}

// A run whose product offers the companion, with the settings strip open at start.
WindowRunOptions CompanionOfferedAtStart() {
    WindowRunOptions options;
    options.runtimeXml = R"(<vlrp><downloader><runtime>
<version>5.2.0</version>
<download_url>{cdn_url}/pkgs/lumio.run</download_url>
</runtime><bind>
<item><ProductID>10819</ProductID><ProductName>Velmora Orbisto</ProductName><ProductExe>orbisto</ProductExe>
  <Url_Down>{cdn_url}/pkgs/orb.run</Url_Down><ForceInstall>true</ForceInstall><ForkInstall>1</ForkInstall></item>
</bind></downloader></vlrp>)";
    options.configure = [](InstallerState& state) { state.product.foldBottom = u"0"; };
    return options;
}

// The settings strip with the companion offer's check box, in its band below the folder row.
bool CompanionOffer(SkinUi& ui, const std::string& folder) {
    const WindowRunOptions options = CompanionOfferedAtStart();
    const auto run = StartRun(ui, options);
    if (!run ||
        !run->RunUntil([&] { return run->window().WindowHeight() == KivWnd::kSettingsWithOfferHeight; })) {
        std::fprintf(stderr, "the companion offer did not open the strip\n");
        return false;
    }
    return Photograph(*run, folder, "page-start-companion.png");
}

// The start page folded and open, the licence view, the close question and the privacy box.
bool StartPages(SkinUi& ui, const std::string& folder) {
    TempDir pages;
    WriteFileBytes(pages.path() + "/licence.html", kLicencePage);
    WindowRunOptions options;
    options.configPages = pages.path();
    options.configure = [](InstallerState& state) {
        state.product.urlLicense = state.product.serverHost + u"licence.html";
    };
    const auto run = StartRun(ui, options);
    if (!run) {
        return false;
    }
    bool all = Photograph(*run, folder, "page-start.png");
    all = PhotographBox(*run, u"btn_close", folder, "box-close-question.png", u"btn_cancel") && all;
    all = PhotographBox(*run, u"btn_install", folder, "box-privacy.png", u"btn_not_agree") && all;
    all = Click(run->window(), u"btn_settings") && all;
    all = Photograph(*run, folder, "page-start-settings.png") && all;
    all = Click(run->window(), u"btn_eula") && all;
    // The licence page comes from the configuration server.
    all = Photograph(*run, folder, "page-start-licence.png", 1500) && all;
    return CompanionOffer(ui, folder) && all;
}

// The progress page part-way: the download is slowed down to a quarter of a megabyte a second on its ten
// connections, so that it is caught on its way.
bool ProgressPage(SkinUi& ui, const std::string& folder) {
    WindowRunOptions options;
    options.cdnBehaviour = R"("rate_limit":25000)";
    const auto run = StartRun(ui, options);
    if (!run || !run->Install() || !run->RunUntil([&] { return run->window().HighestShown() >= 30; })) {
        std::fprintf(stderr, "the progress page did not get part-way\n");
        return false;
    }
    return Photograph(*run, folder, "page-progress.png");
}

// The progress page with the emulator's demo banner page shown over it (the download waits, so the page
// stays), once the page has heard the installer's call.
bool ProgressPageWithBanner(SkinUi& ui, const std::string& folder) {
    WindowRunOptions options;
    options.runtimeXml = R"(<vlrp><downloader><runtime><version>5.2.0</version>
<download_url>{cdn_url}/pkgs/lumio.run</download_url><banner_url>{banner_url}</banner_url>
</runtime></downloader></vlrp>)";
    options.cdnBehaviour = R"("delay_ms":600000)";
    const auto run = StartRun(ui, options);
    if (!run || !run->Install() ||
        !run->RunUntil([&] { return run->window().FindControl(u"web_banner")->IsVisible(); })) {
        std::fprintf(stderr, "the banner did not show\n");
        return false;
    }
    // The page writes the call's text into its last line.
    return Photograph(*run, folder, "page-progress-banner.png", 1500);
}

// The finish page after a whole run, or the failure page when the package installer fails every time
// until the retries are spent.
bool EndPage(SkinUi& ui, const std::string& folder, KivPage page, const std::string& file) {
    std::optional<ScopedEnv> failing;
    if (page == KivPage::kFailure) {
        failing.emplace("KIV_DEMO_EXIT_CODE", "5");
    }
    const auto run = StartRun(ui, {});
    if (!run || !run->Install() || !run->RunUntil([&] { return run->window().Page() == page; }, 120)) {
        std::fprintf(stderr, "%s: the page did not come\n", file.c_str());
        return false;
    }
    return Photograph(*run, folder, file);
}

// Walks a window's controls with Tab once round and photographs the focus mark on each ("<prefix>-<n>-
// <control>.png"); the picture is of photographed, the main window with what lies above it.
bool PhotographFocusWalk(SkinWindow& window, SkinWindow& photographed, const std::string& folder,
                         const std::string& prefix) {
    const Control* first = nullptr;
    bool all = true;
    for (int n = 1; n <= 32; ++n) {
        window.KeyPressed(SkinKey::kTab);
        const Control* focused = window.FocusedControl();
        if (focused == nullptr || focused == first) {
            break;
        }
        if (first == nullptr) {
            first = focused;
        }
        Settle(200);
        const std::string name(focused->Name().begin(), focused->Name().end());
        all =
            SavePicture(photographed, folder, prefix + "-" + std::to_string(n) + "-" + name + ".png") && all;
    }
    return first != nullptr && all;
}

// The focus mark on every control of the start page (with the settings strip and the companion offer
// open), the privacy box and the failure page.
bool FocusMarks(SkinUi& ui, const std::string& folder) {
    const WindowRunOptions options = CompanionOfferedAtStart();
    bool all = false;
    {
        const auto run = StartRun(ui, options);
        if (!run || !run->RunUntil(
                        [&] { return run->window().WindowHeight() == KivWnd::kSettingsWithOfferHeight; })) {
            std::fprintf(stderr, "the companion offer did not open the strip\n");
            return false;
        }
        run->window().MoveWindow({20, 20});
        Settle(600);
        all = PhotographFocusWalk(run->window(), run->window(), folder, "focus-start");
        NextBox box(run->ui(), [&](SkinWindow& shown) {
            Settle(600);
            all = PhotographFocusWalk(shown, run->window(), folder, "focus-privacy") && all;
            Click(shown, u"btn_not_agree");
        });
        all = Click(run->window(), u"btn_install") && box.Acted() && all;
    }
    ScopedEnv failing("KIV_DEMO_EXIT_CODE", "5");
    const auto run = StartRun(ui, {});
    if (!run || !run->Install() ||
        !run->RunUntil([&] { return run->window().Page() == KivPage::kFailure; }, 120)) {
        std::fprintf(stderr, "focus marks: the failure page did not come\n");
        return false;
    }
    run->window().MoveWindow({20, 20});
    Settle(600);
    return PhotographFocusWalk(run->window(), run->window(), folder, "focus-failure") && all;
}

}  // namespace

bool RenderWindowLogicPages(SkinUi& ui, const std::string& folder) {
    bool all = StartPages(ui, folder);
    all = ProgressPage(ui, folder) && all;
    all = ProgressPageWithBanner(ui, folder) && all;
    all = EndPage(ui, folder, KivPage::kFinish, "page-finish.png") && all;
    all = EndPage(ui, folder, KivPage::kFailure, "page-failure.png") && all;
    all = FocusMarks(ui, folder) && all;
    return all;
}
