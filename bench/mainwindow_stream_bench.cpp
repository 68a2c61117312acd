// The main window, shown (offscreen unless QT_QPA_PLATFORM says otherwise, e.g. xcb under Xvfb)
// and connected by its connect button to the emulated tester, which streams live frames from a
// child process so that its CPU is not counted: connected with no data (the tester answers but
// streams nothing), at 10 frames/s, at 500 frames/s and at the full 921600-baud line rate (about
// 2,190 frames/s); then the stream a tester on a real load gives, one frame per write with
// values that change on every frame (a sawtooth, steps and noise on every field the chart and
// the strip show), at 10, 500 and 2,190 frames/s. Every run is a process of its own, so that its
// peak memory is its own; the rates take turns, and each rate runs `runs` times. For each run it
// prints frames sent against samples stored, the program's CPU seconds per second, how often
// the GUI thread woke (voluntary context switches of that thread: each is a sleep that ended;
// its involuntary ones, preemptions, are printed beside them),
// the whole program's context switches and its peak memory; then the medians per rate.
//
//     mainwindow_stream_bench [seconds per run, default 30] [runs per rate, default 3]
//                             [rates to run, comma-separated keys, default all]
//     mainwindow_stream_bench --one <key> <seconds>   (one run, in this process)
//
// Keys: idle, 10, 500, full (the calm stream); t10, t500, tfull (the tester's stream).
//
// With KVT_BENCH_PORT set, --one connects to a tester already running on that port (such as
// tools/kvt-emulator) instead of forking one: for a memory profiler that must not follow a fork.
// Frames sent are then not known.
#include "app_context.h"
#include "emulator_child.h"
#include "kvt_log.h"
#include "main_form_view.h"
#include "rnl_mainwindow.h"
#include "scripted_prompts.h"
#include "startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Rate
{
    const char* key; ///< the --one argument
    const char* name;
    double live_period_s; ///< 0: the full line rate; below 0: no live data at all
    bool tester_stream; ///< one frame per write, changing on every frame
};

constexpr std::array<Rate, 7> kRates { { { "idle", "no data", -1.0, false },
    { "10", "10 frames/s", 0.1, false }, { "500", "500 frames/s", 0.002, false },
    { "full", "full line rate", 0.0, false }, { "t10", "tester 10/s", 0.1, true },
    { "t500", "tester 500/s", 0.002, true }, { "tfull", "tester full", 0.0, true } } };

/// What one run measured; printed by the run's process as one line and read back by the parent.
struct Figures
{
    double sent = 0;
    double stored = 0;
    double frames_per_s = 0;
    double cpu_per_s = 0;
    double gui_wakeups_per_s = 0;
    double gui_preempted_per_s = 0;
    double switches_per_s = 0;
    double peak_mb = 0;
    double before_mb = 0;
    double violations = 0;
};

constexpr const char* kResultTag = "RESULT";

double switches(int who, bool voluntary_only)
{
    rusage u {};
    getrusage(who, &u);
    return static_cast<double>(u.ru_nvcsw + (voluntary_only ? 0 : u.ru_nivcsw));
}

