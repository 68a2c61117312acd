// Connect, stream, disconnect and link loss against the emulated tester on a pseudo-terminal,
// with the offscreen main window on the steady clock.
#include "applestyledisplay.h"
#include "denied_port_node.h"
#include "device_dialogs.h"
#include "device_discovery.h"
#include "fake_serial_port.h"
#include "kvt_emulator_frames.h"
#include "live_chart.h"
#include "log_capture.h"
#include "mainwindow_fixture.h"
#include "pd_varkel.h"
#include "recorder.h"
#include "rnl_thread.h"
#include "store_peek.h"
#include "updates_host.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <grp.h>

using kvt::ConnectionState;
using kvt::emulator::EmulatorOptions;
using kvt::emulator::Mode;
using kvt::test::CustomAnswer;
using kvt::test::EmulatorFixture;

namespace {

// Text the status label shows once a connection is up. The tests compare the label against it
// rather than reading a flag, so changing the shown text breaks every connect test here.
const QString kConnected = QStringLiteral("已连接");
// Text for no connection. A bootloader connection shows a third text, so "not kConnected" is not
// the same as "kDisconnected".
const QString kDisconnected = QStringLiteral("未连接");

/// Handles made while it lives open `port` instead of a real one.
class ScopedPortFactory
{
public:
    // Every port request while this object lives gets the same shared `port`, so all handles built
    // in that span share one fake. The lambda captures the shared pointer by value and keeps the
    // fake alive until the factory is replaced.
    explicit ScopedPortFactory(kvt::SerialPortPtr port)
    {
        kvt::set_serial_port_factory_for_test([port] { return port; });
    }

    // Passing an empty function hands port creation back to the normal path. The reset is
    // unconditional, so nesting two of these ends the outer override when the inner one dies.
    ~ScopedPortFactory() { kvt::set_serial_port_factory_for_test({}); }

    // Copying is deleted because each copy's destructor would clear the factory and end the
    // override while the original still lives.
    ScopedPortFactory(const ScopedPortFactory&) = delete;
    ScopedPortFactory& operator=(const ScopedPortFactory&) = delete;
};

} // namespace

class Connect : public EmulatorFixture
{
protected:
    void SetUp() override
    {
        EmulatorFixture::SetUp();
        // Registering the enum lets QSignalSpy store connection_state_changed arguments as
        // QVariants, and lets `value<ConnectionState>()` read them back. It has to happen before
        // any spy in a test is made.
        qRegisterMetaType<kvt::ConnectionState>();
    }

    // Every connect check reads this label, so the tests follow what the user sees, not internal
    // state.
    QString label() { return ui().labelConnectState->text(); }

    /// Starts one normal-mode tester, builds the window and connects by the button.
    void connect_one(double period_s = 0.01)
    {
        emu = make_emulator();
        // The period is in seconds, so the default 0.01 means one live frame every 10 ms.
        emu->set_live_period(period_s);
        make_window(false);
        click_connect();
        // In a void helper an ASSERT returns only from the helper, not from the test. Callers then
        // run on, and their later checks fail instead.
        ASSERT_EQ(label(), kConnected);
        ASSERT_TRUE(window->api);
    }
};

TEST_F(Connect, DiscoveryConnectSendsStartProtocolOnceAndStreams)
{
    connect_one();
    QSignalSpy states(
        &window->connection_events(), &kvt::ConnectionEvents::connection_state_changed);
    EXPECT_EQ(window->rnl_thread->api, window->api);
    // After a connect the poll timer runs at a 20 ms interval, while connect_one's frames come
    // every 10 ms. For the store to keep pace, a tick must take in about two frames.
    EXPECT_TRUE(window->rnl_thread->data_timer->isActive());
    EXPECT_EQ(window->rnl_thread->data_timer->interval(), 20);
    ASSERT_TRUE(wait_for([&] { return stored_samples() >= 20; }));
    // Exactly one start-protocol command may reach the tester per connect. A second one would mean
    // a connect step ran twice.
    EXPECT_EQ(start_protocol_commands(*emu), 1);
    EXPECT_TRUE(prompts.shown().empty());
    // Connecting by discovery leaves the comport setting empty, so the next start discovers again
    // rather than reusing this port.
    EXPECT_EQ(window->settings().comport(), QString()); // the chosen port is not stored
}

TEST_F(Connect, EveryLiveFrameBecomesExactlyOneSample)
{
    // A period of 0.005 s is 200 frames per second, which is fast enough that several frames land
    // in one poll tick.
    connect_one(0.005);
    ASSERT_TRUE(wait_for([&] { return stored_samples() >= 150; }));
    emu->stall(-1);
    idle(100); // frames made before the stall still go out
    const std::uint64_t sent = emu->live_frames_sent();
    ASSERT_TRUE(wait_for([&] { return stored_samples() >= sent; }));
    idle(200); // nothing more may come: a stalled tester adds no samples
    EXPECT_EQ(stored_samples(), sent);
    EXPECT_EQ(emu->live_frames_sent(), sent);
}

TEST_F(Connect, ReadoutsShowTheEmulatorValues)
{
    emu = make_emulator();
    // These values show up as 12.345 and 1.5, so the first two arrive in thousandths. Power is
    // their product: 12.345 × 1.5 = 18.5175.
    emu->set_live_values(12345, 1500, 2);
    make_window(false);
    click_connect();
    // The readouts are doubles made by division, so they are compared within 1e-9, not exactly.
    ASSERT_TRUE(wait_for([&] { return std::abs(ui().lcdVoltage->value() - 12.345) < 1e-9; }));
    EXPECT_DOUBLE_EQ(ui().lcdCurrent->value(), 1.5);
    ASSERT_TRUE(wait_for([&] { return std::abs(ui().lcdPower->value() - 18.5175) < 1e-9; }));
    // Energy only grows with time under load, so the test checks only that it is positive.
    EXPECT_GT(ui().lcdEnerge->value(), 0.0);
}

