/*
 * These tests check that KVTProtocol's stream decoder finds every frame exactly once and in order,
 * however the bytes are split across calls to process_received_data. Recorder turns each realtime,
 * extended and output callback into a string. mixed_stream builds a seeded stream of frames
 * together with the strings they must give, so a whole decode can be compared at once. Other tests
 * insert garbage, lose a byte, or feed bytes back from a callback, and then check the skipped and
 * buffered counts, the log lines, the frame times, and how far noise is kept from flooding the
 * log.
 */
#include "kvt_protocol.h"
#include "kvt_protocol_test_frames.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using kvt::KVTProtocol;
using namespace kvt::test;

namespace {

/// What the decoder reported, one entry per callback, in order.
class Recorder
{
public:
    // All three callbacks append to one list, so the order of entries is the order of dispatch.
    // is_updating is set so that traffic lines are written at all.
    explicit Recorder(KVTProtocol& p)
    {
        p.set_realtime_data_callback([this](int vout, int vrect, int isence, int mode) {
            events.push_back("live " + std::to_string(vout) + "/" + std::to_string(vrect) + "/"
                + std::to_string(isence) + "/" + std::to_string(mode));
        });
        p.set_extended_data_callback([this](const kvt::KVTExtendedData& e) {
            events.push_back(
                "ext " + std::to_string(e.protocol_type) + "/" + std::to_string(e.nego_power));
        });
        p.set_output_callback([this](const QString& line) {
            events.push_back("qi " + line.mid(12).toStdString()); // without the time stamp
        });
        p.is_updating = true;
    }

    std::vector<std::string> events;
};

/// A stream of mixed frames and the events it must give.
struct Stream
{
    QByteArray bytes;
    std::vector<std::string> events;
    // Offset of each frame within bytes, so that garbage can be put between whole frames.
    std::vector<int> frame_starts;
};

// A seeded mt19937 chooses one of seven kinds for each frame, so a seed always gives the same
// stream. Kinds 0 to 2 are full live frames, 3 is a short live frame, 4 is an extended frame, 5 is
// a traffic frame, and 6 is a serial number or version reply that adds no event. Each frame's
// sequence byte is i & 0xFF.
Stream mixed_stream(int frames, unsigned seed)
{
    std::mt19937 rng(seed);
    Stream s;
    for (int i = 0; i < frames; ++i) {
        s.frame_starts.push_back(s.bytes.size());
        const int kind = static_cast<int>(rng() % 7);
        // Values with 0xEE bytes inside payloads: only a start byte in front of a frame counts.
        const int vout = 0xEE00 + i % 200;
        // The low byte is always 0xEE, while vout carries 0xEE in its high byte, so both byte
        // positions of a value can hold a start byte.
        const int vrect = 0x00EE + 256 * (i % 100);
        switch (kind) {
        case 0:
        case 1:
        case 2: {
            FullLive v;
            v.vout = vout;
            v.vrect = vrect;
            v.isence = i;
            v.mode = 3;
            s.bytes += device_frame(1, full_live_payload(v), i & 0xFF);
            s.events.push_back("live " + std::to_string(vout) + "/" + std::to_string(vrect) + "/"
                + std::to_string(i) + "/3");
            break;
        }
        case 3:
            // The short layout must still report vout, vrect and isence, with mode 4.
            s.bytes +=
                device_frame(1, short_live_payload(15, vrect, vout, i, 4, 30, 128, 0, 0), i & 0xFF);
            s.events.push_back("live " + std::to_string(vout) + "/" + std::to_string(vrect) + "/"
                + std::to_string(i) + "/4");
            break;
        case 4: {
            // The event takes protocol type 0 from the first byte and nego_power from the 16-bit
            // word after the second byte.
            QByteArray p = bytes({ 0, 200 });
            append_u16(p, i);
            s.bytes += device_frame(2, p, i & 0xFF);
            s.events.push_back("ext 0/" + std::to_string(i));
            break;
        }
        case 5: {
            const int b = i & 0xFF;
            // Odd i gives command 9 ("->") and even i gives command 10 ("<-"). The payload b EE 00
            // 00 shows as its first two bytes, and the 0xEE inside the payload must not start a
            // new frame.
            s.bytes += device_frame(i % 2 ? 9 : 10, bytes({ b, 0xEE, 0x00, 0x00 }), i & 0xFF);
            QString hex = QString::asprintf("%02X EE ", b);
            s.events.push_back(std::string("qi ") + (i % 2 ? "-> " : "<- ") + hex.toStdString());
            break;
        }
        default:
            // Replies that only set attributes must not disturb the stream.
            s.bytes += device_frame(i % 2 ? 5 : 6,
                i % 2 ? QByteArray("SN0000000000000", 14) : QByteArray(24, 'a'), i & 0xFF);
            break;
        }
    }
    return s;
}

// Splits the stream at each offset in cuts, which must be ascending, then feeds the rest. After
// the last chunk nothing may stay buffered and no byte may have been counted as skipped.
std::vector<std::string> decode_in_chunks(const QByteArray& stream, const std::vector<int>& cuts)
{
    KVTProtocol p;
    Recorder r(p);
    int start = 0;
    for (int cut : cuts) {
        p.process_received_data(stream.mid(start, cut - start));
        start = cut;
    }
    p.process_received_data(stream.mid(start));
    EXPECT_EQ(p.buffered_byte_count(), 0);
    EXPECT_EQ(p.skipped_byte_count(), 0u);
    return r.events;
}

TEST(KVTProtocolStream, CoalescedFramesAreAllDecodedInOrder)
{
    const Stream s = mixed_stream(300, 1);
    // No cuts means the whole 300-frame stream arrives in a single call.
    EXPECT_EQ(decode_in_chunks(s.bytes, {}), s.events);
}

TEST(KVTProtocolStream, CutAtEveryOffsetYieldsEveryFrameOnce)
{
    const Stream s = mixed_stream(40, 2);
    // Cuts at 0 and at the stream's size each produce an empty chunk, so an empty call must change
    // nothing.
    for (int cut = 0; cut <= s.bytes.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        ASSERT_EQ(decode_in_chunks(s.bytes, { cut }), s.events);
    }
}

TEST(KVTProtocolStream, SeededRandomChunksYieldEveryFrameOnce)
{
    const Stream s = mixed_stream(2000, 3);
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        std::vector<int> cuts;
        int at = 0;
        while (true) {
            // Odd seeds cut every 1 to 7 bytes and even seeds every 1 to 400, so both tiny and
            // large chunks are covered.
            at += 1 + static_cast<int>(rng() % (seed % 2 ? 7 : 400));
            if (at >= s.bytes.size())
                break;
            cuts.push_back(at);
        }
        ASSERT_EQ(decode_in_chunks(s.bytes, cuts), s.events);
    }
}