/// One run against `emulator` (none: the tester on KVT_BENCH_PORT); false when the window could
/// not connect.
bool run_window(kvt::bench::EmulatorChild* emulator, const Rate& rate, int seconds)
{
    const QString port =
        emulator ? emulator->port() : QString::fromLocal8Bit(qgetenv("KVT_BENCH_PORT"));
    qputenv("KVT_EMULATED_PORTS", (port + QStringLiteral("=0906:5A3E")).toLocal8Bit());
    QTemporaryDir dir;
    kvt::AppContext ctx;
    ctx.ARG_PATH = ctx.ABS_PATH = dir.path();
    ctx.SETTING_FILE = dir.filePath(QStringLiteral("settings.json"));
    kvt::test::ScriptedPrompts prompts; // a failed connect must not wait on a box
    const long rss_before = kvt::bench::peak_rss_kb();
    auto window = std::make_unique<RNLMainwindow>(ctx);
    window->resize(1400, 900);
    window->show();
    QPushButton* connect_button = kvt::test::MainFormView(window.get()).btnConnect;
    connect_button->click();
    QElapsedTimer connecting; // the connect runs its steps on timers
    connecting.start();
    while (window->connect_pending() && !connecting.hasExpired(5000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!window->api || window->connect_pending()) {
        std::fprintf(stderr, "%s: connect failed\n", rate.name);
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
    const double switches_start = switches(RUSAGE_SELF, false);
    const double wakeups_start = switches(RUSAGE_THREAD, true); // this is the GUI thread
    const double gui_switches_start = switches(RUSAGE_THREAD, false);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double elapsed = wall.elapsed() / 1000.0;
    Figures f;
    f.cpu_per_s = (kvt::bench::cpu_seconds() - cpu_start) / elapsed;
    f.switches_per_s = (switches(RUSAGE_SELF, false) - switches_start) / elapsed;
    f.gui_wakeups_per_s = (switches(RUSAGE_THREAD, true) - wakeups_start) / elapsed;
    f.gui_preempted_per_s =
        (switches(RUSAGE_THREAD, false) - gui_switches_start) / elapsed - f.gui_wakeups_per_s;

    const kvt::bench::StreamCount count = emulator ? emulator->stop() : kvt::bench::StreamCount {};
    // Rows appended since the connect's clear.
    auto stored = [&] {
        return window->data.read([](const kvt::RealtimeData::State& s) { return s.rings.total(); });
    };
    QElapsedTimer drain;
    drain.start();
    while (stored() < count.sent && drain.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    f.sent = static_cast<double>(count.sent);
    f.stored = static_cast<double>(stored());
    f.frames_per_s = f.sent / (elapsed + 1.0);
    f.peak_mb = kvt::bench::peak_rss_kb() / 1024.0;
    f.before_mb = rss_before / 1024.0;
    f.violations = count.violations;
    std::printf("%s %.0f %.0f %.1f %.4f %.1f %.1f %.1f %.2f %.2f %.0f\n", kResultTag, f.sent,
        f.stored, f.frames_per_s, f.cpu_per_s, f.gui_wakeups_per_s, f.gui_preempted_per_s,
        f.switches_per_s, f.peak_mb, f.before_mb, f.violations);
    std::fflush(stdout);
    connect_button->click(); // disconnect before the window goes
    return true;
}

/// The --one mode: the emulator child is forked before any Qt object exists.
int run_one(int argc, char** argv, const Rate& rate, int seconds)
{
    std::unique_ptr<kvt::bench::EmulatorChild> emulator;
    if (qEnvironmentVariableIsEmpty("KVT_BENCH_PORT")) {
        emulator = std::make_unique<kvt::bench::EmulatorChild>(
            true, rate.live_period_s, rate.tester_stream);
        if (emulator->port().isEmpty())
            return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    kvt::AppContext start; // as the program starts: no OpenGL on this platform
    kvt::probe_opengl(start);
    kvt::use_raster_windows(start);
    QApplication app(argc, argv);
    kvt::log::set_console_level(kvt::log::Level::warning);
    return run_window(emulator.get(), rate, seconds) ? 0 : 1;
}

/// Runs this program with --one and reads its result line; none when the run failed.
bool spawn_run(const Rate& rate, int seconds, Figures& out)
{
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fd[1], STDOUT_FILENO);
        close(pipe_fd[0]);
        close(pipe_fd[1]);
        const std::string secs = std::to_string(seconds);
        execl("/proc/self/exe", "mainwindow_stream_bench", "--one", rate.key, secs.c_str(),
            static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fd[1]);
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(pipe_fd[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(pipe_fd[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const size_t at = text.find(kResultTag);
    if (at == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fputs(text.c_str(), stderr);
        return false;
    }
    return std::sscanf(text.c_str() + at + std::strlen(kResultTag),
               "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &out.sent, &out.stored, &out.frames_per_s,
               &out.cpu_per_s, &out.gui_wakeups_per_s, &out.gui_preempted_per_s,
               &out.switches_per_s, &out.peak_mb, &out.before_mb, &out.violations)
        == 10;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void print_run(const Rate& rate, int k, const Figures& f)
{
    std::printf("%-15s run %d: sent %.0f (%.0f/s), stored %.0f, lost %.0f, CPU %.3f s/s, GUI "
                "wake-ups %.1f/s (and %.1f/s preempted), switches %.0f/s, peak %.1f MiB (%.1f "
                "before the window), violations %.0f\n",
        rate.name, k, f.sent, f.frames_per_s, f.stored, f.sent - f.stored, f.cpu_per_s,
        f.gui_wakeups_per_s, f.gui_preempted_per_s, f.switches_per_s, f.peak_mb, f.before_mb,
        f.violations);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--one") == 0) {
        for (const Rate& rate : kRates) {
            if (std::strcmp(argv[2], rate.key) == 0)
                return run_one(argc, argv, rate, std::max(1, std::atoi(argv[3])));
        }
        std::fprintf(stderr, "unknown rate %s\n", argv[2]);
        return 2;
    }
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string chosen = argc > 3 ? "," + std::string(argv[3]) + "," : std::string();
    auto wanted = [&](const Rate& rate) {
        return chosen.empty()
            || chosen.find("," + std::string(rate.key) + ",") != std::string::npos;
    };
    std::printf("%d s per run, %d runs per rate, platform %s\n", seconds, runs,
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? "offscreen"
                                                       : qgetenv("QT_QPA_PLATFORM").constData());
    std::array<std::vector<Figures>, kRates.size()> results;
    bool ok = true;
    for (int k = 1; k <= runs; ++k) {
        for (size_t r = 0; r < kRates.size(); ++r) {
            if (!wanted(kRates[r]))
                continue;
            Figures f;
            if (!spawn_run(kRates[r], seconds, f)) {
                std::fprintf(stderr, "%s run %d failed\n", kRates[r].name, k);
                ok = false;
                continue;
            }
            print_run(kRates[r], k, f);
            results[r].push_back(f);
        }
    }
    std::printf("---- medians of %d runs\n", runs);
    std::printf("%-15s %10s %6s %10s %12s %10s %10s\n", "rate", "frames/s", "lost", "CPU s/s",
        "GUI wake/s", "switch/s", "peak MiB");
    for (size_t r = 0; r < kRates.size(); ++r) {
        if (results[r].empty())
            continue;
        auto pick = [&](double Figures::*field) {
            std::vector<double> v;
            for (const Figures& f : results[r])
                v.push_back(f.*field);
            return median(v);
        };
        double lost = 0;
        for (const Figures& f : results[r])
            lost = std::max(lost, f.sent - f.stored);
        std::printf("%-15s %10.0f %6.0f %10.3f %12.1f %10.0f %10.1f\n", kRates[r].name,
            pick(&Figures::frames_per_s), lost, pick(&Figures::cpu_per_s),
            pick(&Figures::gui_wakeups_per_s), pick(&Figures::switches_per_s),
            pick(&Figures::peak_mb));
    }
    std::printf("(lost: the most of any run)\n");
    return ok ? 0 : 1;
}