// At 10 frames/s the chart and the readouts refresh as each sample comes, without timers of
// their own ticking in between; only a stream that stops is noted, once, and the rate falls to 0.
TEST_F(Connect, SlowStreamRefreshesOnArrivalAndOnlyAStopIsNoted)
{
    // A period of 0.1 s is 10 frames per second, slow enough that refreshes can follow each
    // sample.
    connect_one(0.1);
    ASSERT_TRUE(wait_for([&] { return stored_samples() >= 3; }));
    // The capture starts after the first samples. The count at the end therefore covers only the
    // streaming and the stop.
    kvt::test::CapturedLog log;
    int looks = 0;
    int timers_seen_running = 0;
    const std::uint64_t first = stored_samples();
    QElapsedTimer streaming;
    streaming.start();
    // Each pass idles about 10 ms and looks at both refresh timers. That is about 200 passes and
    // 400 looks over the 2 s.
    while (!streaming.hasExpired(2000)) {
        idle(10);
        for (auto t : { RNLMainwindow::Timer::draw_graph, RNLMainwindow::Timer::state_lcd }) {
            ++looks;
            timers_seen_running += window->timer(t)->isActive() ? 1 : 0;
        }
    }
    const double shown = ui().lcdEnerge->value();
    // At 10 frames per second, 2 s should bring about 20 samples; at least 10 more must have been
    // stored.
    ASSERT_GE(stored_samples(), first + 10);
    // A timer runs only to hold back a sample that came too soon after a refresh, which a
    // loaded machine's late poll ticks may cause now and then.
    EXPECT_LT(timers_seen_running, looks / 10);
    // The chart must hold one point per stored sample, so no sample was skipped in drawing.
    EXPECT_TRUE(wait_for([&] {
        return window->live_chart().curve1_summary().points == static_cast<int>(stored_samples());
    }));
    // Rising energy after the loop shows the readouts still refresh as samples come.
    ASSERT_TRUE(wait_for([&] { return ui().lcdEnerge->value() > shown; }));

    emu->stall(-1);
    // Once the tester is stalled, the rate label must drop to 0.0Hz. It does so with no new frame
    // arriving.
    ASSERT_TRUE(wait_for([&] { return ui().labelFps->text() == QStringLiteral("0.0Hz"); }));
    idle(1500); // a second quiet spell notes nothing more
    // Exactly one warning is allowed across the stop and the further 1.5 s of quiet. A repeated
    // note would mean it fires on each quiet check.
    EXPECT_EQ(log.count_containing("warning", "no new samples"), 1);
}

TEST_F(Connect, SampleTimesAreTheArrivalOfTheirFrames)
{
    connect_one();
    // The stream is stalled and drained first, so no emulator frame mixes with the hand-fed ones
    // below.
    emu->stall(-1);
    ASSERT_TRUE(wait_for([&] { return stored_samples() >= emu->live_frames_sent(); }));
    idle(100);
    // With the poll timer stopped, only the calls below reach the decoder, so every stored row
    // comes from a known frame and time.
    window->rnl_thread->data_timer->stop(); // the test alone feeds the decoder now
    using namespace kvt::emulator;
    // Three frames with sequence numbers 1 to 3 and equal values: 5000 and 1000 thousandths make
    // 5.0 and 1.0, so each carries 5 W of power.
    const QByteArray a1 = encode_device_frame(1, kLiveData, full_live_payload(1, 5000, 1000, 2));
    const QByteArray a2 = encode_device_frame(2, kLiveData, full_live_payload(2, 5000, 1000, 2));
    const QByteArray b = encode_device_frame(3, kLiveData, full_live_payload(3, 5000, 1000, 2));
    // Stamping one second past the current time gives a clear positive gap from the last stored
    // sample's time.
    const double t0 = window->now() + 1.0;
    kvt::KVTProtocol* protocol = window->api->kvt_protocol();
    const std::uint64_t before = stored_samples();
    const kvt::RealtimeData::State was = kvt::test::peek(window->data);
    const double energy_before = was.energy;
    const double last_before = was.last_time;
    // Both frames of this one read carry the same arrival time t0, and b arrives 0.25 s later.
    protocol->process_received_data(a1 + a2, t0); // two frames in one read
    protocol->process_received_data(b, t0 + 0.25);
    const kvt::RealtimeData::State d = kvt::test::peek(window->data);
    EXPECT_EQ(d.rings.total(), before + 3);
    EXPECT_DOUBLE_EQ(d.last_time, t0 + 0.25);
    const int last = d.update_count() - 1;
    EXPECT_DOUBLE_EQ(d.rings.at(kvt::SampleRings::Time, last), t0 - d.start_time);
    EXPECT_DOUBLE_EQ(d.rings.at(kvt::SampleRings::Time, last - 1), t0 - d.start_time);
    // The second frame of the read books no time; the third books its 0.25 s.
    EXPECT_NEAR(d.energy - energy_before, 5.0 * (t0 - last_before) + 5.0 * 0.25, 1e-6);
}

TEST_F(Connect, DisconnectThenConnectAgain)
{
    connect_one();
    // The spy starts after the first connect, so it sees only this test's disconnect and
    // reconnect, exactly two states.
    QSignalSpy states(
        &window->connection_events(), &kvt::ConnectionEvents::connection_state_changed);
    ui().btnConnect->click();
    EXPECT_EQ(label(), kDisconnected);
    EXPECT_FALSE(window->api);
    EXPECT_FALSE(window->rnl_thread->api);
    EXPECT_FALSE(window->timer(RNLMainwindow::Timer::state_lcd)->isActive());
    // host_closes counts closes seen on the tester side. Exactly one means the disconnect closed
    // the port once and did not leave it open.
    EXPECT_TRUE(wait_for([&] { return emu->host_closes() == 1; }));
    EXPECT_EQ(
        window->title_bar()->label()->text(), QStringLiteral("KVT  无线充电测试仪上位机 v1.0.0"));

    click_connect();
    EXPECT_EQ(label(), kConnected);
    const std::uint64_t before = stored_samples();
    EXPECT_TRUE(wait_for([&] { return stored_samples() > before + 10; }));
    // The start-command count covers both connections to the same tester, so two means one per
    // connect.
    EXPECT_EQ(start_protocol_commands(*emu), 2);
    ASSERT_EQ(states.count(), 2);
    EXPECT_EQ(states[0][0].value<ConnectionState>(), ConnectionState::disconnected);
    EXPECT_EQ(states[1][0].value<ConnectionState>(), ConnectionState::connected);
}

