// The slot table's bookkeeping: pieces and stolen ranges handed to idle connections must leave records
// that name every byte still missing, exactly once, whatever moment a snapshot is taken at.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "download/slot_table.h"

namespace {

// A connection whose progress the test sets by hand. Start may run a hook before it takes the new
// range's counts, the way a real connection reports to its observer first.
class HandConnection : public IRangeConnection {
  public:
    std::function<void()> beforeStartCounts;
    bool refuseStart = false;
    std::vector<SegmentRecord> starts;  // every range it was started on

    bool Start(std::int64_t start, std::int64_t willDownload, std::int64_t downloaded) override {
        if (refuseStart) {
            return false;
        }
        if (beforeStartCounts) {
            beforeStartCounts();
        }
        starts.push_back(SegmentRecord{start, willDownload, downloaded});
        start_ = start;
        willDownload_ = willDownload;
        downloaded_ = downloaded;
        buffered_ = 0;
        result_ = false;
        return true;
    }
    void Stop() override {}
    void Join() override {}
    bool Result() const override { return result_; }
    bool RangesRefused() const override { return false; }
    std::int64_t WillDownload() const override { return willDownload_; }
    void SetWillDownload(std::int64_t willDownload) override { willDownload_ = willDownload; }
    std::int64_t Downloaded() const override { return downloaded_; }
    std::int64_t Buffered() const override { return buffered_; }

    std::int64_t start_ = 0;
    std::atomic<std::int64_t> willDownload_{0};
    std::atomic<std::int64_t> downloaded_{0};
    std::atomic<std::int64_t> buffered_{0};
    std::atomic<bool> result_{false};
};

class SlotTableTest : public ::testing::Test {
  protected:
    // A table over a file of size bytes, one hand connection per segment.
    void Install(std::int64_t size, std::vector<SegmentRecord> segments, std::int64_t unassignedFrom,
                 std::int64_t pieceSize) {
        size_ = size;
        written_.assign(static_cast<std::size_t>(size), false);
        std::vector<std::unique_ptr<IRangeConnection>> connections;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            auto connection = std::make_unique<HandConnection>();
            hands_.push_back(connection.get());
            connections.push_back(std::move(connection));
        }
        table_.Install(std::move(connections), std::move(segments), unassignedFrom, pieceSize);
    }

    // The connection writes count more bytes of its range (all of the rest when count is -1); a connection
    // that reaches the end of its range ends with success.
    void Write(int index, std::int64_t count = -1) {
        HandConnection& hand = *hands_[static_cast<std::size_t>(index)];
        const std::int64_t left = hand.willDownload_ - hand.downloaded_;
        const std::int64_t n = count < 0 ? left : std::min(count, left);
        for (std::int64_t at = hand.start_ + hand.downloaded_; at < hand.start_ + hand.downloaded_ + n;
             ++at) {
            written_[static_cast<std::size_t>(at)] = true;
        }
        hand.downloaded_ += n;
        hand.result_ = hand.downloaded_ == hand.willDownload_;
    }

    // The records a save would write now: they must be writable, fit the file, and name exactly the bytes
    // that are not written yet.
    void ExpectRecordsNameTheMissingBytes() {
        SlotTable::Snapshot snapshot = table_.TakeSnapshot();
        ASSERT_TRUE(AttachUnassignedTail(snapshot.segments, snapshot.unassignedFrom, size_));
        ASSERT_TRUE(SegmentsFitFile(snapshot.segments, size_));
        std::vector<bool> named(static_cast<std::size_t>(size_), false);
        for (const SegmentRecord& segment : snapshot.segments) {
            for (std::int64_t at = segment.start + segment.downloaded; at < segment.start + segment.length;
                 ++at) {
                named[static_cast<std::size_t>(at)] = true;
            }
        }
        for (std::int64_t at = 0; at < size_; ++at) {
            ASSERT_EQ(named[static_cast<std::size_t>(at)], !written_[static_cast<std::size_t>(at)])
                << "byte " << at
                << (written_[static_cast<std::size_t>(at)] ? " is written but named missing"
                                                           : " is missing but not named");
        }
    }

