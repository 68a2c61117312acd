// YMODEM sender throughput: a 300 KiB image over a pseudo-terminal to the emulated tester's
// bootloader (answering at once), and the sender alone against an in-memory port.
// A pseudo-terminal does not pace bytes by the baud rate, so the pty figure is the sender's and
// the link's own cost per block; `est_Bps_115200` adds the wire time of a real 115200-baud line.
#include "bootloader_bench.h"
#include "emulated_bootloader.h"
#include "fake_port_enumerator.h"
#include "fake_serial_port.h"
#include "serial_port.h"
#include "ymodem.h"
#include "ymodem_bootloader_peer.h"
#include "ymodem_receiver.h"

#include <chrono>
#include <memory>
#include <thread>

namespace {

using kvt::bench::kBlocks;
using kvt::bench::kImageBytes;
using kvt::bench::kWireSecondsPerBlock;

void add_counters(benchmark::State& state, double seconds_total, int iterations)
{
    const double per_transfer = seconds_total / iterations;
    const double per_block = per_transfer / kBlocks;
    state.counters["Bps"] = kImageBytes / per_transfer;
    state.counters["ms_per_block"] = per_block * 1000.0;
    state.counters["est_Bps_115200"] = 1024.0 / (kWireSecondsPerBlock + per_block);
}

void BM_YmodemOverPty(benchmark::State& state)
{
    kvt::emulator::ScopedFakeEnumerator enumerator;
    auto peer = std::make_shared<kvt::test::YmodemBootloaderPeer>(kvt::test::prompt_script());
    const auto tester =
        kvt::test::make_bootloader_tester(enumerator.get(), kvt::emulator::Mode::bootloader, peer);
    kvt::emulator::KvtEmulator& emu = *tester;
    const QByteArray image = kvt::test::make_image(kImageBytes);
    kvt::SerialPortPtr port = kvt::make_serial_port();
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        emu.reenumerate(kvt::emulator::Mode::bootloader);
        while (emu.port().isEmpty() || peer->blocks_received() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        port->open(emu.port(), 115200);
        port->reset_input_buffer();
        while (port->in_waiting() == 0) // the bootloader's request is in: start the clock
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok =
            kvt::YModemTransfer(image, QStringLiteral("KVT_MPP_V2.bin"), *port, nullptr);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        port->close();
        if (!ok || !peer->wait_complete(5.0) || peer->image() != image) {
            state.SkipWithError("transfer failed");
            break;
        }
        state.SetIterationTime(s);
        total += s;
        ++runs;
    }
    if (runs > 0)
        add_counters(state, total, runs);
}

BENCHMARK(BM_YmodemOverPty)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The sender's own cost: an in-memory port that answers every block at once.
void BM_YmodemSenderInMemory(benchmark::State& state)
{
    const QByteArray image = kvt::test::make_image(kImageBytes);
    kvt::YmodemTimings timings;
    timings.block_pause_s = state.range(0) / 1000.0;
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        kvt::test::FakeSerialPort port;
        port.open();
        auto rx = std::make_shared<kvt::test::YmodemReceiver>();
        port.set_responder([rx](const QByteArray& w) {
            return std::vector<kvt::test::FakeSerialPort::Reply> { { rx->feed(w), 0.0 } };
        });
        port.feed_received("C");
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = kvt::YModemTransfer(
            image, QStringLiteral("KVT_MPP_V2.bin"), port, nullptr, {}, timings);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!ok || rx->image() != image) {
            state.SkipWithError("transfer failed");
            break;
        }
        state.SetIterationTime(s);
        total += s;
        ++runs;
    }
    if (runs > 0)
        add_counters(state, total, runs);
}

BENCHMARK(BM_YmodemSenderInMemory)
    ->Arg(2)
    ->Arg(0)
    ->ArgName("pause_ms")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return kvt::bench::run_benchmarks(argc, argv);
}