TEST_F(Connect, UnplugShowsDisconnectedWithinOneSecondAndStaysUsable)
{
    connect_one();
    ASSERT_TRUE(wait_for([&] { return stored_samples() > 10; }));
    QSignalSpy states(
        &window->connection_events(), &kvt::ConnectionEvents::connection_state_changed);
    QElapsedTimer t;
    t.start();
    emu->unplug();
    ASSERT_TRUE(wait_for([&] { return label() == kDisconnected; }, 1000));
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(window->api);
    EXPECT_FALSE(window->rnl_thread->api);
    EXPECT_FALSE(window->timer(RNLMainwindow::Timer::state_lcd)->isActive());
    // The loss reports lost first and ends at disconnected, and states in between are allowed.
    // That is why this is GE 2 rather than an exact count.
    ASSERT_GE(states.count(), 2);
    EXPECT_EQ(states[0][0].value<ConnectionState>(), ConnectionState::lost);
    EXPECT_EQ(states.last()[0].value<ConnectionState>(), ConnectionState::disconnected);
    const std::uint64_t after = stored_samples();
    idle(200);
    // After the loss the count must stay put for 200 ms. A still-running poll would add stale rows
    // or spin.
    EXPECT_EQ(stored_samples(), after); // no stale samples, no busy loop

    second = make_emulator();
    click_connect();
    EXPECT_EQ(label(), kConnected);
    EXPECT_TRUE(wait_for([&] { return stored_samples() > after + 10; }));
    EXPECT_EQ(start_protocol_commands(*second), 1);
}

TEST_F(Connect, LossReconnectsOnlyToANormalModeTester)
{
    connect_one();
    EmulatorOptions boot;
    boot.mode = Mode::bootloader;
    // A bootloader tester is present during the loss. The automatic reconnection must skip it and
    // take only the normal-mode one.
    auto bootloader = make_emulator(boot);
    ASSERT_TRUE(wait_for([&] { return stored_samples() > 10; }));
    // A second normal-mode tester appears; the first goes away.
    second = make_emulator();
    QSignalSpy states(
        &window->connection_events(), &kvt::ConnectionEvents::connection_state_changed);
    emu->unplug();
    // Lost followed directly by connected means the reconnection ran without any click, within 2
    // s.
    ASSERT_TRUE(wait_for([&] { return states.count() >= 2; }, 2000));
    EXPECT_EQ(states[0][0].value<ConnectionState>(), ConnectionState::lost);
    EXPECT_EQ(states[1][0].value<ConnectionState>(), ConnectionState::connected);
    EXPECT_EQ(label(), kConnected);
    // After the reconnection the window and the poll thread hold the same new handle.
    EXPECT_EQ(window->api, window->rnl_thread->api);
    EXPECT_EQ(start_protocol_commands(*second), 1);
    const std::uint64_t now_stored = stored_samples();
    EXPECT_TRUE(wait_for([&] { return stored_samples() > now_stored + 10; }));
    EXPECT_EQ(bootloader->line_settings().baud, 0); // never opened
    EXPECT_TRUE(bootloader->bootloader_bytes().isEmpty());
}

// The reconnection finds a tester but its new handle breaks at once: the start command cannot be
// written and the close that follows throws too. Neither may escape the poll tick; the loss
// ends as a failed reconnection and the tester can be connected again by hand.
TEST_F(Connect, ReconnectionWhoseHandleFailsToCloseEndsDisconnected)
{
    connect_one();
    ASSERT_TRUE(wait_for([&] { return stored_samples() > 10; }));
    second = make_emulator(); // listed, so the reconnection tries it
    auto broken = std::make_shared<kvt::test::FakeSerialPort>();
    broken->fail_writes(true);
    broken->fail_closes(true);
    int opened = 0;
    // The factory counts each handle the reconnection opens. Each handle is built while a
    // ScopedPortFactory points at the failing fake, and that override ends when the lambda
    // returns.
    window->rnl_thread->set_handle_factory([&](const QString& port) {
        ++opened;
        ScopedPortFactory use(broken);
        return std::make_shared<kvt::PDVarkel>(port, 921600, true);
    });
    QSignalSpy states(
        &window->connection_events(), &kvt::ConnectionEvents::connection_state_changed);
    kvt::test::CapturedLog log;
    emu->unplug();
    ASSERT_TRUE(wait_for([&] { return states.count() >= 2; }, 2000));
    EXPECT_EQ(states[0][0].value<ConnectionState>(), ConnectionState::lost);
    EXPECT_EQ(states[1][0].value<ConnectionState>(), ConnectionState::disconnected);
    // One open means the failed reconnection gives up after one try instead of retrying in a loop.
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(window->rnl_thread->api) << "the broken handle is dropped all the same";
    EXPECT_FALSE(window->rnl_thread->data_timer->isActive());
    EXPECT_FALSE(window->api);
    EXPECT_EQ(label(), kDisconnected);
    // The failing close is logged once as a warning. The next line checks that it never escapes as
    // an unhandled exception.
    EXPECT_EQ(log.count_containing("warning", "close failed"), 1);
    EXPECT_EQ(log.count_containing("critical", "Unhandled exception occurred"), 0);

    const std::uint64_t before = stored_samples();
    // A manual connect must work after the failed reconnection. Here it reaches the `second`
    // tester that was listed.
    click_connect();
    ASSERT_EQ(label(), kConnected);
    EXPECT_TRUE(wait_for([&] { return stored_samples() > before + 10; }));
    EXPECT_EQ(start_protocol_commands(*second), 1);
}

