// The device handles against the emulated tester on a pseudo-terminal: connecting by discovery,
// the stream through the poll tick, text commands, queries, unplug and bootloader mode.
#include "bootloader_api.h"
#include "kvt_emulator_frames.h"
#include "link_fixture.h"
#include "pd_varkel.h"

#include <QTimer>

#include <ctime>
#include <functional>
#include <set>

using namespace kvt;
using kvt::emulator::KvtEmulator;
using kvt::testing_support::LinkFixture;

namespace {

// Returns the CPU time the whole process has used, in seconds, so a test can tell whether any
// thread keeps working while the program should be idle.
double process_cpu_s()
{
    timespec ts {};
    // CLOCK_PROCESS_CPUTIME_ID counts CPU time across all of the process's threads, not wall time,
    // so a sleeping wait adds almost nothing to it.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    // Seconds and nanoseconds are joined into one double; for example, 2 s and 500000000 ns give
    // 2.5.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

class PDVarkelTest : public LinkFixture
{
protected:
    // An empty port name makes the handle look for the tester itself, which the discovery tests
    // depend on; a named port is used as given.
    std::unique_ptr<PDVarkel> connect(const QString& port = QString())
    {
        return std::make_unique<PDVarkel>(port, 921600, true);
    }

    /// Runs the poll tick (read, then parse_message) every `ms` on the GUI thread until `done`.
    template <typename Done>
    bool poll_until(PDVarkel& h, Done done, int ms = 20, int limit_ms = 5000)
    {
        // The timer lives on this stack frame, so the tick stops when poll_until returns and no
        // read runs after the test's condition is met.
        QTimer tick;
        tick.setInterval(ms);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            // The latest read result is kept so tests can check its status after polling, such as
            // kChunksRead or kLinkLost.
            last_read = h.read();
            h.parse_message();
        });
        tick.start();
        // The tick fires only while wait_for waits; the result is false if `done` is still false
        // after limit_ms.
        return wait_for(done, limit_ms);
    }

    int last_read = 0;
};

TEST_F(PDVarkelTest, ConnectsByDiscoveryToTheSingleTester)
{
    auto h = connect();
    EXPECT_EQ(h->_ser()->port(), emu->port());
    EXPECT_TRUE(h->_ser()->is_open());
    EXPECT_TRUE(h->use_kvt_protocol());
    ASSERT_NE(h->kvt_protocol(), nullptr);
    EXPECT_FALSE(h->async_mode);
    EXPECT_EQ(h->_last_readout_v, 0.0);
    EXPECT_EQ(h->port(), h->_ser());
    EXPECT_EQ(h->a(), h.get());
}

