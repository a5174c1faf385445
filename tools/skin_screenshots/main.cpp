// kiv-skin-screenshots <folder>: renders every scene (scenes.h) on the desktop backend and writes one PNG
// per scene into the folder, so that the windows can be looked at without running the installer. Run it
// under a virtual X server (scripts/screenshots does).
#include <cstdio>
#include <memory>
#include <string>

#include "platform/resources.h"
#include "scenes.h"
#include "skin/browser_control.h"
#include "skin/gtk/gtk_backend.h"
#include "skin/skin_ui.h"

namespace {

class SceneWindow : public SkinWindow {
  public:
    SceneWindow(std::u16string className, std::u16string skinFile)
        : className_(std::move(className)), skinFile_(std::move(skinFile)) {}
    // Destroying in the destructor frees each window when Render returns. Since over is declared
    // after window, the upper window goes before its owner.
    ~SceneWindow() override { Destroy(); }
    std::u16string GetWindowClassName() const override { return className_; }
    std::u16string GetSkinFile() const override { return skinFile_; }
    std::unique_ptr<Control> CreateControl(std::u16string_view typeName) override {
        if (typeName == u"WebBrowserEx") {
            return std::make_unique<BrowserControl>();
        }
        return nullptr;
    }

  private:
    std::u16string className_;
    std::u16string skinFile_;
};

bool Render(SkinUi& ui, const Scene& scene, const std::string& folder) {
    SceneWindow window(scene.className, scene.skinFile);
    // The main window has no owner (nullptr).
    if (!window.Create(ui, {nullptr, u"screenshot", 0, {}})) {
        std::fprintf(stderr, "%s: the window could not be created (see vlskin.log)\n", scene.file.c_str());
        return false;
    }
    window.MoveWindow({20, 20});
    window.SetIcon(101);
    if (scene.prepare) {
        scene.prepare(window);
    }
    window.ShowWindow(true, true);
    // Constructed in every scene, but created and shown only when the scene names an upper skin.
    SceneWindow over(scene.overClassName, scene.overSkinFile);
    if (!scene.overSkinFile.empty()) {
        // Owned by the first window, so it is shown over it.
        if (!over.Create(ui, {&window, u"screenshot", 0, {}})) {
            std::fprintf(stderr, "%s: the upper window could not be created\n", scene.file.c_str());
            return false;
        }
        over.MoveWindow({20, 20});
        over.ShowWindow(true, false);
    }
    // Lets the windows draw before the picture is taken.
    Settle(600);
    return SavePicture(window, folder, scene.file);
}

}  // namespace

void Settle(int milliseconds) {
    // g_get_monotonic_time counts microseconds, hence the factor of 1000.
    const gint64 end = g_get_monotonic_time() + milliseconds * 1000;
    while (g_get_monotonic_time() < end) {
        // A non-blocking iteration. When nothing was pending, a 5 ms sleep keeps the loop from
        // spinning.
        if (!g_main_context_iteration(nullptr, FALSE)) {
            g_usleep(5000);
        }
    }
}

bool SavePicture(SkinWindow& window, const std::string& folder, const std::string& file) {
    const std::string path = folder + "/" + file;
    if (!GtkBackend::SaveScreenshot(window, path)) {
        std::fprintf(stderr, "%s: no screenshot\n", file.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    auto backend = GtkBackend::Open();
    if (!backend) {
        return 1;
    }
    SkinUi ui(std::move(backend));
    ui.SetResourceZip(FindEmbeddedResource(u"ZIPRES", 133));
    bool all = true;
    for (const Scene& scene : SkinScenes()) {
        // Render is called before the &&, so every scene is still drawn after an earlier failure.
        all = Render(ui, scene, argv[1]) && all;
    }
    all = RenderWindowLogicPages(ui, argv[1]) && all;
    // Exit 0 only when every picture was saved; 1 also when the backend cannot open, and 2 for
    // wrong usage.
    return all ? 0 : 1;
}
