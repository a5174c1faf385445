/*
 * Runs one process's skin framework on the thread that builds it: a GLib main context and loop
 * from the backend, a lazily opened skin archive with a cache of image refs known to decode, and a
 * locked list of live windows. Other threads reach that thread through a locked task queue drained
 * by one custom source, one task per dispatch; RunOnUiThread waits on the task's own lock and
 * condition, while PostToUiThread does not. Delayed work uses separate timeout sources owned in
 * delayed_. The destructor closes windows, drops queued tasks and wakes their waiters before it
 * releases the GLib objects.
 */
#include "skin/skin_ui.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "foundation/text_convert.h"
#include "platform/resources.h"
#include "skin/image_attribute.h"
#include "skin/png_image.h"
#include "skin/skin_window.h"

// One handed-over piece of work, shared between the queue and a waiting caller; done ends the
// wait, and ran tells whether work ran or the task was dropped at shutdown.
struct SkinUi::Task {
    std::function<void()> work;
    // For a caller that waits: set when the task ran or was dropped.
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool ran = false;
};

namespace {

// A source that dispatches when its ready time is reached; set to 0 it is ready at once.
GSourceFuncs kTaskSourceFuncs = {
    nullptr,
    nullptr,
    [](GSource*, GSourceFunc callback, gpointer data) -> gboolean { return callback(data); },
    nullptr,
    nullptr,
    nullptr,
};

// Decodes the bytes fully and releases the surface at once; only whether decoding produced a
// surface is kept.
bool DecodesAsPng(std::string_view bytes) {
    cairo_surface_t* surface = DecodePngSurface(bytes);
    cairo_surface_destroy(surface);
    return surface != nullptr;
}

}  // namespace

SkinUi::SkinUi(std::unique_ptr<SkinBackend> backend)
    : backend_(std::move(backend)), context_(backend_->Context()), uiThread_(std::this_thread::get_id()) {
    // Makes context_ this thread's default context; the destructor pops it again.
    g_main_context_push_thread_default(context_);
    // Has no prepare or check step, so it dispatches only by ready time: -1 keeps it asleep, and
    // Enqueue sets 0 to wake it.
    taskSource_ = g_source_new(&kTaskSourceFuncs, sizeof(GSource));
    // Recursion lets a task that runs a nested (modal) loop still see later tasks dispatched from
    // inside that loop.
    g_source_set_can_recurse(taskSource_, TRUE);
    g_source_set_priority(taskSource_, G_PRIORITY_DEFAULT);
    g_source_set_callback(taskSource_, &SkinUi::DispatchTask, this, nullptr);
    g_source_set_ready_time(taskSource_, -1);
    g_source_attach(taskSource_, context_);
    mainLoop_ = g_main_loop_new(context_, FALSE);
}

SkinUi::~SkinUi() {
    // Cancels pending delayed work first, so none of it runs while windows are torn down.
    delayed_.clear();
    // A window that outlives the framework would reach into it when it goes; it is closed down now.
    for (SkinWindow* window : Windows()) {
        window->Destroy();
    }
    std::deque<std::shared_ptr<Task>> dropped;
    {
        std::lock_guard<std::mutex> guard(tasksLock_);
        // Once this is set under the lock, Enqueue completes new tasks at once without queuing
        // them, so no caller waits forever.
        ending_ = true;
        dropped.swap(tasks_);
    }
    // Dropped tasks end with ran false, so their RunOnUiThread callers return false.
    for (const auto& task : dropped) {
        std::lock_guard<std::mutex> guard(task->lock);
        task->done = true;
        task->finished.notify_all();
    }
    g_source_destroy(taskSource_);
    g_source_unref(taskSource_);
    g_main_loop_unref(mainLoop_);
    archive_.reset();
    g_main_context_pop_thread_default(context_);
}

void SkinUi::SetResourceZip(std::string_view bytes) {
    AssertUiThread("the skin archive");
    // A new archive can give the same image ref different bytes, so the opened archive, its error
    // and the decode cache all start over.
    archive_.reset();
    archiveError_.clear();
    decodedImages_.clear();
    zipBytes_.assign(bytes);
}

