/*
 * Tests the realtime sample store. SampleRings keeps a fixed number of rows in columns, dropping
 * the oldest on overflow, and addresses rows oldest first whatever the physical wrap. RealtimeData
 * holds the rings, is cleared under its sync_lock and caps its length. book_sample computes what
 * one new sample stores and books.
 */
#include "data_limits.h"
#include "realtime_data.h"

#include <gtest/gtest.h>

using kvt::RealtimeData;
using kvt::SampleRings;

namespace {

std::vector<double> col(const SampleRings& r, SampleRings::Column c)
{
    return r.column(c);
}

} // namespace

// Capacity 3 with four appends leaves size 3, while total() still counts all 4. append's first two
// arguments land in the Voltage and Current columns.
TEST(SampleRings, OverflowDropsTheOldestAndKeepsRowsOldestFirst)
{
    SampleRings r(3);
    for (int k = 1; k <= 4; ++k)
        r.append(k, 10 * k, 0, 0, k / 10.0);
    EXPECT_EQ(r.size(), 3);
    EXPECT_EQ(r.total(), 4u);
    EXPECT_EQ(col(r, SampleRings::Voltage), (std::vector<double> { 2, 3, 4 }));
    EXPECT_EQ(col(r, SampleRings::Current), (std::vector<double> { 20, 30, 40 }));
    // Many more wraps: still the last three, in order.
    for (int k = 5; k <= 11; ++k)
        r.append(k, 0, 0, 0, 0);
    EXPECT_EQ(col(r, SampleRings::Voltage), (std::vector<double> { 9, 10, 11 }));
}

// append returns the row of the new sample, and set writes a temperature into it. After wraps,
// each row's temperature still matches its own voltage plus 100.
TEST(SampleRings, TemperaturesStayWithTheirRowAcrossWraps)
{
    SampleRings r(4);
    for (int k = 1; k <= 6; ++k) {
        const int row = r.append(k, 0, 0, 0, 0);
        r.set(SampleRings::CoilTemp, row, 100 + k);
    }
    for (int row = 0; row < r.size(); ++row)
        EXPECT_EQ(r.at(SampleRings::CoilTemp, row), 100 + r.at(SampleRings::Voltage, row));
}

TEST(SampleRings, CopyGivesAnyRangeAcrossTheWrap)
{
    SampleRings r(5);
    for (int k = 0; k < 8; ++k)
        r.append(k, 0, 0, 0, 0); // rows hold 3..7, physically wrapped

    struct Case
    {
        int first, count;
        std::vector<double> expect;
    };

    // Rows 0..4 hold 3..7. A count past the end is cut short, a negative first is moved up to row
    // 0, and a first at or past the size gives nothing.
    const Case cases[] = {
        { 0, 5, { 3, 4, 5, 6, 7 } },
        { 1, 3, { 4, 5, 6 } },
        { 3, 9, { 6, 7 } },
        { -2, 1, { 3 } },
        { 5, 1, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "first=" << c.first << " count=" << c.count);
        std::vector<double> out;
        r.copy(SampleRings::Voltage, c.first, c.count, out);
        EXPECT_EQ(out, c.expect);
    }
}

TEST(RealtimeData, ClearMakesEmptyRingsAtTheNewLengthWithinTheCap)
{
    RealtimeData d(10, 1.0);
    {
        // clear is called while holding sync_lock, as the store's users hold it.
        std::lock_guard<std::mutex> g(d.sync_lock);
        d.rings.append(1, 1, 1, 1, 0);
        d.clear(4, 7.5);
    }
    EXPECT_EQ(d.update_count(), 0);
    EXPECT_EQ(d.data_length, 4);
    EXPECT_EQ(d.start_time, 7.5);
    EXPECT_EQ(d.last_time, 7.5);
    std::lock_guard<std::mutex> g(d.sync_lock);
    // A length over kMaxDataPts is capped at kMaxDataPts.
    d.clear(kvt::kMaxDataPts + 1, 0.0);
    EXPECT_EQ(d.data_length, kvt::kMaxDataPts);
    d.clear(1, 0.0); // give the memory back
}

TEST(BookSample, StoresThePreviousArrivalAndBooksTheWholeInterval)
{
    struct Case
    {
        double v, i, ts, start, last;
        double time, energy, power, resistance;
    };

    // The stored time is last − start, and energy is v·i·(ts − last). In the second case that is 5
    // W × 0.02 s = 0.1 J. With zero current the resistance is the open value passed in, 10000000,
    // and power is 0.
    const Case cases[] = {
        { 5.0, 1.0, 10.0, 10.0, 10.0, 0.0, 0.0, 5.0, 5.0 }, // first after start
        { 5.0, 1.0, 10.02, 10.0, 10.0, 0.0, 0.1, 5.0, 5.0 }, // second gets the first's time
        { 0.0, 0.0, 3.0, 1.0, 2.0, 1.0, 0.0, 0.0, 10000000.0 }, // zero current: open_r
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ts=" << c.ts);
        const auto b = kvt::book_sample(c.v, c.i, c.ts, c.start, c.last, 10000000.0);
        EXPECT_NEAR(b.stored_time, c.time, 1e-12);
        EXPECT_NEAR(b.energy_j, c.energy, 1e-12);
        EXPECT_EQ(b.power_w, c.power);
        EXPECT_EQ(b.resistance_ohm, c.resistance);
    }
}
