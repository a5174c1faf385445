#include "download/front_hash_worker.h"

#include "download/front_hasher.h"

namespace {

// The most the thread hashes between two looks at the stop request and the front.
constexpr std::int64_t kHashSlice = 8 << 20;

}  // namespace

FrontHashWorker::~FrontHashWorker() {
    Stop();
}

bool FrontHashWorker::Start(FrontHasher& hasher, std::function<std::int64_t()> front) {
    if (thread_.Joinable()) {
        return false;
    }
    hasher_ = &hasher;
    front_ = std::move(front);
    {
        const std::lock_guard<std::mutex> guard(lock_);
        woken_ = false;
        stop_ = false;
        finalFront_ = -1;
    }
    return thread_.Start(kThreadStack, [this] { Run(); });
}

void FrontHashWorker::Wake() {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        woken_ = true;
    }
    wake_.notify_one();
}

void FrontHashWorker::FinishAt(std::int64_t end) {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        finalFront_ = end;
    }
    wake_.notify_one();
}

void FrontHashWorker::WaitForEnd() {
    thread_.Join();
}

void FrontHashWorker::Stop() {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.Join();
}

void FrontHashWorker::Run() {
    for (;;) {
        std::int64_t finalFront = -1;
        {
            const std::lock_guard<std::mutex> guard(lock_);
            if (stop_) {
                return;
            }
            finalFront = finalFront_;
            woken_ = false;
        }
        const std::int64_t front = finalFront >= 0 ? finalFront : front_();
        if (hasher_->Hashed() < front) {
            if (!hasher_->Advance(front, kHashSlice)) {
                return;
            }
            continue;
        }
        if (finalFront >= 0) {
            return;
        }
        std::unique_lock<std::mutex> guard(lock_);
        wake_.wait_for(guard, kFrontPoll, [this] { return woken_ || stop_ || finalFront_ >= 0; });
    }
}
