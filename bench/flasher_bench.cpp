// A full system update of a 300 KiB image from normal mode with the flasher's real timings: the
// download from a loopback server, bootloader entry, port takeover, drain and the YMODEM
// transfer to the emulated tester. Reports the run's seconds and how much of them is fixed
// waiting (the timings' pauses on this path). A pseudo-terminal does not pace bytes by the baud
// rate: `est_total_s_115200` adds the wire time of a real 115200-baud line.
#include "auto_firmware_flasher.h"
#include "bootloader_bench.h"
#include "emulated_bootloader.h"
#include "fake_port_enumerator.h"
#include "loopback_http_server.h"
#include "pd_varkel.h"
#include "ymodem_bootloader_peer.h"

#include <QEventLoop>

#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

namespace {

using kvt::bench::kBlocks;
using kvt::bench::kImageBytes;

constexpr double kWireSeconds = kBlocks * kvt::bench::kWireSecondsPerBlock;

// The pauses of one entry from normal mode and of the transfer. The port object has lost the
// normal-mode port by the time it is taken over, so there is no wait after closing it.
double fixed_wait_seconds(const kvt::FlasherTimings& t, const kvt::YmodemTimings& y)
{
    return t.cleanup_settle_s + t.bootloader_command_wait_s + t.connect_open_wait_s
        + t.drain_passes * t.drain_pass_wait_s + t.drain_final_wait_s + t.flush_settle_s
        + kBlocks * y.block_pause_s;
}

void BM_SystemUpdateFromNormalMode(benchmark::State& state)
{
    kvt::emulator::ScopedFakeEnumerator enumerator;
    kvt::test::LoopbackHttpServer server;
    const QByteArray image = kvt::test::make_image(kImageBytes);
    server.script(
        kvt::UpdateServerConfig::kSystemFirmwarePath, { kvt::test::HttpReply::ok(image) });
    auto peer = std::make_shared<kvt::test::YmodemBootloaderPeer>(kvt::test::prompt_script());
    kvt::FlasherOptions options;
    options.server.host = QStringLiteral("127.0.0.1");
    options.server.file_port = server.port();
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto emu =
            kvt::test::make_bootloader_tester(enumerator.get(), kvt::emulator::Mode::normal, peer);
        // The emulator's usual re-enumeration, as in the figures measured before.
        emu->set_reenumerate_delay(0.3);
        auto handle = std::make_shared<kvt::PDVarkel>(emu->port(), 921600, true);
        bool ok = false;
        QEventLoop loop;
        const auto t0 = std::chrono::steady_clock::now();
        double seconds = 0;
        {
            kvt::AutoFirmwareFlasher flasher(handle->port(), handle->kvt_protocol(), options);
            flasher.set_complete_callback([&](bool success) {
                ok = success;
                seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            });
            flasher.start_auto_flash();
            loop.exec(); // the download reports to this thread's event loop
        }
        handle->close();
        if (!ok || !peer->wait_complete(5.0) || peer->image() != image) {
            state.SkipWithError("update failed");
            break;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        ++runs;
    }
    if (runs == 0)
        return;
    const double per_run = total / runs;
    const double fixed = fixed_wait_seconds(options.timings, options.ymodem);
    state.counters["total_s"] = per_run;
    state.counters["fixed_wait_s"] = fixed;
    state.counters["fixed_share"] = fixed / per_run;
    state.counters["est_total_s_115200"] = per_run + kWireSeconds;
}

BENCHMARK(BM_SystemUpdateFromNormalMode)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return kvt::bench::run_benchmarks(argc, argv);
}
