// Device link at the full line rate: the emulated tester (in a child process, so that its CPU
// is not counted) streams 921600-baud live frames for 10 s into a handle read every 20 ms.
// Prints frames sent, frames decoded and the reading side's CPU seconds per second.
#include "kvt_emulator.h"
#include "kvt_log.h"
#include "pd_varkel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kStreamSeconds = 10;
constexpr int kTickMs = 20;

class PathRegistry : public kvt::emulator::PortRegistry
{
public:
    void add_port(const kvt::PortInfo &info) override { path = info.port; }
    void remove_port(const QString &) override {}
    QString path;
};

double cpu_seconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
            + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

/// The child: runs the emulator, answers "s" (stop streaming) with the count of frames sent.
int run_emulator(int to_parent, int from_parent)
{
    auto registry = std::make_shared<PathRegistry>();
    kvt::emulator::KvtEmulator emu(registry);
    emu.set_full_line_rate(true);
    emu.set_extended_period(0.0);
    const std::string path = registry->path.toStdString() + "\n";
    if (write(to_parent, path.data(), path.size()) < 0)
        return 1;
    char command = 0;
    while (read(from_parent, &command, 1) == 1) {
        if (command == 's') {
            emu.stall(-1);
            usleep(300000); // let the last frames leave
            const std::string reply = std::to_string(emu.live_frames_sent()) + " "
                    + std::to_string(emu.violations().size()) + "\n";
            if (write(to_parent, reply.data(), reply.size()) < 0)
                return 1;
        } else if (command == 'q') {
            break;
        }
    }
    return 0;
}

std::string read_line(int fd)
{
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

} // namespace

int main(int argc, char **argv)
{
    int down[2];
    int up[2];
    if (pipe(down) != 0 || pipe(up) != 0)
        return 1;
    const pid_t child = fork();
    if (child == 0) {
        close(down[1]);
        close(up[0]);
        _exit(run_emulator(up[1], down[0]));
    }
    close(down[0]);
    close(up[1]);

    QCoreApplication app(argc, argv);
    // --quiet: console at warnings only, to see the link's own cost without per-frame log lines.
    const bool quiet = app.arguments().contains(QStringLiteral("--quiet"));
    if (quiet)
        kvt::log::set_console_level(kvt::log::Level::warning);
    const QString port = QString::fromStdString(read_line(up[0]));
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
        const double cpu_start = cpu_seconds();
        QTimer::singleShot(kStreamSeconds * 1000, &app, &QCoreApplication::quit);
        app.exec();
        const double cpu_per_s = (cpu_seconds() - cpu_start) / (static_cast<double>(wall.elapsed()) / 1000.0);

        if (write(down[1], "s", 1) != 1)
            return 1;
        const std::string reply = read_line(up[0]);
        const std::uint64_t sent = std::stoull(reply.substr(0, reply.find(' ')));
        const int violations = std::stoi(reply.substr(reply.find(' ') + 1));
        // Drain what is still on its way.
        QElapsedTimer drain;
        drain.start();
        while (decoded < sent && drain.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, kTickMs);
            usleep(kTickMs * 1000);
            handle.read();
        }
        handle.close();

        std::printf("stream: %d s at 921600 baud, read every %d ms, console log %s\n", kStreamSeconds,
                    kTickMs, quiet ? "warnings only" : "at info");
        std::printf("frames sent:      %llu (%.0f per s)\n", static_cast<unsigned long long>(sent),
                    static_cast<double>(sent) / kStreamSeconds);
        std::printf("frames decoded:   %llu\n", static_cast<unsigned long long>(decoded));
        std::printf("frames lost:      %lld (gaps in sequence: %llu)\n",
                    static_cast<long long>(sent) - static_cast<long long>(decoded),
                    static_cast<unsigned long long>(gaps));
        std::printf("reading side CPU: %.3f s per s\n", cpu_per_s);
        std::printf("host violations:  %d\n", violations);
    }
    if (write(down[1], "q", 1) != 1)
        return 1;
    waitpid(child, nullptr, 0);
    return 0;
}