TEST_F(Connect, OutputFollowsTheCommandsAndAsksBeforeSwitchingOn)
{
    // Turning the warning setting on makes switching the output on ask first.
    ctx.setting.set_output_warning(true);
    connect_one();
    ASSERT_TRUE(wait_for([&] { return stored_samples() > 5; }));

    // Answering no must send nothing and must not record a last command. A later identical request
    // therefore still asks.
    prompts.answer_custom(CustomAnswer::no());
    window->output_state(true);
    settle(*emu);
    EXPECT_EQ(output_commands(*emu, "OUTP ON\r\n"), 0);
    EXPECT_FALSE(window->last_output_command().has_value());

    prompts.answer_custom(CustomAnswer::yes());
    window->output_state(true);
    // The three requests answer with one yes. The first true asks and sends ON. The repeat matches
    // the last command, so it sends and asks nothing. The false sends OFF without asking.
    window->output_state(true); // same as the last command: nothing, no question
    window->output_state(false);
    // Samples keep saying "on"; the switch still follows the command.
    idle(300);
    // The samples still report the output on, but the switch state follows the last command sent,
    // which was off.
    EXPECT_FALSE(window->output_state());
    prompts.answer_custom(CustomAnswer::yes());
    window->output_state(true);
    ASSERT_TRUE(wait_for([&] { return output_commands(*emu, "OUTP ON\r\n") == 2; }));
    EXPECT_EQ(output_commands(*emu, "OUTP OFF\r\n"), 1);
    EXPECT_EQ(prompts.pending(), 0);
    EXPECT_EQ(prompts.unexpected(), 0);
    ASSERT_EQ(prompts.shown().size(), 3u);
    EXPECT_EQ(prompts.shown()[0].title, QStringLiteral("警告"));
    EXPECT_EQ(prompts.shown()[0].text, QStringLiteral("确定要打开输出?"));
}

TEST_F(Connect, WaitOutputStableCallsBackOnceTheOutputIsOn)
{
    connect_one();
    int calls = 0;
    window->wait_output_stable([&] { ++calls; });
    ASSERT_TRUE(wait_for([&] { return calls == 1; }));
    idle(150);
    EXPECT_EQ(calls, 1);
    // The callback runs once, and afterwards the stable checker timer is stopped rather than left
    // polling.
    EXPECT_FALSE(window->timer(RNLMainwindow::Timer::stable_checker)->isActive());
}

TEST_F(Connect, NoTesterShowsTheNotFoundBoxInChinese)
{
    // No tester is made, so discovery finds nothing and the not-found box must appear.
    make_window(false);
    prompts.answer_custom(CustomAnswer::ok());
    ui().btnConnect->click();
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].title, QStringLiteral("未找到KVT"));
    // Only the start is compared; the rest of the text may carry more detail, which is printed on
    // failure.
    EXPECT_TRUE(prompts.shown()[0].text.startsWith(QStringLiteral("未找到设备")))
        << prompts.shown()[0].text.toStdString();
    EXPECT_EQ(label(), kDisconnected);
    EXPECT_FALSE(window->api);
}

TEST_F(Connect, PortThatFailsToOpenLeavesDisconnected)
{
    // A stored port that cannot be opened is tried and gives the same not-found box. No handle,
    // poll or update timer is left behind.
    ctx.setting.set_comport(dir.filePath("no-such-port"));
    make_window(false);
    prompts.answer_custom(CustomAnswer::ok());
    ui().btnConnect->click();
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].title, QStringLiteral("未找到KVT"));
    EXPECT_FALSE(window->api);
    EXPECT_FALSE(window->rnl_thread->api);
    EXPECT_FALSE(window->timer(RNLMainwindow::Timer::update_state)->isActive());
}

TEST_F(Connect, BootloaderTesterAsksAndConnectsWithoutPolling)
{
    EmulatorOptions boot;
    boot.mode = Mode::bootloader;
    emu = make_emulator(boot);
    make_window(false);

    // Declining the bootloader question leaves the window disconnected with no handle.
    prompts.answer_custom(CustomAnswer::no());
    ui().btnConnect->click();
    EXPECT_FALSE(window->api);
    EXPECT_EQ(label(), kDisconnected);

    prompts.answer_custom(CustomAnswer::yes());
    prompts.answer_custom(CustomAnswer::ok());
    click_connect();
    ASSERT_TRUE(window->api);
    // A bootloader handle has no KVT protocol. The poll thread gets no handle and its data timer
    // stays off.
    EXPECT_EQ(window->api->kvt_protocol(), nullptr);
    EXPECT_EQ(label(), QStringLiteral("Bootloader模式"));
    EXPECT_FALSE(window->rnl_thread->api);
    EXPECT_FALSE(window->rnl_thread->data_timer->isActive());
    ASSERT_EQ(prompts.shown().size(), 3u);
    EXPECT_EQ(prompts.shown()[0].title, QStringLiteral("检测到Bootloader设备"));
    EXPECT_EQ(prompts.shown()[2].title, QStringLiteral("Bootloader设备已连接"));

    // The output switch has nothing to talk to: it says so and sends nothing.
    window->output_state(true);
    EXPECT_FALSE(window->last_output_command().has_value());
    // Asking for output in bootloader mode records no command and shows no further box.
    EXPECT_EQ(prompts.shown().size(), 3u);

    ui().btnConnect->click();
    EXPECT_FALSE(window->api);
    EXPECT_EQ(label(), kDisconnected);
}

TEST_F(Connect, TwoTestersOfferTheChooserAndCancelLeavesDisconnected)
{
    emu = make_emulator();
    EmulatorOptions boot;
    boot.mode = Mode::bootloader;
    second = make_emulator(boot);
    make_window(false);
    QStringList lines;
    bool ok_enabled = true;
    QTimer::singleShot(100, [&] {
        auto* chooser = qobject_cast<DeviceSelectionDialog*>(QApplication::activeModalWidget());
        if (!chooser)
            return;
        for (int k = 0; k < chooser->device_list()->count(); ++k)
            lines << chooser->device_list()->item(k)->text();
        ok_enabled = chooser->ok_button()->isEnabled();
        chooser->cancel_button()->click();
    });
    ui().btnConnect->click();
    ASSERT_EQ(lines.size(), 2);
    // Each line reads "N. port: ..." and ends with the tester's mode. Lines follow the order the
    // testers were made.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("1. ") + emu->port() + QStringLiteral(": ")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" (正常模式)")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("2. ")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" (Bootloader模式)")));
    // OK is read before any row is picked and must be disabled. Cancel then leaves the window
    // disconnected.
    EXPECT_FALSE(ok_enabled);
    EXPECT_FALSE(window->api);
    EXPECT_EQ(label(), kDisconnected);
}

