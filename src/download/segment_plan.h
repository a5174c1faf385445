// How a package is cut into segments, whether a set of segments read back from a resume file can be
// trusted, and which connection gives work to one that has finished. Pure functions, so that the rules
// can be checked without a connection.
#pragma once

#include <cstdint>
#include <vector>

// One segment of the package: [start, start + length) of the file, of which the first downloaded bytes
// are written. A length of -1 stands for "up to the end of a file of unknown size". Bytes of the file
// that no segment still has to fetch are in place.
struct SegmentRecord {
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::int64_t downloaded = 0;

    bool operator==(const SegmentRecord&) const = default;
};

// count segments over a file of size bytes, one after another from 0: each gets size / count bytes and
// the first also the remainder. Without a positive size, one segment from 0 of length -1.
std::vector<SegmentRecord> SplitSegments(std::int64_t size, int count);

// In-order hand-out: while the package's MD5 is computed as it arrives, the connections take the file in
// pieces of this size from its front, so that the complete front (what the hash can take) follows the
// download closely instead of waiting for the first connection's whole share. 0 when the file is too small
// for pieces to pay (each piece is a request of its own).
std::int64_t InOrderPieceSize(std::int64_t size, int count);

// The piece size for a connection that fetched its last piece of lastLength bytes in lastMilliseconds: at
// least base, and long enough to last about two seconds at that rate (at most 64 MiB). Every piece is a
// connection and a request of its own; on a real network each costs round trips and a slow start, which
// only a piece of some duration pays for.
std::int64_t TimedPieceSize(std::int64_t base, std::int64_t lastLength, std::int64_t lastMilliseconds);

// The length of the next piece when remaining bytes are not handed out yet: the full piece while much is
// left, then shorter ones, so that the connections run out of work at about the same time instead of
// waiting for one that took a full piece last.
std::int64_t NextPieceLength(std::int64_t remaining, std::int64_t pieceSize, int count);

// The records of a download in pieces: the part of the file not handed out yet, [unassignedFrom, size),
// is added to the segment that ends where it begins, so that the records still name every byte that is
// missing. False when no segment ends there: such records must not be written, they would call the tail
// complete.
bool AttachUnassignedTail(std::vector<SegmentRecord>& segments, std::int64_t unassignedFrom,
                          std::int64_t size);

// True when the segments can be resumed into a file of size bytes: each lies inside the file with a
// downloaded count within its length, no two overlap, and a lone segment starts at 0 (one connection
// fetches the file from its beginning). Anything else would write at a wrong place.
bool SegmentsFitFile(const std::vector<SegmentRecord>& segments, std::int64_t size);

// True when at least one segment has a positive length (there is something to resume).
bool HasWork(const std::vector<SegmentRecord>& segments);

// The first byte of the file that is not yet in place: below it, every byte is written. size when
// nothing is missing (the largest value when the size is unknown).
std::int64_t FilledFront(const std::vector<SegmentRecord>& segments, std::int64_t size);

// What the owner knows of one connection when another one has finished its range.
struct ConnectionView {
    bool running = false;    // its thread still runs
    bool rangeDone = false;  // it ended with its range complete
    std::int64_t start = 0;
    std::int64_t willDownload = 0;
    std::int64_t remaining = 0;       // will-download - downloaded - buffered, not below 0
    std::int64_t bytesPerSecond = 0;  // its rate so far; 0 when stalled, -1 while too early to tell
};

// Which connection gives work to the finished connection idle, and how much: a connection that ended
// without finishing gives all it has left, else the one with most left gives half of it, provided that is
// at least minBytes and it would still need more than minMilliseconds at its rate. A connection that ends
// sooner keeps its range: the server has already sent much of the rest towards it, and a new request
// would fetch those bytes twice; one that has only just started is not judged yet. amount is taken from the
// end of the donor's range.
struct StealPlan {
    int donor = -1;  // -1: no steal
    std::int64_t amount = 0;
    std::int64_t start = 0;  // of the new range of idle
};
StealPlan PlanSteal(const std::vector<ConnectionView>& connections, int idle, std::int64_t minBytes,
                    std::int64_t minMilliseconds = 0);