TEST_F(PDVarkelTest, DiscoveryFailuresGiveTheirTexts)
{
    emu->unplug();
    try {
        connect();
        ADD_FAILURE() << "connected without a tester";
    } catch (const DeviceNotFoundError& e) {
        EXPECT_STREQ(e.what(), "Cannot find KVT\n请检查连接是否正确");
    }
    // The unplugged emulator is replaced, and a second one is added; the expected message lists
    // both ports in the order they were made.
    emu = make_emulator();
    second = make_emulator();
    const std::string expected = ("发现多台KVT设备，请选择要连接的设备:\n1. " + emu->port()
        + ": KVT-01 emulated tester\n2. " + second->port() + ": KVT-01 emulated tester\n")
                                     .toStdString();
    try {
        connect();
        ADD_FAILURE() << "connected with two testers";
    } catch (const DeviceNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    // A named port is used as it is.
    EXPECT_EQ(connect(second->port())->_ser()->port(), second->port());
}

TEST_F(PDVarkelTest, StaleBytesAreNeverDecoded)
{
    using namespace kvt::emulator;
    // A short live frame would set the data flag; both frames carry a marker voltage.
    const QByteArray stale =
        encode_device_frame(1, kLiveData, full_live_payload(0xBEEF, 12000, 1500, 2))
        + encode_device_frame(2, kLiveData, short_live_payload(0xBEEF, 12000, 1500, 2, 15));
    {
        // They really are waiting when the port opens.
        emu->send_raw(stale);
        // The probe is opened in an inner block so it closes when the block ends; the emulator
        // counts that close, which the next wait uses.
        SerialPortPtr probe = make_serial_port();
        probe->open(emu->port(), 921600);
        EXPECT_EQ(probe->in_waiting(), stale.size());
    }
    // The stale frames are sent again only after the probe's close, so they wait for the handle's
    // own open.
    ASSERT_TRUE(wait_for([&] { return emu->host_closes() == 1; }));
    emu->send_raw(stale);
    auto h = connect();
    std::vector<int> vrects;
    h->kvt_protocol()->set_realtime_data_callback(
        [&](int, int vrect, int, int) { vrects.push_back(vrect); });
    // Reading before the start command must discard what it finds, and no callback may run.
    for (int i = 0; i < 5; ++i)
        h->read();
    EXPECT_TRUE(vrects.empty());
    EXPECT_FALSE(h->kvt_protocol()->_data_update_logged);
    EXPECT_FALSE(h->parse_message().has_value());

    h->kvt_start_protocol();
    // Once the stream starts, the emulator's live frames count up from 0 in vrect, so 0xBEEF can
    // only come from the stale bytes.
    ASSERT_TRUE(poll_until(*h, [&] { return vrects.size() >= 3; }));
    EXPECT_EQ(vrects[0], 0) << "the first frame is the stream's first";
    EXPECT_EQ(std::count(vrects.begin(), vrects.end(), 0xBEEF), 0);
}

// One way the emulator delivers the stream. `name` becomes the test-name suffix, and
// `one_frame_per_write` is false when several frames share a write, because their arrival stamps
// can then be equal.
struct StreamCase
{
    const char* name;
    std::function<void(KvtEmulator&)> setup;
    bool one_frame_per_write = true;
};

class PDVarkelStream : public PDVarkelTest, public ::testing::WithParamInterface<StreamCase>
{
};

// The k-th live frame carries k as its vrect. The index check below therefore finds any dropped,
// repeated or reordered frame.
TEST_P(PDVarkelStream, EveryFrameArrivesExactlyOnceThroughTheRealtimeCallback)
{
    emu->set_live_period(0.005);
    emu->set_extended_period(0.05);
    GetParam().setup(*emu);
    auto h = connect();
    std::vector<int> vrects;
    std::vector<double> stamps;
    int extended = 0;
    KVTProtocol& p = *h->kvt_protocol();
    p.set_realtime_data_callback([&](int vout, int vrect, int isence, int mode) {
        EXPECT_EQ(vout, 5000);
        EXPECT_EQ(isence, 1000);
        EXPECT_EQ(mode, 2);
        vrects.push_back(vrect);
        stamps.push_back(p.frame_time());
    });
    p.set_extended_data_callback([&](const KVTExtendedData&) { ++extended; });
    h->kvt_start_protocol();
    ASSERT_TRUE(poll_until(*h, [&] {
        // After 150 frames the emulator is stalled, so the number sent stops growing and the host
        // can catch up to exactly that count.
        if (vrects.size() >= 150)
            emu->stall(-1);
        return vrects.size() >= 150 && emu->live_frames_sent() == vrects.size();
    }));
    EXPECT_EQ(vrects.size(), emu->live_frames_sent());
    for (std::size_t k = 0; k < vrects.size(); ++k)
        ASSERT_EQ(vrects[k], static_cast<int>(k)) << "frame " << k;
    EXPECT_GT(extended, 0);
    // Samples carry their bytes' arrival, so they are spread between ticks.
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
    if (GetParam().one_frame_per_write) {
        // There must be more distinct arrival times than half the frames; with 150 frames, that
        // means at least 76.
        const auto distinct = std::set<double>(stamps.begin(), stamps.end()).size();
        EXPECT_GT(distinct, vrects.size() / 2);
    }
    EXPECT_FALSE(h->parse_message().has_value()) << "full frames alone give no readout";
}

INSTANTIATE_TEST_SUITE_P(PDVarkel, PDVarkelStream,
    ::testing::Values(StreamCase { "Plain", [](KvtEmulator&) {} },
        StreamCase { "SplitWrites", [](KvtEmulator& e) { e.set_split_writes(3); } },
        StreamCase { "CoalescedWrites", [](KvtEmulator& e) { e.set_coalesced_writes(5); }, false },
        StreamCase { "GarbageBetweenFrames",
            [](KvtEmulator& e) { e.set_garbage(QByteArray::fromHex("55aa0013"), 3); } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PDVarkelTest, ShortFramesGiveAReadoutThatRepeatsUntilTheNextFrame)
{
    // Live frames are sent as 15-byte short payloads. Only short frames give parse_message a
    // readout.
    emu->set_live_layout(emulator::LiveLayout::short_form, 15);
    emu->set_live_values(31000, 1200, 1); // 31 V is out of range: the last readout stands
    auto h = connect();
    h->kvt_start_protocol();
    ASSERT_TRUE(poll_until(*h, [&] { return h->kvt_protocol()->_data_update_logged; }));
    auto m = h->parse_message();
    ASSERT_TRUE(m.has_value());
    // No earlier voltage was in range, so vout stays 0.0 while iout 1200 becomes 1.2.
    EXPECT_EQ(m->vout, 0.0);
    EXPECT_DOUBLE_EQ(m->iout, 1.2);
    EXPECT_EQ(m->state, 1);
    // Sending is stalled while the values change, so no frame carries a mix of old and new values.
    emu->stall(-1);
    emu->set_live_values(5000, 1200, 1);
    emu->resume();
    ASSERT_TRUE(poll_until(*h, [&] { return h->kvt_protocol()->vout_data == 5000; }));
    // Stalling again keeps any new frame from arriving between the two parse_message calls below,
    // so the second call shows that the same readout repeats.
    emu->stall(-1);
    m = h->parse_message();
    ASSERT_TRUE(m.has_value());
    EXPECT_DOUBLE_EQ(m->vout, 5.0);
    EXPECT_DOUBLE_EQ(h->parse_message()->vout, 5.0);
    // While the update block returns true, no readout is given.
    h->set_update_block([] { return true; });
    EXPECT_FALSE(h->parse_message().has_value());
}

TEST_F(PDVarkelTest, TextCommandsAreWrittenByteForByte)
{
    auto h = connect();

    struct Case
    {
        std::function<void(PDVarkel&)> send;
        QByteArray bytes;
    };

    // Power is rounded half to even (12.5 to 12, 13.5 to 14, 12.6 to 13). Voltage and current are
    // written with two decimals. request_message takes 0 to 65535 and defaults to 100.
    const std::vector<Case> cases = {
        { [](PDVarkel& d) { d.set_output(true); }, "OUTP ON\r\n" },
        { [](PDVarkel& d) { d.set_output(false); }, "OUTP OFF\r\n" },
        { [](PDVarkel& d) { d.set_max_power(12.6); }, "setpower 13\r\n" },
        { [](PDVarkel& d) { d.set_max_power(12.5); }, "setpower 12\r\n" },
        { [](PDVarkel& d) { d.set_max_power(13.5); }, "setpower 14\r\n" },
        { [](PDVarkel& d) { d.set_short_protect(true); }, "setSFB 1\r\n" },
        { [](PDVarkel& d) { d.set_short_protect(false); }, "setSFB 0\r\n" },
        { [](PDVarkel& d) { d.set_key_lock(true); }, "lockkey 1\r\n" },
        { [](PDVarkel& d) { d.set_key_lock(false); }, "lockkey 0\r\n" },
        { [](PDVarkel& d) { d.calibrate_output(); }, "calibus 1\r\n" },
        { [](PDVarkel& d) { d.calibrate_input(); }, "calibus 2\r\n" },
        { [](PDVarkel& d) { d.request_message(); }, "getmsg 100\r\n" },
        { [](PDVarkel& d) { d.request_message(0); }, "getmsg 0\r\n" },
        { [](PDVarkel& d) { d.request_message(65535); }, "getmsg 65535\r\n" },
        { [](PDVarkel& d) { d.set_voltage(5.0); }, "VOLT 5.00\r\n" },
        { [](PDVarkel& d) { d.set_current(1.234); }, "CURR 1.23\r\n" },
    };
    for (const Case& c : cases)
        c.send(*h);
    // Bad arguments throw before anything is written; the exact count check below proves that
    // these three calls add no bytes.
    EXPECT_THROW(h->request_message(65536), std::out_of_range);
    EXPECT_THROW(h->request_message(-1), std::out_of_range);
    EXPECT_THROW(h->set_max_power(std::nan("")), std::invalid_argument);
    ASSERT_TRUE(wait_for([&] { return emu->text_commands().size() >= cases.size(); }));
    // A short idle lets any extra bytes arrive before the count is checked.
    idle(50);
    const std::vector<QByteArray> got = emu->text_commands();
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(got[i], cases[i].bytes) << "command " << i;

    // The line must be 921600 baud, 8 data bits, no parity, 1 stop bit, no flow control and in raw
    // mode.
    const emulator::LineSettings line = emu->line_settings();
    EXPECT_EQ(line.baud, 921600);
    EXPECT_EQ(line.data_bits, 8);
    EXPECT_FALSE(line.parity);
    EXPECT_EQ(line.stop_bits, 1);
    EXPECT_FALSE(line.hardware_flow);
    EXPECT_FALSE(line.software_flow);
    EXPECT_TRUE(line.raw);
}

TEST_F(PDVarkelTest, AfterCloseNothingIsWrittenOrRead)
{
    auto h = connect();
    h->close();
    h->close(); // only logs
    EXPECT_FALSE(h->_ser()->is_open());
    EXPECT_EQ(h->read(), PDVarkel::kNothingRead);
    h->request_message(100); // nothing written
    h->kvt_start_protocol(); // frame dropped
    // Text commands throw on a closed port, while the two calls above return without error and
    // write nothing.
    EXPECT_THROW(h->set_output(true), SerialError);
    idle(50);
    EXPECT_TRUE(emu->text_commands().empty());
    EXPECT_TRUE(emu->host_frames().empty());
}

TEST_F(PDVarkelTest, UnplugMidStreamReportsTheLostLinkAtTheNextReadAndThenIdles)
{
    emu->set_live_period(0.002);
    auto h = connect();
    int frames = 0;
    h->kvt_protocol()->set_realtime_data_callback([&](int, int, int, int) { ++frames; });
    h->kvt_start_protocol();
    ASSERT_TRUE(poll_until(*h, [&] { return frames > 20; }));
    // While frames flow, each tick's read reports that chunks were read.
    EXPECT_EQ(last_read, PDVarkel::kChunksRead);

    emu->unplug();
    ASSERT_TRUE(wait_for([&] { return h->_ser()->is_lost(); }, 2000));
    // The loss is reported on the first read after it, and again on later reads.
    EXPECT_EQ(h->read(), PDVarkel::kLinkLost);
    EXPECT_EQ(h->read(), PDVarkel::kLinkLost);
    EXPECT_FALSE(h->parse_message().has_value());

    // Over 400 ms of idling, less than 0.1 s of CPU time is allowed; that is under a quarter of
    // one core.
    const double cpu_before = process_cpu_s();
    idle(400);
    const double cpu_used = process_cpu_s() - cpu_before;
    EXPECT_LT(cpu_used, 0.1) << "something spins after the loss";

    h->close();
    // After the handle's own close, read reports nothing read rather than a lost link.
    EXPECT_EQ(h->read(), PDVarkel::kNothingRead) << "the handle's own close is not a loss";
}

TEST_F(PDVarkelTest, SerialNumberAndVersionQueriesGetTheirAnswers)
{
    struct Case
    {
        const char* name;
        emulator::Reply reply;
        QString sn;
        QString app;
    };

    const std::vector<Case> cases = {
        { "normal", emulator::Reply::normal, "KVT01A24010001", "V2.1.0" },
        { "late", emulator::Reply::late, "KVT01A24010001", "V2.1.0" },
        { "damaged", emulator::Reply::damaged, "乱码检测", "空版本" },
    };
    // With Reply::late, the emulator answers after 0.2 s, more than one 20 ms tick later.
    emu->set_late_delay(0.2);
    int closes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu->set_sn_reply(c.reply);
        emu->set_version_reply(c.reply);
        auto h = connect();
        KVTProtocol& p = *h->kvt_protocol();
        h->kvt_check_sn();
        h->kvt_check_version();
        ASSERT_TRUE(
            poll_until(*h, [&] { return !p.sn_data.isEmpty() && !p.software_version.isEmpty(); }));
        EXPECT_EQ(p.sn_data, c.sn);
        EXPECT_EQ(p.software_version, c.app);
        // For damaged replies, only the texts stored on the protocol object are checked.
        if (c.reply != emulator::Reply::damaged) {
            EXPECT_EQ(h->kvt_get_sn_info()->sn, c.sn);
            EXPECT_EQ(h->kvt_get_version_info()->bootloader_version, QStringLiteral("BL1.0.3"));
            EXPECT_EQ(h->kvt_get_version_info()->hardware_version, QStringLiteral("HW1.2"));
        }
        h->close();
        ++closes;
        // `closes` counts across loop passes. The next handle connects only after the emulator has
        // seen this handle's close.
        ASSERT_TRUE(wait_for([&] { return emu->host_closes() == closes; }));
    }
}

TEST_F(PDVarkelTest, QiTrafficFollowsGetmsgAndTheStartCommand)
{
    // The script's entries come back as output lines, the true entry marked "->" and the false one
    // "<-", with bytes shown as upper-case hex, each followed by a space.
    emu->set_qi_script(
        { { true, QByteArray::fromHex("03f65a10") }, { false, QByteArray::fromHex("0102") } });
    auto h = connect();
    std::vector<QString> lines;
    h->kvt_set_output_callback([&](const QString& line) { lines.push_back(line); });
    h->kvt_set_updating(true);
    h->request_message(10);
    h->kvt_start_protocol();
    ASSERT_TRUE(poll_until(*h, [&] { return lines.size() == 2; }));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("-> 03 F6 5A 10 "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("<- 01 02 "))) << lines[1].toStdString();
}

TEST_F(PDVarkelTest, TheBootloaderCommandReenumeratesIntoABootloaderPort)
{
    emu->set_reenumerate_delay(0.2);
    auto h = connect();
    h->kvt_enter_bootloader();
    // Entering the bootloader drops the link, which the tick sees as kLinkLost.
    ASSERT_TRUE(poll_until(*h, [&] { return last_read == PDVarkel::kLinkLost; }));
    EXPECT_TRUE(find_all_devices().empty());
    const std::optional<QString> boot = wait_for_bootloader_device_with_callback(3.0, 0.05);
    ASSERT_TRUE(boot.has_value());
    EXPECT_EQ(*boot, emu->port());
    EXPECT_EQ(emu->mode(), emulator::Mode::bootloader);
    EXPECT_FALSE(emu->fastboot());
    // The host sent exactly one frame, the bootloader command, numbered 3.
    ASSERT_EQ(emu->host_frames().size(), 1u);
    EXPECT_EQ(emu->host_frames()[0].cmd, 3);

    auto boot_handle = BootloaderAPI::open_port(*boot);
    EXPECT_TRUE(boot_handle->is_connected());
    EXPECT_EQ(boot_handle->kvt_protocol(), nullptr);
    // The bootloader handle runs at 115200 baud with a 1 s timeout and has no protocol object.
    EXPECT_EQ(boot_handle->serial_port()->timeout(), std::optional<double>(1.0));
    boot_handle->serial_port()->write("rb -E\r");
    ASSERT_TRUE(wait_for([&] { return emu->bootloader_bytes() == "rb -E\r"; }));
    EXPECT_EQ(emu->line_settings().baud, 115200);
    boot_handle->close();
    EXPECT_FALSE(boot_handle->is_connected());
    boot_handle->close(); // harmless
}

TEST_F(PDVarkelTest, TwoTestersInOneEnumeratorOneInEachMode)
{
    emulator::EmulatorOptions boot;
    boot.mode = emulator::Mode::bootloader;
    second = make_emulator(boot);
    // Discovery counts each tester only in its own mode, so connecting without a port name picks
    // the normal-mode emulator.
    ASSERT_EQ(find_all_devices().size(), 1u);
    ASSERT_EQ(find_bootloader_devices().size(), 1u);
    EXPECT_EQ(find_bootloader_devices()[0].first, second->port());
    auto h = connect();
    EXPECT_EQ(h->_ser()->port(), emu->port());
}

} // namespace
