// What the skin tests share: archives and images made in memory, a window that records what reaches it,
// and a headless framework with its log in a temporary folder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "skin/headless/headless_backend.h"
#include "skin/headless/headless_driver.h"
#include "skin/skin_log.h"
#include "skin/skin_ui.h"
#include "skin/skin_window.h"
#include "testing/temp_dir.h"

// A zip archive (deflate) of the named files, made with libzip.
std::string MakeZip(const std::map<std::string, std::string>& files);
// A small opaque PNG.
std::string MakePng(int width = 4, int height = 4);

// A skin file of a window with the given controls (XML elements) under a root "lay_main".
std::string SkinText(const std::string& controls, const std::string& windowAttributes = "size=\"200,100\"");

// A window of a test: names its class and skin, answers "WebBrowserEx" with a browser control, and
// records notifications and messages.
class RecordingWindow : public SkinWindow {
  public:
    RecordingWindow(std::u16string className, std::u16string skinFile)
        : className_(std::move(className)), skinFile_(std::move(skinFile)) {}
    ~RecordingWindow() override { Destroy(); }

    std::u16string GetWindowClassName() const override { return className_; }
    std::u16string GetSkinFile() const override { return skinFile_; }
    std::unique_ptr<Control> CreateControl(std::u16string_view typeName) override;
    void InitWindow() override { ++inits; }
    bool HandleMessage(const WindowMessage& message, std::int64_t& result) override;
    void Notify(const Notification& notification) override;

    int inits = 0;
    std::vector<Notification> notifications;
    std::vector<WindowMessage> messages;
    // Called for each message; its result answers a sender. Unset: messages are recorded and handled with 0.
    std::function<bool(const WindowMessage&, std::int64_t&)> onMessage;
    std::function<void(const Notification&)> onNotify;

  private:
    std::u16string className_;
    std::u16string skinFile_;
};

// A headless framework on this thread, with TMPDIR (and so the framework's log) in a temporary folder.
class HeadlessSkin {
  public:
    HeadlessSkin();
    ~HeadlessSkin();
    SkinUi& ui() { return *ui_; }
    HeadlessDriver& driver() { return *driver_; }
    HeadlessBackend& backend() { return static_cast<HeadlessBackend&>(ui_->Backend()); }
    std::string LogText() const;
    const std::string& TempFolder() const { return tempFolder_; }

  private:
    TempDir dir_;
    ScopedEnv tmpdir_;
    std::string tempFolder_;
    std::unique_ptr<SkinUi> ui_;
    std::unique_ptr<HeadlessDriver> driver_;
};
