// Decode throughput of the live stream: 33-byte live frames (42 bytes on the line) cut into
// reads of random size, as the port hands them over. The line itself carries about 2,190
// such frames per second at 921600 baud, shown in the context lines for comparison.
#include "kvt_log.h"
#include "kvt_protocol.h"

#include <QByteArray>

#include <benchmark/benchmark.h>
#include <random>
#include <vector>

namespace {

QByteArray live_frame(int i)
{
    QByteArray payload(33, '\0');
    auto put16 = [&](int offset, int value) {
        payload[offset] = static_cast<char>(value & 0xFF);
        payload[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
    };
    put16(0, 5100 + i % 300);
    put16(2, 5000 + i % 300);
    put16(4, 1000 + i % 500);
    put16(6, 3);
    put16(8, 127);
    put16(11, 4500);
    put16(13, 31);
    QByteArray frame;
    frame.append(static_cast<char>(0xEE));
    frame.append(static_cast<char>(35));
    frame.append('\0');
    frame.append(static_cast<char>(i & 0xFF));
    frame.append(static_cast<char>(0x0A));
    frame.append(static_cast<char>(1));
    frame.append('\0');
    frame.append(payload);
    frame.append(2, '\0');
    return frame;
}

/// `frames` live frames cut into reads of 1 to `max_chunk` bytes.
std::vector<QByteArray> chunked_stream(int frames, int max_chunk, unsigned seed)
{
    QByteArray stream;
    for (int i = 0; i < frames; ++i)
        stream += live_frame(i);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> size(1, max_chunk);
    std::vector<QByteArray> chunks;
    for (int at = 0; at < stream.size();) {
        const int n = size(rng);
        chunks.push_back(stream.mid(at, n));
        at += n;
    }
    return chunks;
}

void BM_DecodeLiveStream(benchmark::State& state)
{
    // Decode cost, not console cost: the throttled info lines stay off the terminal.
    kvt::log::set_console_level(kvt::log::Level::warning);
    constexpr int kFrames = 20000;
    const auto chunks = chunked_stream(kFrames, static_cast<int>(state.range(0)), 42);
    kvt::KVTProtocol proto;
    long long sink = 0;
    proto.set_realtime_data_callback(
        [&](int vout, int, int isence, int) { sink += vout + isence; });
    proto.set_full_data_callback([&](const kvt::FullData& d) { sink += d.mode; });
    for (auto _ : state) {
        for (const auto& chunk : chunks)
            proto.process_received_data(chunk, 1.0);
    }
    benchmark::DoNotOptimize(sink);
    const double frames = static_cast<double>(state.iterations()) * kFrames;
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

// Largest read: 64 bytes (reads shorter than a frame), 2048 (about one 20 ms poll at full rate).
BENCHMARK(BM_DecodeLiveStream)->Arg(64)->Arg(2048)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("line_rate_frames_per_s", "2190");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
