// Device link at the full line rate: the emulated tester (in a child process, so that its CPU
// is not counted) streams 921600-baud live frames for 10 s into a handle read every 20 ms.
// Prints frames sent, frames decoded and the reading side's CPU seconds per second.
#include "emulator_child.h"
#include "kvt_log.h"
#include "pd_varkel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

constexpr int kStreamSeconds = 10;
constexpr int kTickMs = 20;

} // namespace

int main(int argc, char** argv)
{
    kvt::bench::EmulatorChild emulator(false);
    if (emulator.port().isEmpty())
        return 1;

    QCoreApplication app(argc, argv);
    // --quiet: console at warnings only, to see the link's own cost without per-frame log lines.
    const bool quiet = app.arguments().contains(QStringLiteral("--quiet"));
    if (quiet)
        kvt::log::set_console_level(kvt::log::Level::warning);
    const QString port = emulator.port();
    std::uint64_t decoded = 0;
    std::uint64_t gaps = 0;
    int last_vrect = -1;
    {
        kvt::PDVarkel handle(port, 921600, true);
        handle.kvt_protocol()->set_realtime_data_callback([&](int, int vrect, int, int) {
            if (last_vrect >= 0 && vrect != ((last_vrect + 1) & 0xFFFF))
                ++gaps;
            last_vrect = vrect;
            ++decoded;
        });
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(kTickMs);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            handle.read();
            handle.parse_message();
        });
        handle.kvt_start_protocol();
        tick.start();

        QElapsedTimer wall;
        wall.start();
        const double cpu_start = kvt::bench::cpu_seconds();
        QTimer::singleShot(kStreamSeconds * 1000, &app, &QCoreApplication::quit);
        app.exec();
        const double cpu_per_s = (kvt::bench::cpu_seconds() - cpu_start)
            / (static_cast<double>(wall.elapsed()) / 1000.0);

        const kvt::bench::StreamCount count = emulator.stop();
        const std::uint64_t sent = count.sent;
        const int violations = count.violations;
        // Drain what is still on its way.
        QElapsedTimer drain;
        drain.start();
        while (decoded < sent && drain.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, kTickMs);
            usleep(kTickMs * 1000);
            handle.read();
        }
        handle.close();

        std::printf("stream: %d s at 921600 baud, read every %d ms, console log %s\n",
            kStreamSeconds, kTickMs, quiet ? "warnings only" : "at info");
        std::printf("frames sent:      %llu (%.0f per s)\n", static_cast<unsigned long long>(sent),
            static_cast<double>(sent) / kStreamSeconds);
        std::printf("frames decoded:   %llu\n", static_cast<unsigned long long>(decoded));
        std::printf("frames lost:      %lld (gaps in sequence: %llu)\n",
            static_cast<long long>(sent) - static_cast<long long>(decoded),
            static_cast<unsigned long long>(gaps));
        std::printf("reading side CPU: %.3f s per s\n", cpu_per_s);
        std::printf("host violations:  %d\n", violations);
    }
    return 0;
}
