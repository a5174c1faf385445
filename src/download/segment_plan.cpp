/*
 * Implements the segment rules as stateless functions over plain vectors: the split, the check on
 * read-back records, piece sizing for the in-order hand-out, attaching the unhanded tail, the
 * filled front and the steal plan. Each call gets the current records or connection views as
 * arguments.
 */
#include "download/segment_plan.h"

#include <algorithm>
#include <cstdint>

std::vector<SegmentRecord> SplitSegments(std::int64_t size, int count) {
    if (size <= 0 || count < 1) {
        // One open-ended segment from 0 fetches the whole file.
        return {SegmentRecord{0, -1, 0}};
    }
    std::vector<SegmentRecord> segments(static_cast<std::size_t>(count));
    // Size 10 with count 3 gives each 3, and the first 3 + 1: [0,4), [4,7), [7,10).
    const std::int64_t each = size / count;
    std::int64_t start = 0;
    for (int i = 0; i < count; ++i) {
        auto& segment = segments[static_cast<std::size_t>(i)];
        segment.start = start;
        segment.length = i == 0 ? each + size % count : each;
        segment.downloaded = 0;
        start += segment.length;
    }
    return segments;
}

bool SegmentsFitFile(const std::vector<SegmentRecord>& segments, std::int64_t size) {
    if (segments.empty() || size <= 0) {
        return false;
    }
    std::vector<SegmentRecord> sorted;
    for (const auto& segment : segments) {
        // Tests length against size - start rather than start + length against size, so large
        // values cannot overflow.
        if (segment.start < 0 || segment.length < 0 || segment.downloaded < 0 ||
            segment.downloaded > segment.length || segment.start > size ||
            segment.length > size - segment.start) {
            return false;
        }
        // Zero-length segments stay out of the overlap check and may sit anywhere inside the file.
        if (segment.length > 0) {
            sorted.push_back(segment);
        }
    }
    // The lone-segment rule counts all segments, zero-length ones included.
    if (segments.size() == 1 && segments[0].start != 0) {
        return false;
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const SegmentRecord& a, const SegmentRecord& b) { return a.start < b.start; });
    // After sorting by start, only neighbours need comparing. [0,5) and [4,8) overlap because 0 +
    // 5 > 4, while touching [0,4) and [4,8) pass.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i - 1].start + sorted[i - 1].length > sorted[i].start) {
            return false;
        }
    }
    return true;
}

bool HasWork(const std::vector<SegmentRecord>& segments) {
    return std::any_of(segments.begin(), segments.end(), [](const SegmentRecord& s) { return s.length > 0; });
}

std::int64_t InOrderPieceSize(std::int64_t size, int count) {
    constexpr std::int64_t kMinPiece = 1 << 20;
    constexpr std::int64_t kMaxPiece = 32 << 20;
    // About eight pieces a connection: the hash then trails the download by one round of pieces.
    constexpr std::int64_t kPiecesPerConnection = 8;
    // 100 MiB over 4 connections: 100 MiB is at least 8 MiB, and 100 MiB / 32 is 3.125 MiB, inside
    // [1, 32] MiB.
    if (count < 2 || size < 2 * count * kMinPiece) {
        return 0;
    }
    return std::clamp(size / (count * kPiecesPerConnection), kMinPiece, kMaxPiece);
}

std::int64_t TimedPieceSize(std::int64_t base, std::int64_t lastLength, std::int64_t lastMilliseconds) {
    constexpr std::int64_t kPieceMilliseconds = 2'000;
    constexpr std::int64_t kMaxTimedPiece = 64 << 20;
    if (lastLength <= 0 || lastMilliseconds <= 0) {
        return base;
    }
    // A 4 MiB piece in 1000 ms gives 8 MiB, which is above a base of 3 MiB, so 8 MiB is used.
    const std::int64_t timed = lastLength * kPieceMilliseconds / lastMilliseconds;
    return std::max(base, std::min(timed, kMaxTimedPiece));
}