TEST_F(Connect, ChosenTesterOfTwoIsConnected)
{
    emu = make_emulator();
    second = make_emulator();
    make_window(false);
    QTimer::singleShot(100, [&] {
        auto* chooser = qobject_cast<DeviceSelectionDialog*>(QApplication::activeModalWidget());
        if (!chooser)
            return;
        chooser->device_list()->setCurrentRow(1);
        chooser->ok_button()->click();
    });
    click_connect();
    ASSERT_TRUE(window->api);
    EXPECT_EQ(window->api->port()->port(), second->port());
    EXPECT_TRUE(wait_for([&] { return start_protocol_commands(*second) == 1; }));
    EXPECT_EQ(start_protocol_commands(*emu), 0);
}

TEST_F(Connect, ShutdownWhileStreamingClosesThePort)
{
    connect_one(0.002);
    ASSERT_TRUE(wait_for([&] { return stored_samples() > 20; }));
    // Destroying the window mid-stream at a 2 ms frame period must close the tester's port exactly
    // once.
    window.reset();
    EXPECT_TRUE(wait_for([&] { return emu->host_closes() == 1; }));
}

// The window's helpers all hang on one connection: the status grid, the temperature rings and
// the chart follow the same frames as the readouts.
TEST_F(Connect, PanelsTemperaturesAndChartFollowTheStream)
{
    connect_one();
    // Waiting until the coil temperature leaves its initial text shows that the status panels were
    // fed from frames.
    ASSERT_TRUE(wait_for([&] { return ui().coil_temp_lb->text() != QStringLiteral("0°C"); }));
    EXPECT_FALSE(ui().test_protocol_lb->text().isEmpty());
    ASSERT_TRUE(wait_for([&] { return stored_samples() >= 30; }));
    {
        // Every row a full frame produced carries that frame's temperatures.
        const kvt::SampleRings rings = kvt::test::peek(window->data).rings;
        const int last = rings.size() - 1;
        ASSERT_GT(last, 0);
        // A positive temperature in a stored row shows the temperature column is filled from the
        // frame, not left at 0.
        EXPECT_GT(rings.at(kvt::SampleRings::CoilTemp, last - 1), 0.0);
    }
    ASSERT_TRUE(wait_for([&] { return window->live_chart().curve1_summary().points > 0; }));
}

TEST_F(Connect, LinkLossWritesNoZeroRowIntoARunningRecording)
{
    emu = make_emulator();
    emu->set_live_values(5000, 1000, 0);
    emu->set_live_period(0.01);
    make_window(false);
    click_connect();
    ASSERT_TRUE(window->api);
    ASSERT_TRUE(wait_for([&] { return stored_samples() > 10; }));
    ui().btnGraphRecord->click();
    ASSERT_TRUE(window->graph_record_flag());
    const QString file = window->recorder()->graph_record_filename();
    // The recorder must hold more than 10 pending rows before the loss, so the file has real rows
    // to check.
    ASSERT_TRUE(wait_for([&] { return window->recorder()->graph_record_data().pending() > 10; }));

    emu->unplug(); // no other tester: the reconnection fails and the recording ends
    // With no other tester around, the reconnection fails and recording stops by itself within 2
    // s.
    ASSERT_TRUE(wait_for([&] { return !window->graph_record_flag(); }, 2000));
    {
        const kvt::SampleRings rings = kvt::test::peek(window->data).rings;
        ASSERT_GT(rings.size(), 0);
        EXPECT_EQ(rings.at(kvt::SampleRings::Voltage, rings.size() - 1), 5.0)
            << "the loss stores no zero sample";
    }

    QFile csv(file);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    ASSERT_GT(lines.size(), 10);
    int rows = 0;
    // The first line is skipped as a header. Every later non-empty row must have three fields with
    // 5.0 and 1.0 in the last two, so a zero row from the loss fails here.
    for (const QByteArray& line : lines.mid(1)) {
        if (line.isEmpty())
            continue;
        ++rows;
        const QList<QByteArray> fields = line.split(',');
        ASSERT_EQ(fields.size(), 3) << line.toStdString();
        EXPECT_NEAR(fields[1].toDouble(), 5.0, 1e-9) << line.toStdString();
        EXPECT_NEAR(fields[2].toDouble(), 1.0, 1e-9) << line.toStdString();
    }
    EXPECT_GT(rows, 10);
}

enum class DisconnectBy { button, update_hand_over, unplug };

class ReadoutsAfterDisconnect : public Connect, public ::testing::WithParamInterface<DisconnectBy>
{
};

// However the tester goes, the readouts stop looking live: voltage, current and power read 0
// and the rate 0.0Hz, while the store, the chart and the floating monitor's last values are
// those the tester sent, never a zero row.
TEST_P(ReadoutsAfterDisconnect, ReadZeroAndTheStoreKeepsNoZeroRow)
{
    emu = make_emulator();
    emu->set_live_values(5000, 1000, 0);
    emu->set_live_period(0.002);
    make_window(false);
    click_connect();
    ASSERT_TRUE(window->api);
    ASSERT_TRUE(wait_for([&] {
        // The test waits for a live voltage and a non-zero rate first. The zeros checked later
        // then come from the disconnect, not from the start.
        return ui().lcdVoltage->value() > 4.9 && ui().labelFps->text() != QStringLiteral("0.0Hz");
    }));
    // The spy starts after streaming is under way. The last monitor emission after the disconnect
    // must carry 0 as its first value.
    QSignalSpy monitor(window.get(), &RNLMainwindow::uip_values_signal);
    const std::uint64_t rows_before = stored_samples();

    switch (GetParam()) {
    case DisconnectBy::button:
        ui().btnConnect->click();
        break;
    // The order matters: timers stop, then the poll thread drops its handle, then the handle is
    // closed, and only then does the window drop its own reference.
    case DisconnectBy::update_hand_over: {
        // What the updates dialog does to the window before a firmware update.
        kvt::UpdatesHost& host = *window;
        host.stop_timers();
        host.set_thread_api(nullptr);
        host.api_handle()->close();
        host.set_api_handle(nullptr);
        break;
    }
    case DisconnectBy::unplug:
        emu->unplug();
        // The ASSERT here ends the whole test if the unplug never clears the handle within 2 s.
        ASSERT_TRUE(wait_for([&] { return !window->api; }, 2000));
        break;
    }
    idle(100);
    EXPECT_EQ(ui().lcdVoltage->value(), 0.0);
    EXPECT_EQ(ui().lcdCurrent->value(), 0.0);
    EXPECT_EQ(ui().lcdPower->value(), 0.0);
    EXPECT_EQ(ui().labelFps->text(), QStringLiteral("0.0Hz"));
    ASSERT_GE(monitor.count(), 1);
    EXPECT_EQ(monitor.last()[0].toDouble(), 0.0);
    const kvt::SampleRings rings = kvt::test::peek(window->data).rings;
    ASSERT_GE(stored_samples(), rows_before);
    ASSERT_GT(rings.size(), 0);
    // Every stored row must still read 5.0, so none of the three ways of ending added a zero row.
    for (int row = 0; row < rings.size(); ++row)
        ASSERT_EQ(rings.at(kvt::SampleRings::Voltage, row), 5.0) << "row " << row;
    const kvt::LiveChart::CurveSummary curve = window->live_chart().curve1_summary();
    ASSERT_GT(curve.points, 0);
    EXPECT_EQ(curve.last_value, 5.0) << "the chart keeps the last sample";
}

