// The framework of one process: the backend and its main loop, the skin archive that every window reads
// its skin file and images from, the windows by handle, and the one way for other threads to reach the
// user-interface thread.
//
// The user-interface thread is the thread that constructs SkinUi; it runs the main loop (Run, and the
// nested loops of modal windows). Controls and windows are touched only there. Workers hand work to it
// with RunOnUiThread (waits) or PostToUiThread (does not wait); both keep the order in which one thread
// hands its work over, also relative to PostWindowMessage of the same thread.
#pragma once

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "skin/backend.h"
#include "skin/skin_archive.h"
#include "skin/text_measure.h"

class SkinWindow;

class SkinUi {
  public:
    explicit SkinUi(std::unique_ptr<SkinBackend> backend);
    // On the user-interface thread. Windows that still exist are destroyed (their objects stay, no longer
    // created); work still queued is dropped, and its waiting callers return false.
    ~SkinUi();
    SkinUi(const SkinUi&) = delete;
    SkinUi& operator=(const SkinUi&) = delete;

    // The skin archive held in memory (a zip of the skin files and images); the bytes are copied. Read
    // when the first window is created.
    void SetResourceZip(std::string_view bytes);
    // The opened archive; null, with error set, when none is registered or it is damaged.
    const SkinArchive* Archive(std::string& error);
    // The PNG bytes of an image attribute (an archive entry or an embedded resource), checked to decode;
    // nothing, with error set, when the ref is malformed or the image missing or not a PNG.
    std::optional<std::string> LoadImage(std::u16string_view imageRef, std::string& error);

    SkinBackend& Backend() { return *backend_; }
    GMainContext* Context() { return context_; }
    const TextMeasurer& Measurer() const { return measurer_; }

    bool IsUiThread() const { return std::this_thread::get_id() == uiThread_; }
    // Aborts with a message naming what was touched when the caller is not the user-interface thread.
    // Checked in debug builds only.
    void AssertUiThread(const char* what, std::u16string_view name = {}) const;

    // Runs the main loop until Quit.
    void Run();
    void Quit();

    // Runs work on the user-interface thread and waits for it; at once when called there. False when the
    // framework ended before the work ran.
    bool RunOnUiThread(std::function<void()> work);
    // Queues work for the user-interface thread without waiting.
    void PostToUiThread(std::function<void()> work);
    // Runs work on the user-interface thread once the delay has passed, unless the framework ends first.
    // Called on the user-interface thread.
    void PostToUiThreadAfter(std::chrono::milliseconds delay, std::function<void()> work);
    // Queues a window message for the window with the handle; false when no such window exists now.
    bool PostToWindow(std::uint32_t handle, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);

    // The windows that exist now, in creation order; null for an unknown handle.
    std::vector<SkinWindow*> Windows() const;
    SkinWindow* WindowByHandle(std::uint32_t handle) const;

    // Windows register while they exist (SkinWindow::Create and Destroy).
    void AddWindow(SkinWindow& window);
    void RemoveWindow(SkinWindow& window);

  private:
    struct Task;
    struct Delayed;
    static gboolean RunDelayed(gpointer delayed);
    static gboolean DispatchTask(gpointer self);
    void Enqueue(std::shared_ptr<Task> task);

    std::unique_ptr<SkinBackend> backend_;
    GMainContext* context_ = nullptr;
    std::thread::id uiThread_;
    GMainLoop* mainLoop_ = nullptr;
    TextMeasurer measurer_;

    std::string zipBytes_;
    std::unique_ptr<SkinArchive> archive_;
    std::string archiveError_;
    std::set<std::string> decodedImages_;  // image references (UTF-8) known to decode

    // Windows by handle; read by other threads when they post, so guarded.
    mutable std::mutex windowsLock_;
    std::vector<SkinWindow*> windows_;

    // Work for the user-interface thread, run one task per dispatch of taskSource_ (which may recurse, so
    // that a task running a modal loop does not hold up the ones behind it).
    std::mutex tasksLock_;
    std::deque<std::shared_ptr<Task>> tasks_;
    bool ending_ = false;
    GSource* taskSource_ = nullptr;

    // Work waiting for its delay; the user-interface thread's only.
    std::vector<std::unique_ptr<Delayed>> delayed_;
};
