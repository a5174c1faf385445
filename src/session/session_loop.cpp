#include "session/session_loop.h"

#include "foundation/log.h"

// What the loop shares with the threads that post to it; outlives the loop while a post is under way.
struct SessionLoop::Shared {
    std::mutex lock;
    std::deque<std::function<void()>> queued;
    bool wakeUpPending = false;
    bool ended = false;
    GMainContext* context = nullptr;
    std::function<void(const WindowMessage&)> onMessage;  // the loop's thread only
};

SessionLoop::SessionLoop()
    : context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      shared_(std::make_shared<Shared>()) {
    shared_->context = context_;
    g_main_context_push_thread_default(context_);
}

SessionLoop::~SessionLoop() {
    // The channel's thread posts to the queue: it ends first.
    channel_.reset();
    {
        std::lock_guard guard(shared_->lock);
        shared_->ended = true;
        shared_->queued.clear();
    }
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
    // Sources still attached (a pending wake-up, delayed work) go with the context.
    g_main_context_unref(context_);
}

void SessionLoop::Run() {
    g_main_loop_run(loop_);
}

void SessionLoop::Quit() {
    g_main_loop_quit(loop_);
}

void SessionLoop::Post(std::function<void()> work) {
    std::lock_guard guard(shared_->lock);
    if (shared_->ended) {
        return;
    }
    shared_->queued.push_back(std::move(work));
    if (!shared_->wakeUpPending) {
        shared_->wakeUpPending = true;
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        // The source holds the shared state: a wake-up still pending when the loop ends finds it ended.
        g_source_set_callback(source, &SessionLoop::RunQueued, new std::shared_ptr<Shared>(shared_),
                              [](gpointer shared) { delete static_cast<std::shared_ptr<Shared>*>(shared); });
        g_source_attach(source, shared_->context);
        g_source_unref(source);
    }
}

gboolean SessionLoop::RunQueued(gpointer pointer) {
    const std::shared_ptr<Shared>& shared = *static_cast<std::shared_ptr<Shared>*>(pointer);
    // One piece at a time, the lock free while it runs: the work may post more, or quit the loop.
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard guard(shared->lock);
            if (shared->ended || shared->queued.empty()) {
                shared->wakeUpPending = false;
                return G_SOURCE_REMOVE;
            }
            work = std::move(shared->queued.front());
            shared->queued.pop_front();
        }
        work();
    }
}

void SessionLoop::PostAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    struct Delayed {
        std::weak_ptr<Shared> shared;
        std::function<void()> work;
    };
    GSource* source = g_timeout_source_new(static_cast<guint>(delay.count() < 0 ? 0 : delay.count()));
    g_source_set_callback(
        source,
        [](gpointer pointer) -> gboolean {
            auto* delayed = static_cast<Delayed*>(pointer);
            const std::shared_ptr<Shared> shared = delayed->shared.lock();
            bool ended = shared == nullptr;
            if (!ended) {
                std::lock_guard guard(shared->lock);
                ended = shared->ended;
            }
            if (!ended && delayed->work) {
                std::function<void()> due = std::move(delayed->work);
                due();
            }
            return G_SOURCE_REMOVE;
        },
        new Delayed{shared_, std::move(work)},
        [](gpointer pointer) { delete static_cast<Delayed*>(pointer); });
    g_source_attach(source, context_);
    g_source_unref(source);
}

bool SessionLoop::OpenChannel(const std::string& className,
                              std::function<void(const WindowMessage&)> onMessage) {
    shared_->onMessage = std::move(onMessage);
    channel_ = std::make_unique<WindowMessageChannel>(
        [this](const WindowMessage& message) {
            Post([this, message] {
                if (shared_->onMessage) {
                    shared_->onMessage(message);
                }
            });
        },
        className);
    if (!channel_->IsOpen()) {
        LogError("session loop: no message channel for [%s].", className.c_str());
        channel_.reset();
        return false;
    }
    return true;
}

std::uint32_t SessionLoop::Handle() const {
    return channel_ != nullptr ? channel_->Handle() : 0;
}