INSTANTIATE_TEST_SUITE_P(Connect, ReadoutsAfterDisconnect,
    ::testing::Values(DisconnectBy::button, DisconnectBy::update_hand_over, DisconnectBy::unplug),
    [](const auto& info) {
        // Gives readable names to the instantiated tests, one per way of disconnecting.
        switch (info.param) {
        case DisconnectBy::button:
            return std::string("Button");
        case DisconnectBy::update_hand_over:
            return std::string("UpdateHandOver");
        case DisconnectBy::unplug:
            return std::string("Unplug");
        }
        // Reached only by a value outside the enum. It also gives compilers a return after a
        // switch that covers every enumerator.
        return std::string();
    });

// With no bytes coming the poll tick sleeps until the port reports an arrival or a loss.
class IdlePoll : public Connect
{
protected:
    /// Connected to a tester that streams nothing; true once the poll tick sleeps.
    bool connect_silent()
    {
        emu = make_emulator();
        // The tester is stalled before the window exists, so it never sends a live frame and the
        // poll tick has nothing to read.
        emu->stall(-1);
        make_window(false);
        ui().btnConnect->click();
        // The helper returns false instead of asserting, because an ASSERT here would not stop the
        // calling test. Callers wrap the call in ASSERT_TRUE.
        if (!wait_for([&] { return !window->connect_pending(); }))
            return false;
        if (label() != kConnected || !window->api)
            return false;
        return wait_for([&] { return window->rnl_thread->poll_sleeping(); }, 2000);
    }

    /// Poll ticks of the timer while the loop idles `ms`.
    int ticks_during(int ms)
    {
        // The spy counts timer timeouts. Zero over the idle means the timer is really stopped, not
        // just firing with nothing to do.
        QSignalSpy ticks(window->rnl_thread->data_timer, &QTimer::timeout);
        idle(ms);
        return ticks.count();
    }
};

TEST_F(IdlePoll, SleepsWithoutDataAndWakesOnEveryBurstWithoutLosingAFrame)
{
    ASSERT_TRUE(connect_silent());
    EXPECT_FALSE(window->rnl_thread->data_timer->isActive());
    EXPECT_EQ(ticks_during(300), 0);
    // Slow frames, a fast burst and a single frame: each wakes the tick, none is lost.
    for (const double period : { 0.1, 0.002, 0.05 }) {
        SCOPED_TRACE(period);
        emu->set_live_period(period);
        emu->resume();
        const std::uint64_t before = stored_samples();
        ASSERT_TRUE(wait_for([&] { return stored_samples() >= before + 3; }));
        emu->stall(-1);
        // The emulator takes the stall at its next turn and still sends the frames of the
        // current one: every frame it counts as sent is stored once, and the tick sleeps.
        ASSERT_TRUE(wait_for(
            [&] {
                // The loop ends only when the tick sleeps again and stored equals sent. A frame
                // lost while falling asleep would keep the two apart.
                return window->rnl_thread->poll_sleeping()
                    && stored_samples() == emu->live_frames_sent();
            },
            2000))
            << stored_samples() << " stored, " << emu->live_frames_sent() << " sent";
    }
    // The refreshes showed the last frames before the tick slept.
    EXPECT_NE(ui().labelFps->text(), QString());
    EXPECT_EQ(label(), kConnected);
}

TEST_F(IdlePoll, UnplugWhileIdleShowsDisconnected)
{
    ASSERT_TRUE(connect_silent());
    emu->unplug();
    ASSERT_TRUE(wait_for([&] { return label() == kDisconnected; }, 1000));
    EXPECT_FALSE(window->api);
    EXPECT_FALSE(window->rnl_thread->api);
    // Zero ticks after the loss means the lost port did not wake the timer into a loop.
    EXPECT_EQ(ticks_during(200), 0); // no busy loop after the loss
}

TEST_F(IdlePoll, QueriesWhileIdleGetTheirAnswers)
{
    ASSERT_TRUE(connect_silent());
    emu->set_serial_number("KVT01A24010077");
    emu->set_versions("V2.1.7", "BL1.0.3", "HW1.2");
    ui().check_sn_bt->click();
    ASSERT_TRUE(wait_for([&] { return ui().SN_let->text() == QStringLiteral("KVT01A24010077"); }));
    // The test waits for sleep again before the second query, so the version query also has to
    // wake a sleeping tick.
    ASSERT_TRUE(wait_for([&] { return window->rnl_thread->poll_sleeping(); }, 2000));
    ui().check_ver_bt->click();
    EXPECT_TRUE(wait_for([&] { return ui().fw_ver_lb->text() == QStringLiteral("V2.1.7"); }));
    EXPECT_EQ(ui().bl_ver->text(), QStringLiteral("BL1.0.3"));
    EXPECT_EQ(ui().hw_lb->text(), QStringLiteral("HW1.2"));
}

