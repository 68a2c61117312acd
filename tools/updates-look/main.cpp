// kvt-updates-look [--run] [--kernel] [--full] [--busy] [--advanced] [--restart-after S] [--swap]
// [--two-boot] [--no-sn] [--english] [--dark]: the main window connected to an emulated tester streaming at the full line
// rate, then the confirmed firmware update opens the chooser; with --run the chosen update starts a
// second later against a loopback server; --busy then asks for the advanced tool while that update
// has the tester. --advanced opens the advanced tool instead and starts its flash of a picked
// file. With --restart-after the tester restarts S seconds after its first image, whatever the
// host is doing then. With --swap the tester is unplugged once the chooser is open (with
// --advanced: once the flash has begun) and another one (another serial number) plugged in before
// the run starts. With --two-boot a second tester's
// bootloader comes up together with the tester's own after the bootloader command (no USB path on
// either), so the flasher's device choice asks which one it is. With --no-sn the tester gives no
// serial number of its own (and the emulated ports have no USB path), so the run asks whether the
// tester on its port is the chosen one.
#include "advanced_firmware_dialog.h"
#include "app_context.h"
#include "fake_port_enumerator.h"
#include "kvt_emulator.h"
#include "loopback_http_server.h"
#include "main_form_view.h"
#include "rnl_mainwindow.h"
#include "rnl_updates.h"
#include "startup.h"
#include "theme.h"
#include "updates_support.h"
#include "ymodem_bootloader_peer.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <clocale>
#include <memory>

using namespace kvt;

namespace {

/// The bootloader receiver that restarts the tester once, `after_s` after the first image.
class RestartingPeer : public test::YmodemBootloaderPeer
{
public:
    RestartingPeer(test::YmodemReceiver::Script script, double after_s)
        : YmodemBootloaderPeer(std::move(script)), after_s_(after_s)
    { }

    void on_tick(emulator::BootloaderLink& link) override
    {
        YmodemBootloaderPeer::on_tick(link);
        if (after_s_ < 0 || restarted_)
            return;
        if (written_at_ < 0 && wait_complete(0.0))
            written_at_ = link.now_s();
        if (written_at_ >= 0 && link.now_s() >= written_at_ + after_s_) {
            restarted_ = true;
            link.reenumerate_normal(0.3);
        }
    }

private:
    const double after_s_;
    double written_at_ = -1; // emulator thread only
    bool restarted_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const QStringList args = app.arguments();
    QTemporaryDir dir;
    AppContext ctx;
    ctx.SETTING_FILE = dir.filePath("settings.json");
    ctx.ARG_PATH = dir.path();
    ctx.ABS_PATH = dir.path();

    emulator::ScopedFakeEnumerator enumerator;
    emulator::KvtEmulator tester(enumerator.get());
    tester.set_full_line_rate(true);
    tester.set_reenumerate_delay(0.3);
    if (args.contains("--no-sn"))
        tester.set_sn_reply(emulator::Reply::none);
    test::YmodemReceiver::Script script;
    script.request_interval_s = 0.2;
    const int restart_arg = args.indexOf("--restart-after");
    const double restart_after =
        restart_arg >= 0 && restart_arg + 1 < args.size() ? args[restart_arg + 1].toDouble() : -1.0;
    tester.set_bootloader_peer(std::make_shared<RestartingPeer>(script, restart_after));

    std::unique_ptr<emulator::KvtEmulator> other; // --swap's, --two-boot's
    if (args.contains("--two-boot")) {
        other = std::make_unique<emulator::KvtEmulator>(enumerator.get());
        other->set_bootloader_peer(std::make_shared<test::YmodemBootloaderPeer>(script));
        other->set_reenumerate_delay(0.3);
        other->unplug();
        tester.set_mode_command_hook(
            [&other](int) { other->reenumerate(emulator::Mode::bootloader); });
    }
    test::LoopbackHttpServer http;
    QByteArray image(512 * 1024, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 167 + (i >> 9)) & 0xFF);
    http.script(UpdateServerConfig::kSystemFirmwarePath, { test::HttpReply::ok(image) });
    http.script(UpdateServerConfig::kKernelFirmwarePath, { test::HttpReply::ok(image) });
    UpdateServerConfig server;
    server.host = QStringLiteral("127.0.0.1");
    server.file_port = http.port();
    server.version_port = http.port();

    if (args.contains("--english")) {
        LaunchOptions options;
        options.english_arg = true;
        setup_english_mode(ctx, options);
    }
    {
        RNLMainwindow window(ctx);
        if (args.contains("--dark"))
            set_theme(ctx, QStringLiteral("dark"));
        window.move(0, 0);
        window.show();
        RNLUpdates updates(&window, ctx.VERSION, server);
        install_update_support(window, updates);
        QTimer::singleShot(
            500, &window, [&] { kvt::test::MainFormView(&window).btnConnect->click(); });
        QTimer::singleShot(2000, &updates, [&] {
            updates.show();
            if (args.contains("--advanced")) {
                const QString path = dir.filePath("picked.bin");
                QFile f(path);
                if (f.open(QIODevice::WriteOnly))
                    f.write(image);
                f.close();
                auto* tool = new AdvancedFirmwareDialog(&updates, &window);
                tool->file_path_edit->setText(path);
                tool->show();
                QTimer::singleShot(1500, tool, [tool] { tool->start_flash(); });
                // --swap: the tester leaves while the hand-over has its port closed, and another
                // is given the name before the flash opens it.
                if (args.contains("--swap")) {
                    QTimer::singleShot(1700, &updates, [&] {
                        tester.unplug();
                        other = std::make_unique<emulator::KvtEmulator>(enumerator.get());
                        other->set_serial_number("KVT01A24019999");
                    });
                }
                return;
            }
            updates._start_confirmed_firmware_update();
            if (!args.contains("--run"))
                return;
            // The chooser opens once the hand-over's waits are over (1.5 s).
            if (args.contains("--swap")) {
                QTimer::singleShot(2000, &updates, [&] {
                    tester.unplug();
                    other = std::make_unique<emulator::KvtEmulator>(enumerator.get());
                    other->set_serial_number("KVT01A24019999");
                });
            }
            // A tester that gives no serial number costs the hand-over its whole wait (2 s).
            QTimer::singleShot(args.contains("--no-sn") ? 4500 : 2500, &updates, [&] {
                if (AutoFirmwareProgressDialog* c = updates.chooser().auto_firmware_progress) {
                    QPushButton* b = args.contains("--kernel") ? c->kernel_btn
                        : args.contains("--full")              ? c->full_update_btn
                                                               : c->start_btn;
                    b->click();
                }
                if (args.contains("--busy"))
                    QTimer::singleShot(
                        6000, &updates, [&] { updates.show_advanced_firmware_dialog(); });
            });
        });
        app.exec();
    }
    return 0;
}
