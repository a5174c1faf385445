// The connections of one download attempt and the segments they work on: which part of the package each
// one fetches, the part of the file not handed out yet, and the moves of work between them (the next
// piece to a connection that finished, the rest of a slow or failed one to an idle one).
//
// Only the task's main thread changes the table; it may read its own segments without the lock. Other
// threads (the record keeper, the hash worker, progress readers) only take snapshots and totals, which
// hold the lock, so that a segment is never paired with the counts of another range and a range that
// moves between two connections is never seen in both.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "download/range_connection.h"
#include "download/segment_plan.h"

class SlotTable {
  public:
    // A running connection keeps the rest of its range when less than this is left.
    static constexpr std::int64_t kMinStealBytes = 102'400;
    // A connection's rate is judged only after it has run this long.
    static constexpr std::int64_t kRateWindowMs = 200;
    static constexpr std::int64_t kNothingUnassigned = std::numeric_limits<std::int64_t>::max();

    // The segments as the records would hold them now, and where the part of the file not handed out yet
    // begins (kNothingUnassigned when all of it is).
    struct Snapshot {
        std::vector<SegmentRecord> segments;
        std::int64_t unassignedFrom = kNothingUnassigned;
    };

    SlotTable() = default;
    ~SlotTable();
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    // Main thread. Takes an attempt's connections, one per segment, none of them started. From
    // unassignedFrom on, the file is handed out in pieces of pieceSize (0: not in pieces). The
    // connections of the previous attempt must have been released.
    void Install(std::vector<std::unique_ptr<IRangeConnection>> connections,
                 std::vector<SegmentRecord> segments, std::int64_t unassignedFrom, std::int64_t pieceSize);
    // Starts every connection on its segment. When one cannot be started, those already running are
    // stopped again and the answer is false.
    bool StartAll(std::int64_t nowMs);
    // Stops every connection and waits for it; a range counts as done only when its connection says so.
    void StopAll();
    // Stops and frees the connections. The table is empty afterwards.
    void Release();

    int Count() const { return static_cast<int>(slots_.size()); }
    bool Empty() const { return slots_.empty(); }
    // A connection's thread has ended: collects it and notes whether its range is complete. Whether the
    // server refused the range is the connection's answer.
    void CollectEnded(int index);
    bool RangesRefused(int index) const;
    // Its range is complete and it has no other work.
    bool Idle(int index) const;
    bool AnyRunning() const;
    bool AllRangesDone() const;
    // The first connection's written bytes: what a download of unknown size received.
    std::int64_t FirstDownloaded() const;

    // Hands the next piece of the unassigned part of a file of size bytes to the idle connection and
    // starts it; false when nothing is left to hand out.
    bool TakeNextPiece(int index, std::int64_t size, std::int64_t nowMs);
    // Gives the idle connection part of another one's range (PlanSteal decides which and how much) and
    // starts it; false when no connection has work to give. A range whose connection failed moves at most
    // once per connection and attempt, so that a range that fails everywhere ends the attempt.
    bool StealWork(int index, std::int64_t nowMs, std::int64_t stealHorizonMs);

    // Any thread.
    Snapshot TakeSnapshot() const;
    // Bytes of a file of size bytes that no connection has fetched yet (counting buffered bytes as
    // fetched when asked); nothing while the table is empty.
    std::optional<std::int64_t> Remaining(std::int64_t size, bool withBuffered) const;

  private:
    struct Slot {
        std::unique_ptr<IRangeConnection> connection;
        SegmentRecord segment;
        // The connection's counts belong to the segment (its Start for it has returned). Changed with
        // the segment under lock_.
        bool started = false;
        std::int64_t startedAtMs = 0;  // when its current range started, for its rate
        bool running = false;          // its thread runs and its end has not been collected yet
        bool rangeDone = false;        // nothing of its segment is left to fetch by it
    };

    static std::int64_t RemainingOf(const Slot& slot, bool withBuffered);
    bool StartSlot(Slot& slot, std::int64_t nowMs);
    // Starts an idle slot on the range it was just given; when that fails the range stays recorded as
    // missing in the slot, for a working connection to take over.
    void RestartIdle(Slot& idle, int index, std::int64_t nowMs);
    Slot& At(int index) { return slots_[static_cast<std::size_t>(index)]; }
    const Slot& At(int index) const { return slots_[static_cast<std::size_t>(index)]; }

    mutable std::mutex lock_;
    std::vector<Slot> slots_;
    std::int64_t unassignedFrom_ = kNothingUnassigned;
    std::int64_t pieceSize_ = 0;
    int takeovers_ = 0;  // ranges of failed connections handed on in this attempt
};