TEST(KVTProtocolStream, ByteAtATimeYieldsEveryFrameOnce)
{
    const Stream s = mixed_stream(100, 4);
    KVTProtocol p;
    Recorder r(p);
    for (char c : s.bytes)
        p.process_received_data(QByteArray(1, c));
    EXPECT_EQ(r.events, s.events);
}

TEST(KVTProtocolStream, GarbageBetweenFramesIsSkippedAndCounted)
{
    const Stream s = mixed_stream(400, 5);
    std::mt19937 rng(99);
    QByteArray noisy;
    int garbage = 0;
    // Before about one frame in three, one of four junk kinds is inserted. Its total size must
    // equal skipped_byte_count exactly.
    for (size_t i = 0; i < s.frame_starts.size(); ++i) {
        const int end = i + 1 < s.frame_starts.size() ? s.frame_starts[i + 1] : s.bytes.size();
        if (rng() % 3 == 0) {
            QByteArray junk;
            switch (rng() % 4) {
            case 0: // a start byte whose length cannot be a frame's
                junk = bytes({ 0xEE, 0x03, 0x01, 0x55 });
                break;
            case 1: // a start byte with a command id outside the set
                junk = bytes({ 0xEE, 0x05, 0x00, 0x01, 0x0A, 0x21, 0x00, 0x11 });
                break;
            case 2:
                // These bytes are ones the decoder logs as protocol bytes, as the next test shows.
                junk = bytes({ 0x43, 0x06, 0x15 });
                break;
            default:
                // rng() % 0xEE yields bytes from 00 to ED, so this junk never holds a start byte.
                for (int k = 0, n = 1 + static_cast<int>(rng() % 30); k < n; ++k)
                    junk.append(static_cast<char>(rng() % 0xEE));
                break;
            }
            noisy += junk;
            garbage += junk.size();
        }
        noisy += s.bytes.mid(s.frame_starts[i], end - s.frame_starts[i]);
    }
    KVTProtocol p;
    Recorder r(p);
    std::mt19937 chunks(7);
    for (int at = 0; at < noisy.size();) {
        // Reads of 1 to 97 bytes, so junk and frames are also split across calls.
        const int n = 1 + static_cast<int>(chunks() % 97);
        p.process_received_data(noisy.mid(at, n));
        at += n;
    }
    EXPECT_EQ(r.events, s.events);
    EXPECT_EQ(p.skipped_byte_count(), static_cast<std::uint64_t>(garbage));
}

