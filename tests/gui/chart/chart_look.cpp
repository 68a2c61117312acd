// Shows the live chart with its graph bar fed by the emulated tester, for looking at it under
// Xvfb: kvt-chart-look [seconds-before-crosshair]. After that many seconds (default 6) a mouse
// move is sent over the chart so that the crosshair box shows; the program runs until closed.
#include "chart_form.h"
#include "chart_options.h"
#include "kvt_emulator.h"
#include "live_chart.h"
#include "pd_varkel.h"
#include "qcustomplot.h"
#include "realtime_data.h"
#include "serial_port.h"
#include "setting.h"
#include "test_host.h"

#include <QApplication>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTimer>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

class PathRegistry : public kvt::emulator::PortRegistry
{
public:
    void add_port(const kvt::PortInfo& info) override { path = info.port; }

    void remove_port(const QString&) override { }

    QString path;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const int crosshair_after_s = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 6;

    auto registry = std::make_shared<PathRegistry>();
    kvt::emulator::KvtEmulator emulator(registry);
    emulator.set_live_period(0.02);

    QMainWindow window;
    kvt::test::ChartForm form(window);
    kvt::RealtimeData live(100000, kvt::monotonic_seconds());
    kvt::Setting setting;
    kvt::ChartOptions options;
    kvt::test::HostOn host(&window, live, setting);
    kvt::LiveChart chart(form.widgets, live, setting, options, host, &window);
    chart.initGraph();

    auto device = std::make_shared<kvt::PDVarkel>(registry->path, 921600, true);
    host.api = device;
    device->kvt_protocol()->set_realtime_data_callback([&](int vout, int, int isence, int) {
        live.append_sample(
            vout / 1000.0, isence / 1000.0, device->kvt_protocol()->frame_time(), 1e7, false);
    });
    host.clock = &kvt::monotonic_seconds; // the clock the frames are stamped with
    live.restart_timing(host.now());
    device->kvt_start_protocol();

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { device->read(); });
    poll.start(20);
    QTimer draw;
    QObject::connect(&draw, &QTimer::timeout, &chart, &kvt::LiveChart::draw_graph);
    chart.set_draw_timer(&draw);
    draw.start(20);

    // A varying signal: a slow sine on the voltage, a faster one on the current.
    QTimer wave;
    double phase = 0;
    QObject::connect(&wave, &QTimer::timeout, [&] {
        phase += 0.05;
        emulator.set_live_values(static_cast<int>(9000 + 2500 * std::sin(phase)),
            static_cast<int>(1200 + 500 * std::sin(phase * 3.1)), 2);
    });
    wave.start(50);

    QTimer::singleShot(crosshair_after_s * 1000, &window, [&] {
        QCustomPlot* plot = chart.plot();
        const QPointF at(plot->axisRect()->left() + plot->axisRect()->width() * 0.6,
            plot->axisRect()->center().y());
        QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(plot, &move);
        std::printf("crosshair: %s\n", qPrintable(chart.crosshair_label->text()));
        std::fflush(stdout);
    });

    window.resize(920, 800);
    window.show();
    return app.exec();
}
