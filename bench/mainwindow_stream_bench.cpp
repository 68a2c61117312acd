// The offscreen main window connected (by its connect button) to the emulated tester, which
// streams live frames at the full 921600-baud line rate for 30 s from a child process, so that
// its CPU is not counted. Prints frames sent against samples stored, the program's CPU seconds
// per second and its peak memory.
#include "app_context.h"
#include "kvt_emulator.h"
#include "kvt_log.h"
#include "mainwindow_ui.h"
#include "rnl_mainwindow.h"
#include "scripted_prompts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kStreamSeconds = 30;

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

long peak_rss_kb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

/// The child: runs the emulator; "s" stops the stream and answers the count of frames sent.
int run_emulator(int to_parent, int from_parent)
{
    auto registry = std::make_shared<PathRegistry>();
    kvt::emulator::KvtEmulator emu(registry);
    emu.set_full_line_rate(true);
    const std::string path = registry->path.toStdString() + "\n";
    if (write(to_parent, path.data(), path.size()) < 0)
        return 1;
    char command = 0;
    while (read(from_parent, &command, 1) == 1) {
        if (command == 's') {
            emu.stall(-1);
            usleep(300000);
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

    const QString port = QString::fromStdString(read_line(up[0]));
    qputenv("KVT_EMULATED_PORTS", (port + QStringLiteral("=0906:5A3E")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    int code = 0;
    {
        QApplication app(argc, argv);
        kvt::log::set_console_level(kvt::log::Level::warning);
        QTemporaryDir dir;
        kvt::AppContext ctx;
        ctx.ARG_PATH = ctx.ABS_PATH = dir.path();
        ctx.SETTING_FILE = dir.filePath(QStringLiteral("settings.json"));
        kvt::test::ScriptedPrompts prompts; // a failed connect must not wait on a box
        const long rss_before = peak_rss_kb();
        auto window = std::make_unique<RNLMainwindow>(ctx);
        window->show();
        window->ui->btnConnect->click();
        if (!window->api) {
            std::fprintf(stderr, "connect failed\n");
            code = 1;
        } else {
            QElapsedTimer wall;
            wall.start();
            const double cpu_start = cpu_seconds();
            QTimer::singleShot(kStreamSeconds * 1000, &app, &QCoreApplication::quit);
            app.exec();
            const double cpu_per_s = (cpu_seconds() - cpu_start) / (wall.elapsed() / 1000.0);

            if (write(down[1], "s", 1) != 1)
                return 1;
            const std::string reply = read_line(up[0]);
            const std::uint64_t sent = std::stoull(reply.substr(0, reply.find(' ')));
            const int violations = std::stoi(reply.substr(reply.find(' ') + 1));
            auto stored = [&] {
                std::lock_guard<std::mutex> g(window->data.sync_lock);
                return window->data.rings.total();
            };
            QElapsedTimer drain;
            drain.start();
            while (stored() < sent && drain.elapsed() < 3000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::printf("stream:           %d s at the 921600-baud line rate, poll every %g ms\n",
                        kStreamSeconds, window->data_ms);
            std::printf("frames sent:      %llu (%.0f per s)\n", static_cast<unsigned long long>(sent),
                        static_cast<double>(sent) / kStreamSeconds);
            std::printf("samples stored:   %llu\n", static_cast<unsigned long long>(stored()));
            std::printf("difference:       %lld\n",
                        static_cast<long long>(sent) - static_cast<long long>(stored()));
            std::printf("program CPU:      %.3f s per s\n", cpu_per_s);
            std::printf("peak memory:      %.1f MB (%.1f MB before the window)\n",
                        peak_rss_kb() / 1024.0, rss_before / 1024.0);
            std::printf("host violations:  %d\n", violations);
        }
        window.reset();
    }
    if (write(down[1], "q", 1) != 1)
        return 1;
    waitpid(child, nullptr, 0);
    return code;
}