TEST(KVTProtocolStream, SkippedRunIsLoggedOnceByItsFirstByte)
{
    struct Case
    {
        const char* name;
        std::vector<QByteArray> chunks;
        const char* level;
        const char* text;
    };

    const QByteArray frame = device_frame(2, bytes({ 0, 0, 0, 0 }));
    // Junk comes before an extended frame, and the frame must still be decoded. Each junk run
    // writes one line, named by its first byte, at a level set by that byte. In "ymodem C" the run
    // spans two chunks and still counts as one.
    const std::vector<Case> cases = {
        { "other byte", { bytes({ 0x5A, 0x01, 0x02 }) + frame }, "warning",
            "Unexpected head byte: 5A" },
        { "ymodem C", { bytes({ 0x43 }), bytes({ 0x43, 0x43 }) + frame }, "debug",
            "Received Ymodem protocol byte: 43" },
        { "ymodem NAK", { bytes({ 0x15, 0x00 }) + frame }, "debug",
            "Received Ymodem protocol byte: 15" },
        { "ymodem CAN", { bytes({ 0x18 }) + frame }, "debug", "Received Ymodem protocol byte: 18" },
        { "ack", { bytes({ 0x06 }) + frame }, "debug",
            "Received ACK during potential Ymodem transfer: 06" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KVTProtocol p;
        int ext = 0;
        p.set_extended_data_callback([&](const kvt::KVTExtendedData&) { ++ext; });
        LogCapture log;
        for (const auto& chunk : c.chunks)
            p.process_received_data(chunk);
        EXPECT_EQ(ext, 1);
        EXPECT_EQ(log.count(c.level, c.text), 1);
        EXPECT_EQ(log.count_prefix("Unexpected head byte") + log.count_prefix("Received Ymodem")
                + log.count_prefix("Received ACK"),
            1);
    }
}

TEST(KVTProtocolStream, WhatCannotBeAFrameIsNoise)
{
    struct Case
    {
        const char* name;
        int length_field;
        int cmd;
        bool frame;
    };

    // A length above 258, a command past 32, or a command with a nonzero high byte means the
    // candidate is not a frame, so every byte of it counts as skipped. A valid candidate is
    // decoded and skips nothing.
    const std::vector<Case> cases = {
        { "payload of 256 bytes", 258, 30, true },
        { "payload of 257 bytes", 259, 30, false },
        { "length 0xFFFF", 0xFFFF, 1, false },
        { "last command id", 10, 32, true },
        { "id past the set", 10, 33, false },
        { "id with a high byte", 10, 0x0101, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray candidate = bytes({ 0xEE, c.length_field & 0xFF, c.length_field >> 8, 1, 0x0A,
            c.cmd & 0xFF, c.cmd >> 8 });
        // The body is capped at 258 bytes, so the 0xFFFF case leaves its length unfulfilled.
        const int body = std::min(c.length_field, 258);
        candidate.append(QByteArray(body, '\x01'));
        const QByteArray next = device_frame(2, bytes({ 5, 0, 0, 0 }));
        KVTProtocol p;
        std::vector<int> types;
        p.set_extended_data_callback(
            [&](const kvt::KVTExtendedData& e) { types.push_back(e.protocol_type); });
        p.process_received_data(candidate + next);
        EXPECT_EQ(types, std::vector<int> { 5 }) << "the next frame is found either way";
        EXPECT_EQ(
            p.skipped_byte_count(), c.frame ? 0u : static_cast<std::uint64_t>(candidate.size()));
    }
}

TEST(KVTProtocolStream, LengthBelowTwoIsDispatchedEmptyAndTheStreamGoesOn)
{
    KVTProtocol p;
    std::vector<int> types;
    p.set_extended_data_callback(
        [&](const kvt::KVTExtendedData& e) { types.push_back(e.protocol_type); });
    LogCapture log;
    // Length 1 spans one byte after the command id.
    p.process_received_data(bytes({ 0xEE, 0x01, 0x00, 0x01, 0x0A, 0x05, 0x00, 0x00 })
        + device_frame(2, bytes({ 3, 0, 0, 0 })));
    EXPECT_EQ(log.count("warning", "Invalid data parameters"), 1);
    EXPECT_EQ(
        log.count("warning", "Insufficient payload length for SN data: got 0 bytes, need 14"), 1);
    EXPECT_EQ(types, std::vector<int> { 3 });
    EXPECT_EQ(p.skipped_byte_count(), 0u);
}

TEST(KVTProtocolStream, FrameSplitBetweenReadsIsJoinedWithoutWarnings)
{
    FullLive v;
    v.vout = 5000;
    const QByteArray frame = device_frame(1, full_live_payload(v));
    KVTProtocol p;
    Recorder r(p);
    LogCapture log;
    // The first 10 bytes are held in the buffer without warnings. The second call completes the
    // frame, which uses FullLive's other values, all zero.
    p.process_received_data(frame.left(10), 1.0);
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(p.buffered_byte_count(), 10);
    p.process_received_data(frame.mid(10), 2.0);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0], "live 5000/0/0/0");
    EXPECT_EQ(p.buffered_byte_count(), 0);
    EXPECT_EQ(log.count_prefix("Data length insufficient"), 0);
    EXPECT_EQ(log.count_prefix("Unexpected head byte"), 0);
    EXPECT_EQ(log.count_prefix("Payload too short"), 0);
}

