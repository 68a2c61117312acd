#include "data_limits.h"
#include "realtime_data.h"
#include "store_peek.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using kvt::RealtimeData;
using kvt::SampleRings;

namespace {

std::vector<double> col(const SampleRings& r, SampleRings::Column c)
{
    return r.column(c);
}

} // namespace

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
    d.append_sample(5, 1, 1.5, 1e7, false);
    d.write_temperatures(0, { 30, 31, 32, 33, 34 });
    d.clear(4, 7.5);
    const RealtimeData::State s = kvt::test::peek(d);
    EXPECT_EQ(s.update_count(), 0);
    EXPECT_EQ(s.data_length(), 4);
    EXPECT_EQ(s.start_time, 7.5);
    EXPECT_EQ(s.last_time, 7.5);
    // The energy integral and the pending readout are not the rings': they stay.
    EXPECT_DOUBLE_EQ(s.energy, 5.0 * 1.5); // last_time is 0 at creation
    EXPECT_EQ(s.eng_start_time, 1.0);
    EXPECT_EQ(s.voltage_tmp, (std::vector<double> { 5 }));
    // The next sample stands at 0, with no temperatures of the cleared one.
    d.append_sample(5, 1, 8.0, 1e7, false);
    const RealtimeData::State next = kvt::test::peek(d);
    EXPECT_EQ(next.rings.at(SampleRings::Time, 0), 0.0);
    EXPECT_EQ(next.rings.at(SampleRings::CoreTemp, 0), 0.0);

    d.clear(kvt::kMaxDataPts + 1, 0.0);
    EXPECT_EQ(d.data_length(), kvt::kMaxDataPts);
    d.clear(1, 0.0); // give the memory back
}

// Sample numbers run on across clears, so a late write can only reach its own sample's row.
TEST(RealtimeData, TemperaturesGoToTheirSampleRowOrNowhere)
{
    struct Case
    {
        const char* name;
        bool clear_between; // cleared after samples 0..4, then samples 5 and 6 stored
        std::uint64_t sample;
        int row; // -1: not written
    };

    const Case cases[] = {
        { "newest", false, 4, 2 },
        { "oldest kept", false, 2, 0 },
        { "dropped by the ring", false, 1, -1 },
        { "not stored yet", false, 5, -1 },
        { "from before a clear", true, 3, -1 },
        { "from before a clear, number of a kept row", true, 0, -1 },
        { "after a clear", true, 6, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealtimeData d(3);
        for (int k = 0; k < 5; ++k)
            d.append_sample(k, 1, k, 1e7, false);
        if (c.clear_between) {
            d.clear(3, 10.0);
            d.append_sample(5, 1, 10.0, 1e7, false);
            d.append_sample(6, 1, 10.1, 1e7, false);
        }
        EXPECT_EQ(d.write_temperatures(c.sample, { 41, 42, 43, 44, 45 }), c.row >= 0);
        const SampleRings rings = kvt::test::peek(d).rings;
        for (int row = 0; row < rings.size(); ++row) {
            SCOPED_TRACE(row);
            const bool written = row == c.row;
            EXPECT_EQ(rings.at(SampleRings::CoreTemp, row), written ? 41 : 0);
            EXPECT_EQ(rings.at(SampleRings::CoilTemp, row), written ? 45 : 0);
        }
        if (c.row >= 0) {
            EXPECT_EQ(rings.at(SampleRings::Voltage, c.row), static_cast<double>(c.sample));
        }
    }
}

TEST(RealtimeData, NewestRowsFollowTheMarkAndStartAfreshAfterAClear)
{
    RealtimeData d(8, 0.0);
    int next = 0;
    auto add = [&](int count) {
        for (int k = 0; k < count; ++k, ++next)
            d.append_sample(next, 2, 0.1 * next, 1e7, false);
    };
    // Times, voltages and powers of one cut belong to the same rows.
    auto expect_rows = [](const RealtimeData::NewestRows& r, int first_voltage) {
        ASSERT_EQ(r.values1.size(), r.times.size());
        ASSERT_EQ(r.values2.size(), r.times.size());
        for (size_t j = 0; j < r.times.size(); ++j) {
            const double v = first_voltage + static_cast<double>(j);
            EXPECT_EQ(r.values1[j], v) << j;
            EXPECT_DOUBLE_EQ(r.values2[j], 2 * v) << j;
        }
    };
    const auto v = SampleRings::Voltage;
    const auto p = SampleRings::Power;

    add(11); // the ring of 8 has wrapped: rows hold 3..10
    auto r = d.newest_rows(std::nullopt, 5, v, p);
    EXPECT_TRUE(r.rebuild);
    EXPECT_EQ(r.rows, 8);
    EXPECT_EQ(r.fresh, 8);
    expect_rows(r, 3);

    add(2);
    r = d.newest_rows(r.mark, 5, v, p);
    EXPECT_FALSE(r.rebuild);
    EXPECT_EQ(r.fresh, 2);
    ASSERT_EQ(r.times.size(), 5u) << "at least the window asked for";
    expect_rows(r, 8);

    add(20); // more than the ring holds since the mark
    r = d.newest_rows(r.mark, 5, v, p);
    EXPECT_FALSE(r.rebuild);
    EXPECT_EQ(r.fresh, 8);
    expect_rows(r, 25);

    // A clear followed by more samples than the mark had seen still starts afresh.
    const RealtimeData::FeedMark before_clear = r.mark;
    d.clear(8, 5.0);
    add(3);
    r = d.newest_rows(before_clear, 5, v, std::nullopt);
    EXPECT_TRUE(r.rebuild);
    EXPECT_EQ(r.fresh, 3);
    EXPECT_TRUE(r.values2.empty());

    d.restart_timing(9.0); // a new time origin: the stored times no longer line up
    EXPECT_TRUE(d.newest_rows(r.mark, 5, v, p).rebuild);
}

TEST(RealtimeData, CutsTakenWhileAnotherThreadAppendsAreWhole)
{
    RealtimeData d(500, 0.0);
    std::atomic<bool> done { false };
    std::thread writer([&] {
        for (int k = 1; k <= 20000; ++k)
            d.append_sample(k, k, k, 1e7, false);
        done = true;
    });
    int cuts = 0;
    std::optional<RealtimeData::FeedMark> mark;
    while (!done || cuts == 0) {
        const auto r = d.newest_rows(mark, 200, SampleRings::Voltage, SampleRings::Power);
        mark = r.mark;
        ++cuts;
        for (size_t j = 0; j < r.times.size(); ++j) {
            ASSERT_DOUBLE_EQ(r.values2[j], r.values1[j] * r.values1[j]);
            if (j > 0) {
                ASSERT_EQ(r.values1[j], r.values1[j - 1] + 1);
            }
        }
    }
    writer.join();
    EXPECT_EQ(d.samples_appended(), 20000u);
}

TEST(RealtimeData, StoreUsedInsideReadIsRefusedAndTheLockFreed)
{
    RealtimeData d(10);
    d.append_sample(1, 1, 0, 1e7, false);
    EXPECT_THROW(
        d.read([&](const RealtimeData::State&) { return d.update_count(); }), std::logic_error);
    std::unique_lock<std::mutex> lock(d.sync_lock, std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());
    lock.unlock();
    EXPECT_EQ(d.update_count(), 1);
}

TEST(BookSample, StoresThePreviousArrivalAndBooksTheWholeInterval)
{
    struct Case
    {
        double v, i, ts, start, last;
        double time, energy, power, resistance;
    };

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