TEST_F(IdlePoll, ReTimingWhileIdleKeepsTheNewIntervalOnceDataFlows)
{
    ASSERT_TRUE(connect_silent());
    window->set_data_fps(50.0);
    emu->set_live_period(0.002);
    emu->resume();
    ASSERT_TRUE(wait_for([&] { return window->rnl_thread->data_timer->isActive(); }));
    EXPECT_EQ(window->rnl_thread->data_timer->interval(), 50);
    emu->stall(-1);
    const std::uint64_t sent = emu->live_frames_sent();
    ASSERT_TRUE(wait_for([&] { return stored_samples() >= sent; }));
    // After the re-timed stream stalls, stored must equal sent, so the new interval loses no
    // frame.
    EXPECT_EQ(stored_samples(), sent);
}

// ---- a port the user may not open ---------------------------------------------------------

struct ErrorTextCase
{
    // Used as the name of the instantiated test.
    const char* name;
    // Throws the exception whose text is checked.
    std::function<void()> raise;
    // The exact text connect_error_text must return.
    QString text;
};

class ConnectErrorText : public Connect, public ::testing::WithParamInterface<ErrorTextCase>
{
};

TEST_P(ConnectErrorText, NamesARefusedPortAndWhatToDoAndKeepsOtherTexts)
{
    make_window(false);
    try {
        // If raise returns normally, the case fails. Only std::exception subclasses are caught, so
        // any other throw ends the test as an error.
        GetParam().raise();
        FAIL() << "nothing raised";
    } catch (const std::exception& e) {
        EXPECT_EQ(window->connect_error_text(e), GetParam().text);
    }
}

// A refused port with a group gives text naming the port and the group, plus the usermod command
// for that group. A refused port with no group asks for an administrator. A SerialError keeps its
// own message. A not-found error gets a new first line and keeps the rest.
INSTANTIATE_TEST_SUITE_P(Connect, ConnectErrorText,
    ::testing::Values(ErrorTextCase { "RefusedWithAGroupToJoin",
                          [] {
                              throw kvt::PortAccessDenied("Permission denied",
                                  QStringLiteral("/dev/ttyACM0"), QStringLiteral("dialout"));
                          },
                          QStringLiteral("没有权限打开串口 /dev/ttyACM0。\n"
                                         "该设备属于用户组 dialout，请把当前用户加入该组：\n"
                                         "sudo usermod -aG dialout $USER\n"
                                         "然后注销并重新登录。") },
        ErrorTextCase { "RefusedWithAnotherGroup",
            [] {
                // The port name is used as given, with no /dev prefix added, and the group shows
                // up in both the sentence and the command.
                throw kvt::PortAccessDenied(
                    "Permission denied", QStringLiteral("ttyUSB1"), QStringLiteral("uucp"));
            },
            QStringLiteral("没有权限打开串口 ttyUSB1。\n"
                           "该设备属于用户组 uucp，请把当前用户加入该组：\n"
                           "sudo usermod -aG uucp $USER\n"
                           "然后注销并重新登录。") },
        ErrorTextCase { "RefusedWithNoGroup",
            [] {
                // An empty group switches to the second text, which names no group and gives no
                // command.
                throw kvt::PortAccessDenied(
                    "Permission denied", QStringLiteral("/dev/ttyACM0"), QString());
            },
            QStringLiteral("没有权限打开串口 /dev/ttyACM0。\n"
                           "该设备没有向任何用户组开放读写，请让管理员为当前用户开放该设备的读写权"
                           "限。") },
        // Held by another program: Qt's own text, as before.
        ErrorTextCase { "HeldElsewhere",
            [] { throw kvt::SerialError("Permission error while locking the device"); },
            QStringLiteral("Permission error while locking the device") },
        ErrorTextCase { "NotFound",
            [] { throw kvt::DeviceNotFoundError("Cannot find KVT\n请检查连接是否正确"); },
            QStringLiteral("未找到设备\n请检查连接是否正确") }),
    [](const auto& info) { return std::string(info.param.name); });

// The tester's node belongs to dialout and shuts the user out: the connect box keeps its title
// and names the port, the group and the command.
TEST_F(Connect, TesterTheUserMayNotOpenGetsTheGroupAdvice)
{
    emu = make_emulator();
    // With no dialout group on the machine, the test is skipped instead of failed.
    const group* dialout = ::getgrnam("dialout");
    if (!dialout)
        GTEST_SKIP() << "no group dialout on this system";
    // The port node gets a restricted mode and the dialout group. A non-empty why_not means this
    // setup could not be made, and the test is skipped.
    kvt::test::DeniedPortNode denied(emu->port(), 060, dialout->gr_gid);
    if (!denied.why_not().isEmpty())
        GTEST_SKIP() << denied.why_not().toStdString();
    make_window(false);
    prompts.answer_custom(CustomAnswer::ok());
    click_connect();
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].title, QStringLiteral("未找到KVT"));
    // The box text must follow the same pattern as the RefusedWithAGroupToJoin case, with the
    // emulator's real port in it.
    EXPECT_EQ(prompts.shown()[0].text,
        QStringLiteral("没有权限打开串口 ") + emu->port()
            + QStringLiteral("。\n该设备属于用户组 dialout，请把当前用户加入该组：\n"
                             "sudo usermod -aG dialout $USER\n然后注销并重新登录。"));
    EXPECT_FALSE(window->api);
    EXPECT_EQ(label(), kDisconnected);
}

// ---- the connect's waits ----------------------------------------------------------------------

