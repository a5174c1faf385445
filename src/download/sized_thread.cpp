/*
 * Starts a pthread with a chosen stack size and gives it a heap copy of the body, which the new
 * thread owns and deletes once the body returns. Start, Join and IsCurrent share the started_
 * flag: Join clears it, so one object can run several threads in turn, and the destructor joins.
 */
#include "download/sized_thread.h"

#include <memory>
#include <new>

#include "foundation/threads.h"

namespace {

void* RunBody(void* argument) {
    const ThreadLifetime lifetime;
    // Takes over the function that Start released, deleting it when the body returns.
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return nullptr;
}

}  // namespace

SizedThread::~SizedThread() {
    Join();
}

bool SizedThread::Start(std::size_t stackBytes, std::function<void()> body) {
    if (started_) {
        return false;
    }
    std::unique_ptr<std::function<void()>> owned(new (std::nothrow) std::function<void()>(std::move(body)));
    if (!owned) {
        return false;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    const bool sized = pthread_attr_setstacksize(&attributes, stackBytes) == 0;
    const bool created = sized && pthread_create(&thread_, &attributes, &RunBody, owned.get()) == 0;
    pthread_attr_destroy(&attributes);
    if (!created) {
        return false;
    }
    owned.release();  // the thread owns it now
    started_ = true;
    return true;
}

void SizedThread::Join() {
    if (!started_) {
        return;
    }
    pthread_join(thread_, nullptr);
    started_ = false;
}

bool SizedThread::IsCurrent() const {
    return started_ && pthread_equal(thread_, pthread_self()) != 0;
}
