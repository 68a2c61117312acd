// Shows the three windows for a look under a real display (not a test): the graphics dialog,
// the floating monitor over a plain window, and the Qi log with traffic from the emulated
// tester. Usage: windows_look graphics|floating|qilog [seconds]
#include "app_context.h"
#include "fake_port_enumerator.h"
#include "floating_window.h"
#include "kvt_emulator.h"
#include "polling_host.h"
#include "qi_log_window.h"
#include "rnl_graphics.h"
#include "theme.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <clocale>
#include <cstdio>

// argv[1] picks the scene, with qilog as the default, and argv[2] gives the run time in seconds,
// with 8 as the default. Non-numeric text turns into 0 through toInt, so the app quits almost at
// once.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // QApplication can set the locale from the environment, so LC_NUMERIC is reset to "C"
    // afterwards to keep a dot as the decimal separator in C number formatting.
    std::setlocale(LC_NUMERIC, "C");
    const QString scene = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("qilog");
    const int seconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 8;

    kvt::AppContext ctx;
    // A fixed file, so looks at the windows do not touch the real settings.
    ctx.SETTING_FILE = QStringLiteral("/tmp/windows_look_settings.json");
    kvt::set_theme(ctx, ctx.setting.theme());

    QMainWindow main_window;
    main_window.resize(920, 800);

    kvt::emulator::ScopedFakeEnumerator enumerator;
    std::unique_ptr<kvt::emulator::KvtEmulator> emu;
    kvt::test::PollingHost host;
    host.on_poll_failure = [](const std::exception& e) { std::fprintf(stderr, "%s\n", e.what()); };

    // All three windows are built whatever the scene, but only the chosen one is shown.
    RNLGraphics graphics(ctx);
    QiLogWindow qi_log(host);
    TransparentFloatingWindow floating(ctx.setting);

    if (scene == QLatin1String("graphics")) {
        main_window.show();
        graphics.show();
    } else if (scene == QLatin1String("floating")) {
        main_window.resize(1200, 900);
        main_window.move(0, 0);
        main_window.show();
        floating.update_values(5.1234, 1.5, 123.456);
        floating.switch_visibility();
    } else {
        // Only the Qi log scene creates the emulator. Its script holds 40 pairs of packets, the
        // first of each pair carrying the counter i as its last byte.
        emu = std::make_unique<kvt::emulator::KvtEmulator>(enumerator.get());
        std::vector<kvt::emulator::QiPacket> script;
        for (int i = 0; i < 40; ++i) {
            script.push_back({ true, QByteArray::fromHex("0103") + QByteArray(1, char(i)) });
            script.push_back({ false, QByteArray::fromHex("4410") });
        }
        emu->set_qi_script(script);
        host.api = std::make_shared<kvt::PDVarkel>(emu->port(), 921600, true);
        qi_log.show_log_window();
        qi_log.add_log(QStringLiteral("<b>not bold</b> C:\\<dir>"), QStringLiteral("WARNING"));
        qi_log.start_protocol_analysis();
    }
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    const int rc = app.exec();
    // Releases the tester link before the windows, host and emulator are destroyed.
    host.api.reset();
    return rc;
}
