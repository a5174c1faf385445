/*
 * Pairs each connection of an attempt with the segment it fetches and moves work between them on
 * the main thread: Install builds the slots, StartAll starts them, CollectEnded notes a finished
 * thread, and TakeNextPiece or StealWork give an idle slot a new range and restart it. Segment,
 * started flag and unassignedFrom_ change only under lock_, so TakeSnapshot and Remaining on other
 * threads see each range in one slot only; running and rangeDone are read and written without it.
 */
#include "download/slot_table.h"

#include <algorithm>

#include "foundation/log.h"

SlotTable::~SlotTable() {
    Release();
}

void SlotTable::Install(std::vector<std::unique_ptr<IRangeConnection>> connections,
                        std::vector<SegmentRecord> segments, std::int64_t unassignedFrom,
                        std::int64_t pieceSize) {
    // Slots pair connections and segments by index; with 4 connections and 3 segments there are 3
    // slots, and the fourth connection is freed on return.
    std::vector<Slot> slots(std::min(connections.size(), segments.size()));
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slots[i].connection = std::move(connections[i]);
        slots[i].segment = segments[i];
    }
    const std::lock_guard<std::mutex> guard(lock_);
    slots_ = std::move(slots);
    unassignedFrom_ = unassignedFrom;
    pieceSize_ = pieceSize;
    takeovers_ = 0;
}

bool SlotTable::StartAll(std::int64_t nowMs) {
    for (int i = 0; i < Count(); ++i) {
        Slot& slot = At(i);
        if (!StartSlot(slot, nowMs)) {
            LogError("assign download task, call download failed! index=[%d]", i);
            StopAll();
            return false;
        }
        // A zero-length segment counts as done and never runs; any other length, -1 included,
        // runs.
        slot.running = slot.segment.length != 0;
        slot.rangeDone = slot.segment.length == 0;
    }
    return true;
}

void SlotTable::StopAll() {
    for (Slot& slot : slots_) {
        // Every connection is asked to stop before any is joined, so they wind down together
        // rather than one after another.
        slot.connection->Stop();
    }
    for (Slot& slot : slots_) {
        slot.connection->Join();
        slot.running = false;
        // A range done before stays done only if the connection also reports success.
        slot.rangeDone = slot.connection->Result() && slot.rangeDone;
    }
}

void SlotTable::Release() {
    if (slots_.empty()) {
        return;
    }
    StopAll();
    // gone is declared before the guard, so the connections are destroyed after the lock is
    // released.
    std::vector<Slot> gone;
    const std::lock_guard<std::mutex> guard(lock_);
    gone.swap(slots_);
}

void SlotTable::CollectEnded(int index) {
    Slot& slot = At(index);
    slot.connection->Join();
    slot.running = false;
    slot.rangeDone = slot.connection->Result();
}

bool SlotTable::RangesRefused(int index) const {
    return At(index).connection->RangesRefused();
}

bool SlotTable::Idle(int index) const {
    const Slot& slot = At(index);
    return slot.rangeDone && !slot.running;
}

bool SlotTable::AnyRunning() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.running; });
}

bool SlotTable::AllRangesDone() const {
    return std::all_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.rangeDone; });
}

std::int64_t SlotTable::FirstDownloaded() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return slots_.empty() ? 0 : slots_.front().connection->Downloaded();
}

bool SlotTable::TakeNextPiece(int index, std::int64_t size, std::int64_t nowMs) {
    Slot& idle = At(index);
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (pieceSize_ <= 0 || unassignedFrom_ >= size) {
            return false;
        }
        const std::int64_t start = unassignedFrom_;
        // TimedPieceSize gets the slot's last segment length and how long it ran; NextPieceLength
        // gets the bytes left, that size and the slot count.
        const std::int64_t piece = TimedPieceSize(pieceSize_, idle.segment.length, nowMs - idle.startedAtMs);
        const std::int64_t length = NextPieceLength(size - start, piece, Count());
        // The piece leaves the unassigned part and becomes the slot's segment in one step, and the slot's
        // counts stop counting until its connection has started on it.
        idle.segment = SegmentRecord{start, length, 0};
        idle.started = false;
        unassignedFrom_ = start + length;
    }
    // Restarted outside the lock, since StartSlot takes lock_ itself.
    RestartIdle(idle, index, nowMs);
    return true;
}

