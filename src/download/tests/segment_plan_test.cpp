// The split of a package into segments, the trust in segments read back from a resume file, the front of
// the file that is in place, and the choice of the connection that gives work away.
#include <gtest/gtest.h>

#include <vector>

#include "download/segment_plan.h"

namespace {

TEST(SegmentPlanTest, SplitsWithTheRemainderInTheFirstSegment) {
    const auto six = SplitSegments(1'000'003, 6);
    ASSERT_EQ(six.size(), 6u);
    EXPECT_EQ(six[0], (SegmentRecord{0, 166'668, 0}));
    EXPECT_EQ(six[1], (SegmentRecord{166'668, 166'667, 0}));
    EXPECT_EQ(six[5], (SegmentRecord{166'668 + 4 * 166'667, 166'667, 0}));
    EXPECT_EQ(six[5].start + six[5].length, 1'000'003);

    EXPECT_EQ(SplitSegments(10, 1), (std::vector<SegmentRecord>{{0, 10, 0}}));
    EXPECT_EQ(SplitSegments(0, 6), (std::vector<SegmentRecord>{{0, -1, 0}}));
    EXPECT_EQ(SplitSegments(-1, 6), (std::vector<SegmentRecord>{{0, -1, 0}}));
}

TEST(SegmentPlanTest, TrustsOnlySegmentsThatFitTheFile) {
    struct Case {
        const char* name;
        std::vector<SegmentRecord> segments;
        bool fits;
    };
    const std::int64_t size = 1000;
    const Case cases[] = {
        {"a fresh split", SplitSegments(size, 6), true},
        {"half done, with a gap that an earlier steal finished", {{0, 300, 120}, {500, 500, 0}}, true},
        {"empty segments anywhere", {{0, 1000, 10}, {1000, 0, 0}, {0, 0, 0}}, true},
        {"past the end", {{0, 500, 0}, {500, 501, 0}}, false},
        {"starting past the end", {{1001, 0, 0}, {0, 10, 0}}, false},
        {"overlapping", {{0, 600, 0}, {500, 500, 0}}, false},
        {"downloaded beyond the length", {{0, 500, 501}, {500, 500, 0}}, false},
        {"negative start", {{-1, 10, 0}, {9, 10, 0}}, false},
        {"negative downloaded", {{0, 10, -5}, {10, 10, 0}}, false},
        {"open-ended length", {{0, -1, 0}}, false},
        {"a lone segment that does not start at 0", {{100, 900, 0}}, false},
        {"a lone segment from 0", {{0, 1000, 700}}, true},
        {"length overflowing the start", {{10, INT64_MAX, 0}, {0, 10, 0}}, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(SegmentsFitFile(item.segments, size), item.fits);
    }
    EXPECT_FALSE(SegmentsFitFile({}, size));
    EXPECT_FALSE(SegmentsFitFile(SplitSegments(size, 6), 0));
}

TEST(SegmentPlanTest, FrontStopsAtTheFirstMissingByte) {
    EXPECT_EQ(FilledFront({{0, 300, 300}, {300, 300, 120}, {600, 400, 400}}, 1000), 420);
    EXPECT_EQ(FilledFront({{0, 300, 300}, {300, 300, 300}}, 600), 600);
    // Bytes that no segment still fetches are in place: a steal took [700, 1000) and finished it.
    EXPECT_EQ(FilledFront({{0, 700, 700}, {900, 100, 0}}, 1000), 900);
    EXPECT_EQ(FilledFront({{0, -1, 5000}}, -1), 5000);
    EXPECT_EQ(FilledFront({{500, 500, 0}, {0, 500, 10}}, 1000), 10);
}

TEST(SegmentPlanTest, ChoosesTheDonorAndTheAmount) {
    struct Case {
        const char* name;
        std::vector<ConnectionView> connections;
        int idle;
        int donor;
        std::int64_t amount;
        std::int64_t start;
    };
    const std::int64_t min = 102'400;
    // running, rangeDone, start, willDownload, remaining
    const Case cases[] = {
        {"the one with most left gives half",
         {{false, true, 0, 1000, 0},
          {true, false, 1000, 400'000, 300'000},
          {true, false, 401'000, 400'000, 200'000}},
         0,
         1,
         150'000,
         1000 + 400'000 - 150'000},
        {"a connection that gave up gives all it has left, before a busier one",
         {{false, true, 0, 1000, 0},
          {true, false, 1000, 900'000, 800'000},
          {false, false, 901'000, 50'000, 20'000}},
         0,
         2,
         20'000,
         901'000 + 50'000 - 20'000},
        {"a running connection keeps less than the least",
         {{false, true, 0, 1000, 0}, {true, false, 1000, 200'000, min - 1}},
         0,
         -1,
         0,
         0},
        {"exactly the least is shared",
         {{false, true, 0, 1000, 0}, {true, false, 1000, 200'000, min}},
         0,
         1,
         min / 2,
         1000 + 200'000 - min / 2},
        {"nothing left anywhere", {{false, true, 0, 1000, 0}, {false, true, 1000, 1000, 0}}, 0, -1, 0, 0},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const StealPlan plan = PlanSteal(item.connections, item.idle, min, 1000);
        EXPECT_EQ(plan.donor, item.donor);
        EXPECT_EQ(plan.amount, item.amount);
        if (item.donor >= 0) {
            EXPECT_EQ(plan.start, item.start);
        }
    }
}

TEST(SegmentPlanTest, AFastConnectionKeepsWhatItFinishesSoon) {
    // 800,000 bytes left: 0.8 s at 1,000,000 bytes per second, 8 s at 100,000.
    std::vector<ConnectionView> connections{{false, true, 0, 1000, 0, 0},
                                            {true, false, 1000, 900'000, 800'000, 1'000'000}};
    EXPECT_EQ(PlanSteal(connections, 0, 102'400, 1000).donor, -1);
    connections[1].bytesPerSecond = 100'000;
    EXPECT_EQ(PlanSteal(connections, 0, 102'400, 1000).donor, 1);
    connections[1].bytesPerSecond = -1;  // only just started
    EXPECT_EQ(PlanSteal(connections, 0, 102'400, 1000).donor, -1);
    // A connection that gave up has no rate to wait for.
    connections[1] = {false, false, 1000, 900'000, 800'000, 1'000'000};
    EXPECT_EQ(PlanSteal(connections, 0, 102'400, 1000).amount, 800'000);
}

}  // namespace

TEST(SegmentPlanTest, PiecesFromTheFrontKeepTheRecordsWhole) {
    // Pieces only pay for files of some size; they stay between 1 and 32 MiB.
    EXPECT_EQ(InOrderPieceSize(11 << 20, 6), 0);
    EXPECT_EQ(InOrderPieceSize(512 << 20, 1), 0);
    EXPECT_EQ(InOrderPieceSize(48 << 20, 6), 1 << 20);
    EXPECT_EQ(InOrderPieceSize(std::int64_t{16} << 30, 6), 32 << 20);
    // A piece lasts about two seconds at the connection's last rate, between the base and 64 MiB.
    EXPECT_EQ(TimedPieceSize(4 << 20, 4 << 20, 1'000), 8 << 20);
    EXPECT_EQ(TimedPieceSize(4 << 20, 4 << 20, 4'000), 4 << 20);
    EXPECT_EQ(TimedPieceSize(4 << 20, 32 << 20, 100), 64 << 20);
    EXPECT_EQ(TimedPieceSize(4 << 20, 0, 0), 4 << 20);
    // Full pieces while much is left, then shorter ones, never below half a MiB unless less is left.
    EXPECT_EQ(NextPieceLength(400 << 20, 8 << 20, 6), 8 << 20);
    EXPECT_EQ(NextPieceLength(24 << 20, 8 << 20, 6), 2 << 20);
    EXPECT_EQ(NextPieceLength(2 << 20, 8 << 20, 6), 512 << 10);
    EXPECT_EQ(NextPieceLength(100'000, 8 << 20, 6), 100'000);

    // The part not handed out yet joins the segment that ends where it begins.
    std::vector<SegmentRecord> segments = {{800, 100, 40}, {0, 100, 100}, {900, 100, 0}};
    ASSERT_TRUE(AttachUnassignedTail(segments, 1000, 5000));
    EXPECT_EQ(segments[2], (SegmentRecord{900, 4100, 0}));
    EXPECT_EQ(FilledFront(segments, 5000), 840);
    ASSERT_TRUE(AttachUnassignedTail(segments, 5000, 5000));
    EXPECT_EQ(segments[2].length, 4100);
    // No segment ends there: such records would call the tail complete.
    std::vector<SegmentRecord> apart = {{0, 100, 10}};
    EXPECT_FALSE(AttachUnassignedTail(apart, 200, 5000));
}
