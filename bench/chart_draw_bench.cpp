// The main chart's draw tick (curves, Y rules, time axis, overview strip, both plots painted)
// and a crosshair move, with 100,000 and 1,000,000 stored samples, offscreen, antialiasing on.
// Each tick adds one new sample first, as at the default 20 ms sample interval.
#include "chart_form.h"
#include "chart_options.h"
#include "file_notices.h"
#include "live_chart.h"
#include "main_window_host.h"
#include "overview_strip.h"
#include "qcustomplot.h"
#include "realtime_data.h"
#include "setting.h"

#include <QApplication>
#include <QMainWindow>

#include <benchmark/benchmark.h>
#include <clocale>
#include <cmath>
#include <memory>

namespace {

// Builds a live chart in an offscreen main window and fills its store with a sine-shaped voltage
// and current. It then times three cases: a draw tick after one new sample, a crosshair sweep
// across the plot, and the first tick after the store is cleared and refilled. Rig owns the
// window, form, data, settings and host, which the chart holds by reference; the chart is declared
// last, so it is destroyed before any of them. BenchHost answers the chart with fixed values: no
// device, a 20 ms interval, time zero and data requests that do nothing.
class BenchHost : public kvt::MainWindowHost
{
public:
    explicit BenchHost(QWidget* w, kvt::RealtimeData& d, kvt::Setting& s)
        : window(w), data(d), setting(s)
    { }

    std::shared_ptr<kvt::DeviceHandle> current_api() const override { return nullptr; }

    QWidget* host_window() override { return window; }

    kvt::RealtimeData& live_data() override { return data; }

    kvt::Setting& settings() override { return setting; }

    kvt::FileNotices& file_notices() override { return notices; }

    double sample_interval_ms() const override { return 20.0; }

    void start_data_request(double) override { }

    void stop_data_request() override { }

    kvt::ConnectionEvents& connection_events() override { return events; }

    double now() const override { return 0.0; }

    QWidget* window;
    kvt::RealtimeData& data;
    kvt::Setting& setting;
    kvt::ConnectionEvents events;
    kvt::FileNotices notices;
};

struct Rig
{
    // Shows the window and processes events before filling the store, then takes a readout, draws
    // and paints once. Each timed tick therefore starts after the whole-store copy has already
    // happened.
    explicit Rig(int samples) : live(samples, 0.0)
    {
        chart =
            std::make_unique<kvt::LiveChart>(form.widgets, live, setting, options, host, &window);
        chart->initGraph();
        window.resize(920, 800);
        window.show();
        QApplication::processEvents();
        for (int k = 0; k < samples; ++k)
            add();
        live.take_readout(); // as the readout timer would
        chart->draw_graph(); // the first tick copies the whole store
        paint();
    }

    void add()
    {
        // Samples are 0.02 s apart; the values come from the old stamp and are stored under the
        // new one. For example, the first call stores v = 9.0 and i = 1.2 at stamp 0.02.
        const double t = stamp;
        stamp += 0.02;
        const double v = 9.0 + 2.5 * std::sin(t * 0.5);
        const double i = 1.2 + 0.5 * std::sin(t * 1.7);
        live.append_sample(v, i, stamp, 1e7, false);
    }

    void paint()
    {
        chart->plot()->replot(QCustomPlot::rpImmediateRefresh);
        chart->overview()->thumbnail_widget->replot(QCustomPlot::rpImmediateRefresh);
    }

    QMainWindow window;
    kvt::test::ChartForm form { window };
    kvt::RealtimeData live;
    kvt::Setting setting;
    kvt::ChartOptions options; // antialiasing on by default
    BenchHost host { &window, live, setting };
    std::unique_ptr<kvt::LiveChart> chart;
    double stamp = 0.0;
};

void BM_DrawTick(benchmark::State& state)
{
    Rig rig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rig.add();
        rig.chart->draw_graph();
        rig.paint();
    }
    // Reports how many points curve1 holds after the last timed tick.
    state.counters["points"] = rig.chart->curve1->data()->size();
}

BENCHMARK(BM_DrawTick)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_CrosshairMove(benchmark::State& state)
{
    Rig rig(static_cast<int>(state.range(0)));
    QCPAxisRect* rect = rig.chart->plot()->axisRect();
    int step = 0;
    for (auto _ : state) {
        // Moves the cursor in 400 even steps across the axis rect's width. The modulo wraps step
        // 400 back to the left edge.
        const double x = rect->left() + (step++ % 400) * rect->width() / 400.0;
        rig.chart->onMouseMoved(QPointF(x, rect->center().y()));
        // repaint paints at once, so the crosshair's drawing falls inside the timed loop.
        rig.chart->plot()->repaint();
    }
}

BENCHMARK(BM_CrosshairMove)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_FirstTickWholeStore(benchmark::State& state)
{
    Rig rig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rig.chart->clear_without_question();
        // Refilling the store and taking the readout are untimed. Only the clear, the first
        // whole-store draw and the paint are measured. The stamp restarts at host.now(), which is
        // 0.0, as it did at construction.
        state.PauseTiming();
        rig.stamp = rig.host.now();
        for (int k = 0; k < state.range(0); ++k)
            rig.add();
        rig.live.take_readout(); // as the readout timer would
        state.ResumeTiming();
        rig.chart->draw_graph();
        rig.paint();
    }
}

// Uses three fixed iterations, since each one refills up to a million samples outside the timing.
BENCHMARK(BM_FirstTickWholeStore)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // The platform plugin is chosen when QApplication is constructed, so this must be set before
    // it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Set after QApplication, which may apply the environment's locale, so that numbers use the C
    // locale's decimal point.
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
