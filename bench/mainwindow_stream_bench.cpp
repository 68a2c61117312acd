// The offscreen main window connected (by its connect button) to the emulated tester, which
// streams live frames at the full 921600-baud line rate for 30 s from a child process, so that
// its CPU is not counted. Prints frames sent against samples stored, the program's CPU seconds
// per second and its peak memory.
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
#include <string>
#include <unistd.h>

namespace {

constexpr int kStreamSeconds = 30;

} // namespace

int main(int argc, char** argv)
{
    kvt::bench::EmulatorChild emulator;
    if (emulator.port().isEmpty())
        return 1;
    const QString port = emulator.port();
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
        const long rss_before = kvt::bench::peak_rss_kb();
        auto window = std::make_unique<RNLMainwindow>(ctx);
        window->show();
        window->ui->btnConnect->click();
        if (!window->api) {
            std::fprintf(stderr, "connect failed\n");
            code = 1;
        } else {
            QElapsedTimer wall;
            wall.start();
            const double cpu_start = kvt::bench::cpu_seconds();
            QTimer::singleShot(kStreamSeconds * 1000, &app, &QCoreApplication::quit);
            app.exec();
            const double cpu_per_s =
                (kvt::bench::cpu_seconds() - cpu_start) / (wall.elapsed() / 1000.0);

            const kvt::bench::StreamCount count = emulator.stop();
            const std::uint64_t sent = count.sent;
            const int violations = count.violations;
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
            std::printf("frames sent:      %llu (%.0f per s)\n",
                static_cast<unsigned long long>(sent), static_cast<double>(sent) / kStreamSeconds);
            std::printf("samples stored:   %llu\n", static_cast<unsigned long long>(stored()));
            std::printf("difference:       %lld\n",
                static_cast<long long>(sent) - static_cast<long long>(stored()));
            std::printf("program CPU:      %.3f s per s\n", cpu_per_s);
            std::printf("peak memory:      %.1f MB (%.1f MB before the window)\n",
                kvt::bench::peak_rss_kb() / 1024.0, rss_before / 1024.0);
            std::printf("host violations:  %d\n", violations);
        }
        window.reset();
    }
    return code;
}