TEST(KVTProtocolStream, FrameTimeIsTheArrivalOfTheCompletingChunk)
{
    const QByteArray a = device_frame(1, full_live_payload(FullLive {}));
    KVTProtocol p;
    std::vector<double> times;
    p.set_realtime_data_callback([&](int, int, int, int) { times.push_back(p.frame_time()); });
    // frame_time is the time given with the call that completes the frame. The two whole frames in
    // the first call get 10.0. The frame split at byte 20 gets 10.02, and the one split after its
    // first byte gets 10.04.
    p.process_received_data(a + a + a.left(20), 10.0);
    p.process_received_data(a.mid(20) + a.left(1), 10.02);
    p.process_received_data(a.mid(1), 10.04);
    EXPECT_EQ(times, (std::vector<double> { 10.0, 10.0, 10.02, 10.04 }));
}

TEST(KVTProtocolStream, LostByteCostsAtMostTheNextFrame)
{
    // Live frames whose bytes hold no start byte, as most do; sequence numbers above 1.
    std::vector<QByteArray> frames;
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) {
        FullLive v;
        v.vrect = 5100 + i;
        v.vout = 5000 + i;
        v.isence = 100 + i;
        v.mode = 1;
        v.core_temp = 30;
        frames.push_back(device_frame(1, full_live_payload(v), 2 + i));
        expected.push_back("live " + std::to_string(5000 + i) + "/" + std::to_string(5100 + i) + "/"
            + std::to_string(100 + i) + "/1");
    }
    const int k = 5;
    // Deleting any one byte of frame 5 may lose that frame and at most the next one, so 10 or 11
    // events remain. The first five must match from the start, and the last five from the end. The
    // split at 100 also puts a read boundary near the damage.
    for (int lost = 0; lost < frames[k].size(); ++lost) {
        SCOPED_TRACE(testing::Message() << "byte " << lost << " of a frame lost");
        QByteArray stream;
        for (int i = 0; i < static_cast<int>(frames.size()); ++i)
            stream += i == k ? frames[i].left(lost) + frames[i].mid(lost + 1) : frames[i];
        KVTProtocol p;
        Recorder r(p);
        p.process_received_data(stream.left(100));
        p.process_received_data(stream.mid(100));
        const auto& got = r.events;
        ASSERT_GE(got.size(), frames.size() - 2);
        ASSERT_LE(got.size(), frames.size() - 1);
        EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + k, got.begin()));
        EXPECT_TRUE(std::equal(
            expected.begin() + k + 2, expected.end(), got.end() - (expected.size() - k - 2)));
    }
}

TEST(KVTProtocolStream, CallbackFeedingBytesBackIsDecodedAfterTheCurrentChunk)
{
    const QByteArray live = device_frame(1, full_live_payload(FullLive {}));
    const QByteArray ext = device_frame(2, bytes({ 9, 0, 0, 0 }));
    KVTProtocol p;
    Recorder r(p);
    bool fed = false;
    // The callback feeds an extended frame from inside the first live event. That frame is decoded
    // only after the second live frame of the chunk being processed.
    p.set_realtime_data_callback([&](int, int, int, int) {
        r.events.push_back("live");
        if (!fed) {
            fed = true;
            p.process_received_data(ext);
        }
    });
    p.process_received_data(live + live);
    EXPECT_EQ(r.events, (std::vector<std::string> { "live", "live", "ext 9/0" }));
}

} // namespace