std::int64_t NextPieceLength(std::int64_t remaining, std::int64_t pieceSize, int count) {
    constexpr std::int64_t kMinPiece = 512 << 10;
    // The lower bound takes the smaller of 512 KiB and pieceSize so clamp's bounds stay ordered.
    // With 10 MiB left, an 8 MiB piece and 4 connections, even is 1.25 MiB; with 100 MiB left it
    // is capped at 8 MiB.
    const std::int64_t even = remaining / (2 * std::max(count, 1));
    return std::min(remaining, std::clamp(even, std::min(kMinPiece, pieceSize), pieceSize));
}

bool AttachUnassignedTail(std::vector<SegmentRecord>& segments, std::int64_t unassignedFrom,
                          std::int64_t size) {
    if (unassignedFrom >= size) {
        return true;
    }
    for (auto& segment : segments) {
        // Open-ended segments are skipped. A segment [0, 4 MiB) with the tail from 4 MiB of a 10
        // MiB file grows to length 10 MiB.
        if (segment.length >= 0 && segment.start + segment.length == unassignedFrom) {
            segment.length += size - unassignedFrom;
            return true;
        }
    }
    return false;
}

std::int64_t FilledFront(const std::vector<SegmentRecord>& segments, std::int64_t size) {
    std::int64_t front = size >= 0 ? size : INT64_MAX;
    for (const auto& segment : segments) {
        // An open-ended segment lacks everything after its downloaded bytes. Complete segments
        // leave the front alone. [0,4) with 4 downloaded and [4,8) with 1 give 5.
        if (segment.length < 0) {
            front = std::min(front, segment.start + segment.downloaded);
        } else if (segment.downloaded < segment.length) {
            front = std::min(front, segment.start + std::max<std::int64_t>(0, segment.downloaded));
        }
    }
    return front;
}

StealPlan PlanSteal(const std::vector<ConnectionView>& connections, int idle, std::int64_t minBytes,
                    std::int64_t minMilliseconds) {
    StealPlan plan;
    int donor = -1;
    // First choice is a stopped connection other than idle with work left; it gives all of it.
    for (int i = 0; i < static_cast<int>(connections.size()); ++i) {
        const auto& view = connections[static_cast<std::size_t>(i)];
        if (i != idle && !view.running && !view.rangeDone && view.remaining > 0) {
            donor = i;
            break;
        }
    }
    if (donor < 0) {
        // Otherwise the connection with the most remaining, running or not; ties go to the lowest
        // index. If that is idle itself, no plan comes out.
        std::int64_t most = 0;
        for (int i = 0; i < static_cast<int>(connections.size()); ++i) {
            const auto& view = connections[static_cast<std::size_t>(i)];
            if (view.remaining > most) {
                most = view.remaining;
                donor = i;
            }
        }
    }
    if (donor < 0 || donor == idle) {
        return plan;
    }
    const auto& view = connections[static_cast<std::size_t>(donor)];
    // The minimums apply only to running donors. A stopped one gives even a small remainder.
    if (view.running && view.remaining < minBytes) {
        return plan;
    }
    if (view.running && view.bytesPerSecond < 0) {
        return plan;
    }
    // A stalled donor (rate 0) skips the time test. 8 MB left at 2 MB/s takes 4000 ms, so with
    // minMilliseconds 5000 it keeps its range.
    if (view.running && view.bytesPerSecond > 0 &&
        view.remaining * 1000 / view.bytesPerSecond < minMilliseconds) {
        return plan;
    }
    plan.donor = donor;
    // A running donor with 1 byte left halves to 0, which gives no plan.
    plan.amount = view.running ? view.remaining / 2 : view.remaining;
    if (plan.amount <= 0) {
        plan.donor = -1;
        plan.amount = 0;
        return plan;
    }
    // Taken from the end: start 0, willDownload 100 and a running remaining of 40 give amount 20
    // and a new range from 80.
    plan.start = view.start + view.willDownload - plan.amount;
    return plan;
}