bool SlotTable::StealWork(int index, std::int64_t nowMs, std::int64_t stealHorizonMs) {
    // With one slot there is no donor, and a slot of unknown length (-1) takes nothing.
    if (slots_.size() <= 1 || At(index).segment.length == -1) {
        return false;
    }
    std::vector<ConnectionView> views;
    views.reserve(slots_.size());
    for (const Slot& slot : slots_) {
        ConnectionView view;
        view.running = slot.running;
        view.rangeDone = slot.rangeDone;
        view.start = slot.segment.start;
        view.willDownload = slot.segment.length;
        view.remaining = RemainingOf(slot, true);
        if (slot.running) {
            const std::int64_t elapsed = nowMs - slot.startedAtMs;
            const std::int64_t fetched = slot.connection->Downloaded() - slot.segment.downloaded;
            // -1 marks a rate not judged yet. Example: 150 ms gives -1; 3000 ms with nothing
            // fetched and a 5000 ms horizon gives -1, but at 6000 ms gives 0; 600000 bytes in 1500
            // ms give 400000 bytes per second.
            if (elapsed < kRateWindowMs || (fetched <= 0 && elapsed < stealHorizonMs)) {
                view.bytesPerSecond = -1;
            } else {
                view.bytesPerSecond = std::max<std::int64_t>(0, fetched) * 1000 / elapsed;
            }
        }
        views.push_back(view);
    }
    const StealPlan plan = PlanSteal(views, index, kMinStealBytes, stealHorizonMs);
    if (plan.donor < 0) {
        return false;
    }
    Slot& donor = At(plan.donor);
    // A donor no longer running gives up a failed range; at most Count() such takeovers per
    // attempt, so with 3 slots the fourth is refused.
    const bool takeover = !donor.running;
    if (takeover && takeovers_ >= Count()) {
        return false;
    }
    takeovers_ += takeover ? 1 : 0;
    Slot& idle = At(index);
    const std::int64_t shrunk = donor.segment.length - plan.amount;
    {
        // The range moves in one step as the records see it: a snapshot never finds it in both segments.
        const std::lock_guard<std::mutex> guard(lock_);
        donor.segment.length = shrunk;
        idle.segment = SegmentRecord{plan.start, plan.amount, 0};
        idle.started = false;
    }
    donor.connection->SetWillDownload(shrunk);
    if (!donor.running) {
        // A stopped donor will not fetch the rest of its shortened range itself, so nothing is
        // left for it.
        donor.rangeDone = true;
    }
    RestartIdle(idle, index, nowMs);
    return true;
}

bool SlotTable::StartSlot(Slot& slot, std::int64_t nowMs) {
    slot.startedAtMs = nowMs;
    if (!slot.connection->Start(slot.segment.start, slot.segment.length, slot.segment.downloaded)) {
        return false;
    }
    // Only now do the connection's counts belong to this segment (Start reset them, and it may have
    // waited for the observer on the way): until then a snapshot reads the segment itself.
    const std::lock_guard<std::mutex> guard(lock_);
    slot.started = true;
    return true;
}

void SlotTable::RestartIdle(Slot& idle, int index, std::int64_t nowMs) {
    if (StartSlot(idle, nowMs)) {
        idle.running = true;
    } else {
        LogError("assign download task, call download failed! index=[%d]", index);
    }
    // Set even when the start failed: the slot stays neither running nor done, so AllRangesDone
    // stays false and StealWork can hand its range to another slot as a takeover.
    idle.rangeDone = false;
}

std::int64_t SlotTable::RemainingOf(const Slot& slot, bool withBuffered) {
    if (!slot.started) {
        // Before its start the segment's own counts stand; a length of -1 gives 0 here.
        return std::max<std::int64_t>(0, slot.segment.length - slot.segment.downloaded);
    }
    const IRangeConnection& connection = *slot.connection;
    std::int64_t left = connection.WillDownload() - connection.Downloaded();
    if (withBuffered) {
        left -= connection.Buffered();
    }
    return std::max<std::int64_t>(0, left);
}

std::optional<std::int64_t> SlotTable::Remaining(std::int64_t size, bool withBuffered) const {
    const std::lock_guard<std::mutex> guard(lock_);
    if (slots_.empty()) {
        return std::nullopt;
    }
    // The tail not handed out yet; kNothingUnassigned makes it 0. Example: size 1000 with 600 as
    // the start adds 400 to the slots' rests.
    std::int64_t remaining = std::max<std::int64_t>(0, size - unassignedFrom_);
    for (const Slot& slot : slots_) {
        remaining += RemainingOf(slot, withBuffered);
    }
    return remaining;
}

// Only the main thread changes the segments, so this is consistent with the split; the counts are read
// before the data is flushed.
SlotTable::Snapshot SlotTable::TakeSnapshot() const {
    Snapshot snapshot;
    const std::lock_guard<std::mutex> guard(lock_);
    snapshot.unassignedFrom = unassignedFrom_;
    snapshot.segments.reserve(slots_.size());
    for (const Slot& slot : slots_) {
        SegmentRecord record = slot.segment;
        if (slot.started) {
            record.downloaded = slot.connection->Downloaded();
        }
        // Downloaded is clamped into 0..length; a segment of unknown length (-1) is left as read.
        if (record.length >= 0) {
            record.downloaded = std::clamp<std::int64_t>(record.downloaded, 0, record.length);
        }
        snapshot.segments.push_back(record);
    }
    return snapshot;
}