// A noisy or garbage line can bring thousands of frames a second that are not live data: the
// lines they write are throttled like the live frames' (all for the first frames, then every
// 100th), so the log grows by a small fraction of the frames, not by several lines each.
TEST(KVTProtocolStream, PerFrameLinesOfNoiseAreThrottled)
{
    struct Case
    {
        const char* name;
        QByteArray frame;
        const char* line; // a line each such frame writes when not throttled
        int per_frame; // how many times
    };

    const std::vector<Case> cases = {
        { "unknown command", device_frame(7, bytes({ 1, 2, 3 })), "Unknown command: 0007", 1 },
        { "length below two", bytes({ 0xEE, 0x01, 0x00, 0x01, 0x0A, 0x07, 0x00, 0x00 }),
            "Invalid data parameters", 1 },
        { "garbled serial number", device_frame(5, QByteArray(14, '\xFF')), "SN raw bytes", 1 },
        { "short version reply", device_frame(6, bytes({ 1, 2, 3 })),
            "Insufficient payload length for version data", 1 },
        { "garbled version reply", device_frame(6, QByteArray(24, '\x01')), "version raw bytes",
            3 },
    };
    constexpr int kFrames = 5000;
    // 20 + 5000 / 100 = 70 frames.
    constexpr int kLogged = 20 + kFrames / 100; // frames whose lines are written
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVTProtocol p;
        LogCapture log;
        QByteArray chunk;
        // Each call carries 50 copies, and 100 calls make 5000 frames.
        for (int k = 0; k < 50; ++k)
            chunk += c.frame;
        for (int k = 0; k < kFrames / 50; ++k)
            p.process_received_data(chunk);
        const std::vector<std::string>& lines = log.lines();
        const auto noted = std::count_if(lines.begin(), lines.end(),
            [&](const std::string& l) { return l.find(c.line) != std::string::npos; });
        // At least the first 20 frames log each of their lines, and at most 70 frames do. A
        // garbled version reply writes 3 lines per frame, one for each field.
        EXPECT_GE(noted, 20 * c.per_frame) << "the first frames are all logged";
        EXPECT_LE(noted, kLogged * c.per_frame);
        // The total over all kinds of lines is capped at 16 lines per logged frame, 1120 here.
        EXPECT_LE(static_cast<int>(lines.size()), 16 * kLogged)
            << "every line of such a frame is throttled";
    }
}

// A line of random bytes for ten seconds at the full line rate: the decoder's lines are limited
// per second and kind, whatever the bytes, so the log keeps what came before; each pause in a
// kind's lines is followed by a line that counts what it left out.
TEST(KVTProtocolStream, GarbageLineWritesABoundedNumberOfLinesASecond)
{
    KVTProtocol p;
    LogCapture log;
    std::mt19937 random(29);
    constexpr int kSeconds = 10;
    // 1000 chunks of 920 bytes arrive over ten seconds.
    constexpr int kChunksPerSecond = 100; // 921,600 baud: about 920 bytes a chunk
    for (int k = 0; k < kSeconds * kChunksPerSecond; ++k) {
        QByteArray chunk(920, '\0');
        // Rich in start bytes, as a line at the wrong speed reads: each one starts a frame that
        // cannot be, or one of a random command.
        for (char& c : chunk)
            c = static_cast<char>(random() % 3 == 0 ? 0xEE : random() & 0xFF);
        // Times start at 100.0 and advance 0.01 s per chunk, so every 100 chunks fill one second
        // of the per-second limit.
        p.process_received_data(chunk, 100.0 + static_cast<double>(k) / kChunksPerSecond);
    }
    const std::vector<std::string>& lines = log.lines();
    // About ten kinds at ten lines a second at most, and their notes; before the limit the same
    // noise wrote hundreds of lines a second.
    EXPECT_LE(static_cast<int>(lines.size()), kSeconds * 10 * 12);
    const auto notes = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("log lines were left out") != std::string::npos;
    });
    // At least one note must count the lines that were left out.
    EXPECT_GT(notes, 0) << "what was left out is counted";
}