const SkinArchive* SkinUi::Archive(std::string& error) {
    AssertUiThread("the skin archive");
    // Opens at most once: a stored error stops retries until SetResourceZip clears it.
    if (!archive_ && archiveError_.empty()) {
        if (zipBytes_.empty()) {
            archiveError_ = "no skin archive is registered";
        } else {
            archive_ = SkinArchive::Open(zipBytes_, archiveError_);
        }
    }
    if (!archive_) {
        error = archiveError_;
    }
    return archive_.get();
}

std::optional<std::string> SkinUi::LoadImage(std::u16string_view imageRef, std::string& error) {
    const auto ref = ParseImageRef(imageRef);
    if (!ref) {
        error = "the image attribute \"" + WideToUtf8(imageRef) + "\" is malformed";
        return std::nullopt;
    }
    std::optional<std::string> bytes;
    // A nonzero resource id selects an embedded resource; otherwise the ref names an archive
    // entry.
    if (ref->resourceId != 0) {
        const std::string_view resource = FindEmbeddedResource(ref->resourceType, ref->resourceId);
        if (resource.data() == nullptr) {
            error = "the executable has no resource " + WideToUtf8(ref->resourceType) + " " +
                    std::to_string(ref->resourceId);
            return std::nullopt;
        }
        bytes.emplace(resource);
    } else {
        const SkinArchive* archive = Archive(error);
        if (archive == nullptr) {
            return std::nullopt;
        }
        bytes = archive->Read(ref->file, error);
        if (!bytes) {
            return std::nullopt;
        }
    }
    const std::string key = WideToUtf8(imageRef);
    // Each ref is decoded only once per archive; later calls still read the bytes but skip the PNG
    // check.
    if (decodedImages_.count(key) == 0) {
        if (!DecodesAsPng(*bytes)) {
            error = "the image " + key + " is not a PNG";
            return std::nullopt;
        }
        decodedImages_.insert(key);
    }
    return bytes;
}

void SkinUi::AssertUiThread(const char* what, std::u16string_view name) const {
#ifndef NDEBUG
    if (!IsUiThread()) {
        std::fprintf(stderr, "skin: %s \"%s\" used off the user-interface thread\n", what,
                     WideToUtf8(name).c_str());
        std::abort();
    }
#else
    (void)what;
    (void)name;
#endif
}

void SkinUi::Run() {
    AssertUiThread("the main loop");
    g_main_loop_run(mainLoop_);
}

void SkinUi::Quit() {
    g_main_loop_quit(mainLoop_);
}

void SkinUi::Enqueue(std::shared_ptr<Task> task) {
    std::lock_guard<std::mutex> guard(tasksLock_);
    if (ending_) {
        std::lock_guard<std::mutex> taskGuard(task->lock);
        task->done = true;
        task->finished.notify_all();
        return;
    }
    tasks_.push_back(std::move(task));
    // Wakes the task source; the ready time is set under tasksLock_, which also guards
    // DispatchTask's reset, so a wake-up cannot be lost between the two.
    g_source_set_ready_time(taskSource_, 0);
}

gboolean SkinUi::DispatchTask(gpointer self) {
    auto* ui = static_cast<SkinUi*>(self);
    std::shared_ptr<Task> task;
    {
        std::lock_guard<std::mutex> guard(ui->tasksLock_);
        if (!ui->tasks_.empty()) {
            task = std::move(ui->tasks_.front());
            ui->tasks_.pop_front();
        }
        // Stays ready while tasks remain: with three queued, three dispatches run them one by one.
        g_source_set_ready_time(ui->taskSource_, ui->tasks_.empty() ? -1 : 0);
    }
    if (task) {
        // Runs outside tasksLock_, so the work may enqueue more tasks or run a modal loop.
        task->work();
        std::lock_guard<std::mutex> guard(task->lock);
        task->ran = true;
        task->done = true;
        task->finished.notify_all();
    }
    return G_SOURCE_CONTINUE;
}

