// The main window, shown (offscreen unless QT_QPA_PLATFORM says otherwise, e.g. xcb under Xvfb)
// and connected by its connect button to the emulated tester, which streams live frames from a
// child process so that its CPU is not counted: first at 10 frames/s, then at the full
// 921600-baud line rate (about 2,190 frames/s). For each run it prints frames sent against
// samples stored, the program's CPU seconds per second, its context switches per second (how
// often it sleeps and wakes) and its peak memory.
//
//     mainwindow_stream_bench [seconds per run, default 30]
#include "app_context.h"
#include "emulator_child.h"
#include "kvt_log.h"
#include "mainwindow_ui.h"
#include "rnl_mainwindow.h"
#include "scripted_prompts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

double context_switches()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_nvcsw + u.ru_nivcsw);
}

/// One run against `emulator`; false when the window could not connect.
bool run(kvt::bench::EmulatorChild& emulator, const char* name, int seconds)
{
    qputenv("KVT_EMULATED_PORTS", (emulator.port() + QStringLiteral("=0906:5A3E")).toLocal8Bit());
    QTemporaryDir dir;
    kvt::AppContext ctx;
    ctx.ARG_PATH = ctx.ABS_PATH = dir.path();
    ctx.SETTING_FILE = dir.filePath(QStringLiteral("settings.json"));
    kvt::test::ScriptedPrompts prompts; // a failed connect must not wait on a box
    const long rss_before = kvt::bench::peak_rss_kb();
    auto window = std::make_unique<RNLMainwindow>(ctx);
    window->show();
    window->ui->btnConnect->click();
    if (!window->api) {
        std::fprintf(stderr, "%s: connect failed\n", name);
        return false;
    }
    // Let the connect settle before measuring.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    QElapsedTimer wall;
    wall.start();
    const double cpu_start = kvt::bench::cpu_seconds();
    const double switches_start = context_switches();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double elapsed = wall.elapsed() / 1000.0;
    const double cpu_per_s = (kvt::bench::cpu_seconds() - cpu_start) / elapsed;
    const double switches_per_s = (context_switches() - switches_start) / elapsed;

    const kvt::bench::StreamCount count = emulator.stop();
    // Rows appended since the connect's clear.
    auto stored = [&] {
        return window->data.read([](const kvt::RealtimeData::State& s) { return s.rings.total(); });
    };
    QElapsedTimer drain;
    drain.start();
    while (stored() < count.sent && drain.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::printf("---- %s: %d s, poll every %g ms, platform %s\n", name, seconds,
        window->sample_interval_ms(), qPrintable(QGuiApplication::platformName()));
    std::printf("frames sent:      %llu (%.0f per s, counted from the connect)\n",
        static_cast<unsigned long long>(count.sent),
        static_cast<double>(count.sent) / (elapsed + 1.0));
    std::printf("samples stored:   %llu\n", static_cast<unsigned long long>(stored()));
    std::printf("difference:       %lld\n",
        static_cast<long long>(count.sent) - static_cast<long long>(stored()));
    std::printf("program CPU:      %.3f s per s\n", cpu_per_s);
    std::printf("context switches: %.0f per s\n", switches_per_s);
    std::printf("peak memory:      %.1f MB (%.1f MB before the window)\n",
        kvt::bench::peak_rss_kb() / 1024.0, rss_before / 1024.0);
    std::printf("host violations:  %d\n", count.violations);
    std::fflush(stdout);
    window->ui->btnConnect->click(); // disconnect before the window goes
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    // Both children are forked before any Qt object exists.
    kvt::bench::EmulatorChild slow(true, 0.1);
    kvt::bench::EmulatorChild full(true);
    if (slow.port().isEmpty() || full.port().isEmpty())
        return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    kvt::log::set_console_level(kvt::log::Level::warning);
    bool ok = run(slow, "10 frames/s", seconds);
    ok = run(full, "full line rate", seconds) && ok;
    return ok ? 0 : 1;
}