    HandConnection& Hand(int index) { return *hands_[static_cast<std::size_t>(index)]; }

    SlotTable table_;
    std::vector<HandConnection*> hands_;
    std::int64_t size_ = 0;
    std::vector<bool> written_;
    std::int64_t now_ = 0;
};

TEST_F(SlotTableTest, PiecesFromTheFrontReachEveryByteOnceAndRecordsStayTrueOnTheWay) {
    constexpr std::int64_t kPiece = 1'000;
    Install(20'000, {{0, kPiece, 0}, {kPiece, kPiece, 0}, {2 * kPiece, kPiece, 0}}, 3 * kPiece, kPiece);
    ASSERT_TRUE(table_.StartAll(now_));
    ExpectRecordsNameTheMissingBytes();
    std::vector<bool> handedOut(20'000, false);
    int handOuts = 0;
    bool more = true;
    while (more) {
        more = false;
        for (int i = 0; i < table_.Count(); ++i) {
            Write(i, 300);  // part of a piece, then a save
            ExpectRecordsNameTheMissingBytes();
            Write(i);
            table_.CollectEnded(i);
            now_ += 10'000;  // slow pieces: the next one is the base size
            if (table_.Idle(i) && table_.TakeNextPiece(i, size_, now_)) {
                const SegmentRecord piece = Hand(i).starts.back();
                for (std::int64_t at = piece.start; at < piece.start + piece.length; ++at) {
                    ASSERT_FALSE(handedOut[static_cast<std::size_t>(at)])
                        << "byte " << at << " handed out twice";
                    handedOut[static_cast<std::size_t>(at)] = true;
                }
                ++handOuts;
                more = true;
            }
            ExpectRecordsNameTheMissingBytes();
        }
    }
    EXPECT_EQ(handOuts, 17);
    EXPECT_TRUE(table_.AllRangesDone());
    EXPECT_FALSE(table_.AnyRunning());
    EXPECT_EQ(table_.Remaining(size_, true), 0);
    EXPECT_EQ(std::count(written_.begin(), written_.end(), true), size_);
}

TEST_F(SlotTableTest, ASnapshotDuringAStartReadsTheNewPieceNotTheConnectionsOldCounts) {
    Install(10'000, {{0, 1'000, 0}, {1'000, 1'000, 0}}, 2'000, 1'000);
    ASSERT_TRUE(table_.StartAll(now_));
    Write(0);
    table_.CollectEnded(0);
    // While the connection is on its way into Start it still counts its finished piece as written: a save
    // at that moment must see the new piece as untouched, not as complete.
    SlotTable::Snapshot during;
    Hand(0).beforeStartCounts = [&] { std::thread([&] { during = table_.TakeSnapshot(); }).join(); };
    ASSERT_TRUE(table_.TakeNextPiece(0, size_, now_ + 10'000));
    ASSERT_EQ(during.segments.size(), 2u);
    EXPECT_EQ(during.segments[0], (SegmentRecord{2'000, 1'000, 0}));
    EXPECT_EQ(during.unassignedFrom, 3'000);
    ExpectRecordsNameTheMissingBytes();
}

TEST_F(SlotTableTest, ASlowConnectionGivesTheEndOfItsRangeAndBothSidesAgree) {
    constexpr std::int64_t kHalf = 2 << 20;
    Install(2 * kHalf, {{0, kHalf, 0}, {kHalf, kHalf, 0}}, SlotTable::kNothingUnassigned, 0);
    ASSERT_TRUE(table_.StartAll(now_));
    Write(0);
    Write(1, 100'000);
    table_.CollectEnded(0);
    now_ += 1'000;  // 100 kB/s: the rest would take 20 s
    ASSERT_TRUE(table_.StealWork(0, now_, 5'000));
    const std::int64_t rest = kHalf - 100'000;
    const SegmentRecord taken = Hand(0).starts.back();
    EXPECT_EQ(taken, (SegmentRecord{2 * kHalf - rest / 2, rest / 2, 0}));
    EXPECT_EQ(Hand(1).WillDownload(), kHalf - rest / 2);
    ExpectRecordsNameTheMissingBytes();
    Write(0);
    Write(1);
    table_.CollectEnded(0);
    table_.CollectEnded(1);
    EXPECT_TRUE(table_.AllRangesDone());
    ExpectRecordsNameTheMissingBytes();
}

TEST_F(SlotTableTest, AFailedRangeMovesAtMostOncePerConnectionAndAttempt) {
    Install(4'000'000, {{0, 2'000'000, 0}, {2'000'000, 2'000'000, 0}}, SlotTable::kNothingUnassigned, 0);
    ASSERT_TRUE(table_.StartAll(now_));
    Write(0);
    Write(1, 5'000);
    table_.CollectEnded(0);
    table_.CollectEnded(1);  // failed: its rest must go to a working connection
    ASSERT_FALSE(table_.Idle(1));
    ASSERT_TRUE(table_.StealWork(0, now_, 0));
    EXPECT_EQ(Hand(0).starts.back(), (SegmentRecord{2'005'000, 1'995'000, 0}));
    ExpectRecordsNameTheMissingBytes();
    // The range fails on its new connection too, and goes back once more ...
    table_.CollectEnded(0);
    ASSERT_TRUE(table_.Idle(1));
    ASSERT_TRUE(table_.StealWork(1, now_, 0));
    table_.CollectEnded(1);
    // ... but not round and round: the attempt ends with the range still recorded as missing.
    EXPECT_FALSE(table_.StealWork(0, now_, 0));
    EXPECT_FALSE(table_.AnyRunning());
    EXPECT_FALSE(table_.AllRangesDone());
    ExpectRecordsNameTheMissingBytes();
}

TEST_F(SlotTableTest, APieceWhoseConnectionCannotStartStaysRecordedAsMissing) {
    Install(10'000, {{0, 1'000, 0}, {1'000, 1'000, 0}}, 2'000, 1'000);
    ASSERT_TRUE(table_.StartAll(now_));
    Write(0);
    table_.CollectEnded(0);
    Hand(0).refuseStart = true;
    ASSERT_TRUE(table_.TakeNextPiece(0, size_, now_));
    EXPECT_FALSE(table_.Idle(0));
    EXPECT_EQ(table_.TakeSnapshot().segments[0], (SegmentRecord{2'000, 1'000, 0}));
    ExpectRecordsNameTheMissingBytes();
    // The other connection takes it over once its own piece is done.
    Write(1);
    table_.CollectEnded(1);
    ASSERT_TRUE(table_.StealWork(1, now_, 0));
    EXPECT_EQ(Hand(1).starts.back(), (SegmentRecord{2'000, 1'000, 0}));
    ExpectRecordsNameTheMissingBytes();
}

TEST_F(SlotTableTest, RemainingCountsBufferedBytesOnlyWhenAsked) {
    Install(10'000, {{0, 1'000, 0}}, 1'000, 1'000);
    EXPECT_EQ(table_.Remaining(size_, true), 10'000);  // not started: the segment itself counts
    ASSERT_TRUE(table_.StartAll(now_));
    Write(0, 400);
    Hand(0).buffered_ = 100;
    EXPECT_EQ(table_.Remaining(size_, false), 9'000 + 600);
    EXPECT_EQ(table_.Remaining(size_, true), 9'000 + 500);
    table_.Release();
    EXPECT_EQ(table_.Remaining(size_, true), std::nullopt);
}

}  // namespace