// The connect waits for the tester on timers: the click returns at once, the event loop runs
// meanwhile, and the steps keep their order (handle, start command, then the connected view).
TEST_F(Connect, ConnectWaitsOnTimersAndKeepsItsOrder)
{
    emu = make_emulator();
    make_window(false);
    ui().btnConnect->click();
    // The click returns while the connect is still pending. No handle exists yet, and the label
    // still shows disconnected.
    EXPECT_TRUE(window->connect_pending());
    EXPECT_FALSE(window->api) << "the handle is taken after the open's settle";
    EXPECT_EQ(label(), kDisconnected);

    bool saw_start_step = false;
    bool saw_poll_before_connected = false;
    QTimer watcher;
    // The watcher samples the window every 2 ms while the connect goes on. It records what it sees
    // before the label turns connected.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (label() == kConnected)
            return;
        // A handle during a pending connect is the start-command step. By then the poll thread
        // must already hold the same handle.
        if (window->api && window->connect_pending()) {
            saw_start_step = true;
            EXPECT_EQ(window->rnl_thread->api, window->api);
        }
        // Any poll tick before the connected view would break the order: handle, then start
        // command, then connected.
        saw_poll_before_connected |= window->rnl_thread->data_timer->isActive();
    });
    watcher.start(2);
    ASSERT_TRUE(wait_for([&] { return label() == kConnected; }));
    watcher.stop();
    // If no watcher tick ever saw the middle step, the steps ran without the event loop turning
    // between them.
    EXPECT_TRUE(saw_start_step) << "no tick of the event loop between the connect's steps";
    EXPECT_FALSE(saw_poll_before_connected);
    EXPECT_FALSE(window->connect_pending());
    EXPECT_TRUE(window->rnl_thread->data_timer->isActive());
    EXPECT_TRUE(wait_for([&] { return start_protocol_commands(*emu) == 1; }));
    EXPECT_TRUE(wait_for([&] { return stored_samples() > 5; }));
}

enum class ConnectMoment { after_open, after_start_command, connected };
enum class EndBy { button, update_hand_over, window_close };

struct EndDuringConnect
{
    // How far the connect has got when it is ended.
    ConnectMoment moment;
    // The way the connect is ended.
    EndBy by;
};

class EndWhileConnecting : public Connect, public ::testing::WithParamInterface<EndDuringConnect>
{
};

// Whenever the connect is ended, no later step of it runs: the window stays disconnected, the
// port is closed, and a connect by the button afterwards works.
TEST_P(EndWhileConnecting, NoStepOfTheEndedConnectRunsAfter)
{
    const EndDuringConnect c = GetParam();
    emu = make_emulator();
    make_window(false);
    QSignalSpy states(
        &window->connection_events(), &kvt::ConnectionEvents::connection_state_changed);
    ui().btnConnect->click();
    switch (c.moment) {
    // Right after the click, before the open's settle hands out a handle.
    case ConnectMoment::after_open:
        ASSERT_TRUE(window->connect_pending());
        ASSERT_FALSE(window->api);
        break;
    case ConnectMoment::after_start_command:
        // A handle exists but the connect is still pending, so the start step is under way.
        ASSERT_TRUE(wait_for([&] { return window->api != nullptr; }));
        ASSERT_TRUE(window->connect_pending());
        break;
    case ConnectMoment::connected:
        ASSERT_TRUE(wait_for([&] { return !window->connect_pending(); }));
        ASSERT_EQ(label(), kConnected);
        break;
    }
    const int states_before = states.count();
    switch (c.by) {
    case EndBy::button:
        ui().btnConnect->click();
        break;
    // The same hand-over as the updates dialog. The handle is closed only if one exists yet, since
    // at after_open there is none.
    case EndBy::update_hand_over: {
        kvt::UpdatesHost& host = *window;
        host.stop_timers();
        host.set_thread_api(nullptr);
        if (const auto handle = host.api_handle())
            handle->close();
        host.set_api_handle(nullptr);
        break;
    }
    case EndBy::window_close:
        window->close();
        break;
    }
    EXPECT_FALSE(window->connect_pending());
    // Idling for the sum of all settle delays gives any still-queued connect step time to run, so
    // it would show up below.
    idle(kvt::test::kSettleMs + RNLMainwindow::kConnectOpenSettleMs
        + RNLMainwindow::kConnectStartSettleMs);
    // Once connected, the label is the hand-over's to set, and a closed window keeps its
    // connection until it goes (the program then ends).
    if (c.moment != ConnectMoment::connected || c.by == EndBy::button) {
        EXPECT_NE(label(), kConnected);
    }
    // A window closed after connecting keeps its connection until it is destroyed. Only that case
    // is spared the timer checks.
    if (c.moment != ConnectMoment::connected || c.by != EndBy::window_close) {
        EXPECT_FALSE(window->rnl_thread->data_timer->isActive());
        EXPECT_FALSE(window->timer(RNLMainwindow::Timer::state_lcd)->isActive());
    }
    // No connected state may be reported after the end, whatever the moment.
    for (int k = states_before; k < states.count(); ++k)
        EXPECT_NE(states[k][0].value<ConnectionState>(), ConnectionState::connected) << k;
    if (c.moment == ConnectMoment::after_open) {
        // After the host side is drained, no start command may be found. Ending right after the
        // open must stop that step.
        emu->drain_host();
        EXPECT_EQ(start_protocol_commands(*emu), 0) << "the start command came after the end";
    }
    if (c.by == EndBy::window_close) {
        window.reset();
    } else {
        EXPECT_FALSE(window->api);
    }
    EXPECT_TRUE(wait_for([&] { return emu->host_closes() == 1; }));
    if (!window)
        return;
    // Clearing the records makes the start-command count begin at 0, so one reconnect by the
    // button must show exactly 1.
    emu->clear_records();
    click_connect();
    EXPECT_EQ(label(), kConnected);
    EXPECT_TRUE(wait_for([&] { return start_protocol_commands(*emu) == 1; }));
}

std::vector<EndDuringConnect> every_end_during_connect()
{
    // Builds every pairing of the three moments with the three ways to end, nine cases in all.
    std::vector<EndDuringConnect> all;
    for (ConnectMoment m :
        { ConnectMoment::after_open, ConnectMoment::after_start_command, ConnectMoment::connected })
        for (EndBy b : { EndBy::button, EndBy::update_hand_over, EndBy::window_close })
            all.push_back({ m, b });
    return all;
}

std::string end_during_connect_name(const ::testing::TestParamInfo<EndDuringConnect>& info)
{
    // Both arrays are indexed by the enum values, so they must stay in enumerator order. For
    // example, {after_start_command, window_close} gives "AfterStartCommandWindowClose".
    static const char* const moments[] = { "AfterOpen", "AfterStartCommand", "Connected" };
    static const char* const bys[] = { "Button", "UpdateHandOver", "WindowClose" };
    return std::string(moments[static_cast<int>(info.param.moment)])
        + bys[static_cast<int>(info.param.by)];
}

INSTANTIATE_TEST_SUITE_P(Connect, EndWhileConnecting,
    ::testing::ValuesIn(every_end_during_connect()), end_during_connect_name);
