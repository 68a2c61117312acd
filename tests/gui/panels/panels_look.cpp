// Shows the device panels' widgets (as a plain grid) and the emulated tester streaming, for a
// look by eye (Xvfb and a screenshot). Argument: seconds to stay up.
// At one second the serial-number and version queries run.
#include "panels_host.h"

#include <QApplication>
#include <QTimer>

#include <clocale>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 6;

    kvt::emulator::ScopedFakeEnumerator enumerator;
    kvt::emulator::KvtEmulator emu(enumerator.get());
    emu.set_live_period(0.001);
    emu.set_extended_period(0.2);
    emu.set_live_values(9000, 1500, 3);

    kvt::test::PanelsHost host;
    kvt::DevicePanels panels(host.ui, host.data, host);
    host.connect_to(emu.port(), panels);
    host.window.resize(1280, 900);
    host.window.show();

    QTimer::singleShot(1000, [&] {
        host.ui.check_sn_bt->click();
        host.ui.check_ver_bt->click();
    });
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    return app.exec();
}
