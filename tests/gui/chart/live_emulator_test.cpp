// The chart against the emulated tester: live frames reach the store through the protocol's
// realtime callback, and the draw tick scrolls the view with them.
#include "chart_fixture.h"
#include "fake_port_enumerator.h"
#include "kvt_emulator.h"
#include "pd_varkel.h"

#include <QTimer>

namespace kvt::test {
namespace {

    class LiveChartEmulator : public ChartFixture
    {
    protected:
        void SetUp() override
        {
            emu = std::make_unique<emulator::KvtEmulator>(enumerator.get());
            emu->set_live_period(0.01);
            emu->set_live_values(7200, 1040, 2);
            device = std::make_shared<PDVarkel>(emu->port(), 921600, true);
            host.api = device;
            device->kvt_protocol()->set_realtime_data_callback(
                [this](int vout, int, int isence, int) {
                    add_sample(
                        live, vout / 1000.0, isence / 1000.0, device->kvt_protocol()->frame_time());
                });
            // Frames are stamped on the serial layer's clock: the host and the store use it too.
            host.clock = &monotonic_seconds;
            live.restart_timing(host.now());
            device->kvt_start_protocol();
            QObject::connect(&poll, &QTimer::timeout, [this] { device->read(); });
            QObject::connect(&draw, &QTimer::timeout, chart.get(), &LiveChart::draw_graph);
            chart->set_draw_timer(&draw);
            poll.start(10);
            draw.start(20);
        }

        void TearDown() override
        {
            poll.stop();
            draw.stop();
            device->close();
            EXPECT_TRUE(emu->violations().isEmpty()) << emu->violations().join("\n").toStdString();
        }

        emulator::ScopedFakeEnumerator enumerator;
        std::unique_ptr<emulator::KvtEmulator> emu;
        std::shared_ptr<PDVarkel> device;
        QTimer poll;
        QTimer draw;
    };

    TEST_F(LiveChartEmulator, ChartScrollsWithLiveSamples)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return points1() >= 50; }, 5000));
        const double first_upper = plot()->xAxis->range().upper;
        ASSERT_TRUE(QTest::qWaitFor([&] { return points1() >= 250; }, 8000));
        EXPECT_GT(plot()->xAxis->range().upper, first_upper);
        EXPECT_NEAR(plot()->yAxis->range().upper, 9.2, 1e-9);
        EXPECT_NEAR(plot()->yAxis2->range().upper, 1.54, 1e-9);
        EXPECT_GT(strip()->thumbnail_curve_voltage->data()->size(), 10);
        // The curves mirror the store exactly, however the frames were grouped into reads.
        chart->draw_graph();
        EXPECT_EQ(curve_keys(chart->curve1), stored_times());
    }

} // namespace
} // namespace kvt::test