bool SkinUi::RunOnUiThread(std::function<void()> work) {
    // Runs at once on the user-interface thread: waiting there would block the only thread that
    // drains the queue.
    if (IsUiThread()) {
        work();
        return true;
    }
    auto task = std::make_shared<Task>();
    task->work = std::move(work);
    Enqueue(task);
    std::unique_lock<std::mutex> lock(task->lock);
    // The predicate covers a notify that came before the wait began.
    task->finished.wait(lock, [&] { return task->done; });
    return task->ran;
}

struct SkinUi::Delayed {
    SkinUi* ui = nullptr;
    GSource* source = nullptr;
    std::function<void()> work;
    // Destroying the source detaches its timeout, so freeing a Delayed cancels the work.
    ~Delayed() {
        g_source_destroy(source);
        g_source_unref(source);
    }
};

void SkinUi::PostToUiThreadAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    AssertUiThread("delayed work");
    auto delayed = std::make_unique<Delayed>();
    delayed->ui = this;
    delayed->work = std::move(work);
    // Negative delays are clamped to 0.
    delayed->source = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, delay.count())));
    g_source_set_callback(delayed->source, &SkinUi::RunDelayed, delayed.get(), nullptr);
    g_source_attach(delayed->source, context_);
    delayed_.push_back(std::move(delayed));
}

gboolean SkinUi::RunDelayed(gpointer pointer) {
    auto* delayed = static_cast<Delayed*>(pointer);
    SkinUi* ui = delayed->ui;
    const auto found = std::find_if(ui->delayed_.begin(), ui->delayed_.end(),
                                    [delayed](const auto& each) { return each.get() == delayed; });
    // Ignores a source whose entry is no longer held in delayed_.
    if (found == ui->delayed_.end()) {
        return G_SOURCE_REMOVE;
    }
    // Taken out first: the work may post more delayed work, or end the framework's windows.
    std::unique_ptr<Delayed> owned = std::move(*found);
    ui->delayed_.erase(found);
    // The work is moved out before the entry is freed, so the closure outlives its Delayed.
    std::function<void()> work = std::move(owned->work);
    owned.reset();
    work();
    return G_SOURCE_REMOVE;
}

void SkinUi::PostToUiThread(std::function<void()> work) {
    auto task = std::make_shared<Task>();
    task->work = std::move(work);
    Enqueue(std::move(task));
}

bool SkinUi::PostToWindow(std::uint32_t handle, std::uint32_t message, std::uint64_t wParam,
                          std::int64_t lParam) {
    // Checked now so the caller learns about an unknown handle, and again at delivery.
    if (WindowByHandle(handle) == nullptr) {
        return false;
    }
    PostToUiThread([this, handle, message, wParam, lParam] {
        // The window may have gone while the message waited.
        if (SkinWindow* window = WindowByHandle(handle)) {
            window->DeliverMessage(WindowMessage{message, wParam, lParam, {}});
        }
    });
    return true;
}

std::vector<SkinWindow*> SkinUi::Windows() const {
    std::lock_guard<std::mutex> guard(windowsLock_);
    return windows_;
}

SkinWindow* SkinUi::WindowByHandle(std::uint32_t handle) const {
    // Handle 0 is never a live window's handle.
    if (handle == 0) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(windowsLock_);
    const auto found = std::find_if(windows_.begin(), windows_.end(), [handle](const SkinWindow* window) {
        return window->Handle() == handle;
    });
    return found == windows_.end() ? nullptr : *found;
}

void SkinUi::AddWindow(SkinWindow& window) {
    std::lock_guard<std::mutex> guard(windowsLock_);
    windows_.push_back(&window);
}

void SkinUi::RemoveWindow(SkinWindow& window) {
    std::lock_guard<std::mutex> guard(windowsLock_);
    windows_.erase(std::remove(windows_.begin(), windows_.end(), &window), windows_.end());
}
