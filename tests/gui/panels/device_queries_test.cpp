// The serial-number and version queries against the emulated tester, on short timings: answers,
// refused answers and their retries, silence, no handle, a bootloader-mode handle, presses while
// busy, both queries at once, and a disconnect in the middle.
#include "bootloader_api.h"
#include "panels_host.h"
#include "qt_wait.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kvt;
using emulator::KvtEmulator;
using emulator::Reply;

namespace {

// The table fixes the exact accept and reject boundaries; surrounding spaces are trimmed before
// judging, and control characters and non-Latin text fail.
TEST(QueryPlausibility, SerialNumbers)
{
    const std::vector<std::pair<const char*, bool>> cases { { "ABC-123", true },
        { "KVT01A24010001", true }, { "  X-1_2  ", true }, { "AAA", true }, { "AB", false },
        { "AAAA", false }, { "A.B.C", false }, { "AB.CD", true }, { "A?B?C?D", false },
        { "ab cd ef", true }, { "ab c d e", false }, { "A\tBC", false }, { "ABC\x7F", false },
        { "", false }, { "   ", false } };
    for (const auto& [text, ok] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(_is_valid_sn(QString::fromLatin1(text)), ok);
    }
    EXPECT_FALSE(_is_valid_sn(QStringLiteral("ABC数据")));
}

// The same kind of boundary table for version strings; single-byte control characters, blanks and
// non-Latin text fail.
TEST(QueryPlausibility, Versions)
{
    const std::vector<std::pair<const char*, bool>> cases { { "1.0.0", true }, { "V2.1.0", true },
        { "1", true }, { "11", true }, { "111", false }, { "...", false }, { "1.0?", true },
        { "1(!)", false }, { "1.0(b)", true }, { "?!#", false }, { "1!@#", false }, { "", false },
        { " ", false }, { "1.0\x01", false } };
    for (const auto& [text, ok] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(_is_valid_version(QString::fromLatin1(text)), ok);
    }
    EXPECT_FALSE(_is_valid_version(QStringLiteral("空版本")));
}

class DeviceQueries : public ::testing::Test
{
protected:
    // The first value is the reply time-out in milliseconds; the tests below scale their waits and
    // minimum elapsed times from these fields.
    static constexpr QueryTimings kShort { 1000, 10,
        50 }; // roomy: suites run in parallel under the sanitizers

    void SetUp() override
    {
        emu = std::make_unique<KvtEmulator>(enumerator.get());
        emu->set_live_period(0.01);
        // Records every text the serial-number field shows, in order, so the tests can compare the
        // whole sequence of statuses a query passes through.
        QObject::connect(host.ui.SN_let, &QLineEdit::textChanged,
            [this](const QString& t) { sn_statuses.push_back(s(t)); });
    }

    void TearDown() override
    {
        // Any breach of the protocol that the emulator recorded during the test fails it here.
        EXPECT_TRUE(emu->violations().isEmpty()) << s(emu->violations().join('\n'));
    }

    // Built per test so a test can choose its own timings; a previous instance is replaced.
    DevicePanels& make_panels(QueryTimings timings = kShort)
    {
        panels = std::make_unique<DevicePanels>(host.ui, host.data, host, timings);
        return *panels;
    }

    DevicePanels& connected(QueryTimings timings = kShort)
    {
        make_panels(timings);
        host.connect_to(emu->port(), *panels);
        return *panels;
    }

    // Counts the frames with this command that the emulator received from the host; the tests pair
    // command 5 with the serial-number query and 6 with the version query.
    int sent(int cmd) const
    {
        const auto frames = emu->host_frames();
        return static_cast<int>(std::count_if(
            frames.begin(), frames.end(), [cmd](const auto& f) { return f.cmd == cmd; }));
    }

    std::vector<std::string> version_labels() const
    {
        return { s(host.ui.fw_ver_lb->text()), s(host.ui.bl_ver->text()),
            s(host.ui.hw_lb->text()) };
    }

    /// A round trip to the emulator's thread: the settings made before it apply to every host
    /// frame sent after it.
    void settle() const { emu->send_raw(QByteArray()); }

    static bool wait_for(const std::function<bool()>& pred, int ms = 5000)
    {
        return ::kvt::test::wait_for(pred, ms);
    }

    static void idle(int ms) { ::kvt::test::idle(ms); }

    // The initial status followed by one status per retry, showing that at most three retries
    // follow the first send.
    const std::vector<std::string> kRetryStatuses { "查询中...", "重试查询中(1/3)...",
        "重试查询中(2/3)...", "重试查询中(3/3)..." };

    emulator::ScopedFakeEnumerator enumerator;
    std::unique_ptr<KvtEmulator> emu;
    test::PanelsHost host;
    std::unique_ptr<DevicePanels> panels;
    std::vector<std::string> sn_statuses;
};

TEST_F(DeviceQueries, SerialNumberAnswerIsShownTrimmed)
{
    struct Case
    {
        const char* sn;
        Reply reply;
        const char* shown;
    };

    // The late reply still arrives within the time-out, so it is accepted on the first send like a
    // normal one.
    const Case cases[] = { { "ABC-123", Reply::normal, "ABC-123" },
        { "  X-1_2  ", Reply::normal, "X-1_2" },
        { "KVT01A24010001", Reply::late, "KVT01A24010001" } };
    auto& p = connected();
    emu->set_late_delay(0.05);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sn);
        sn_statuses.clear();
        const int before = sent(5);
        emu->set_serial_number(c.sn);
        emu->set_sn_reply(c.reply);
        settle();
        p.query_device_sn();
        EXPECT_TRUE(p.sn_query().busy());
        ASSERT_TRUE(wait_for([&] { return !p.sn_query().busy(); }));
        EXPECT_EQ(s(host.ui.SN_let->text()), c.shown);
        // Exactly two statuses: the waiting text and then the trimmed answer, with no retry in
        // between.
        EXPECT_EQ(sn_statuses, (std::vector<std::string> { "查询中...", c.shown }));
        EXPECT_EQ(sent(5) - before, 1);
    }
}

TEST_F(DeviceQueries, VersionAnswerFillsTheThreeLabels)
{
    auto& p = connected();
    emu->set_versions("1.0.0", "BL1.0.3", "HW1.2");
    settle();
    p.query_device_version();
    EXPECT_EQ(version_labels(), std::vector<std::string>(3, "查询中..."));
    ASSERT_TRUE(wait_for([&] { return !p.version_query().busy(); }));
    EXPECT_EQ(version_labels(), (std::vector<std::string> { "1.0.0", "BL1.0.3", "HW1.2" }));
    EXPECT_EQ(sent(6), 1);
}

TEST_F(DeviceQueries, RefusedSerialNumbersAreRetriedUntilTheLimit)
{
    struct Case
    {
        const char* name;
        const char* sn;
        Reply reply;
    };

    // The decoder turns the first two and the damaged reply into fallback words; "A.B.C" passes
    // the decoder but is mostly punctuation.
    const Case cases[] = { { "too short", "AB", Reply::normal },
        { "one character", "AAAA", Reply::normal }, { "punctuation", "A.B.C", Reply::normal },
        { "damaged", "KVT01", Reply::damaged } };
    // Each refused answer leads to a resend after the pause until three retries are spent, then to
    // the failure status.
    auto& p = connected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sn_statuses.clear();
        const int before = sent(5);
        emu->set_serial_number(c.sn);
        emu->set_sn_reply(c.reply);
        settle();
        p.query_device_sn();
        ASSERT_TRUE(wait_for([&] { return !p.sn_query().busy(); }));
        auto expected = kRetryStatuses;
        expected.push_back("查询失败(重试超限)");
        EXPECT_EQ(sn_statuses, expected);
        // Four sends: the first plus three retries.
        EXPECT_EQ(sent(5) - before, 4);
        EXPECT_EQ(p.sn_query().retry_count(), 3);
        // Nothing more happens once the query is over.
        idle(300);
        // The wait confirms no timer left over from the finished query sends again.
        EXPECT_EQ(sent(5) - before, 4);
        EXPECT_EQ(s(host.ui.SN_let->text()), "查询失败(重试超限)");
    }
}

TEST_F(DeviceQueries, RefusedVersionsAreRetriedUntilTheLimit)
{
    struct Case
    {
        const char* name;
        const char* app;
        Reply reply;
    };

    // A refused version answer fails all three labels together.
    const Case cases[] = { { "empty field", "", Reply::normal },
        { "one character", "...", Reply::normal }, { "damaged", "1.0.0", Reply::damaged } };
    auto& p = connected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = sent(6);
        emu->set_versions(c.app, "BL1.0.3", "HW1.2");
        emu->set_version_reply(c.reply);
        settle();
        p.query_device_version();
        ASSERT_TRUE(wait_for([&] { return !p.version_query().busy(); }));
        EXPECT_EQ(version_labels(), std::vector<std::string>(3, "查询失败(重试超限)"));
        EXPECT_EQ(sent(6) - before, 4);
    }
}

// Runs the serial query twice on the same panels to show the retry count starts over with each new
// query.
TEST_F(DeviceQueries, SilentTesterTimesOutAfterThreeResends)
{
    auto& p = connected();
    emu->set_sn_reply(Reply::none);
    settle();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Every new query again allows three retries.
        sn_statuses.clear();
        const int before = sent(5);
        QElapsedTimer clock;
        clock.start();
        p.query_device_sn();
        ASSERT_TRUE(wait_for([&] { return !p.sn_query().busy(); }));
        // Four waits and three pauses, never less.
        EXPECT_GE(clock.elapsed(), (4 * kShort.timeout_ms + 3 * kShort.retry_delay_ms) * 9 / 10);
        // Silence ends with the time-out status rather than the retry-limit status used for
        // refused answers.
        auto expected = kRetryStatuses;
        expected.push_back("查询超时");
        EXPECT_EQ(sn_statuses, expected);
        EXPECT_EQ(sent(5) - before, 4);
    }
    emu->set_version_reply(Reply::none);
    settle();
    p.query_device_version();
    ASSERT_TRUE(wait_for([&] { return !p.version_query().busy(); }));
    EXPECT_EQ(version_labels(), std::vector<std::string>(3, "查询超时"));
    // No version query ran before, so the total of command-6 frames equals this query's four
    // sends.
    EXPECT_EQ(sent(6), 4);
}

// With no connection both queries report the missing device at once, stay idle and send nothing.
TEST_F(DeviceQueries, WithoutAHandleNothingIsSent)
{
    auto& p = make_panels();
    p.query_device_sn();
    p.query_device_version();
    EXPECT_EQ(s(host.ui.SN_let->text()), "设备未连接");
    EXPECT_EQ(version_labels(), std::vector<std::string>(3, "设备未连接"));
    EXPECT_FALSE(p.sn_query().busy());
    EXPECT_FALSE(p.version_query().busy());
    EXPECT_EQ(p.sn_query().sends() + p.version_query().sends(), 0);
}

// A bootloader-mode handle gives the panels no protocol object, so registering fails and both
// queries report the protocol as unavailable.
TEST_F(DeviceQueries, BootloaderHandleHasNoProtocol)
{
    emulator::EmulatorOptions options;
    options.mode = emulator::Mode::bootloader;
    KvtEmulator boot(enumerator.get(), options);
    auto& p = make_panels();
    host.api = BootloaderAPI::open_port(boot.port());
    EXPECT_FALSE(p.register_callbacks(host.api, {}));
    // The buttons reach the queries.
    host.ui.check_sn_bt->click();
    host.ui.check_ver_bt->click();
    EXPECT_EQ(s(host.ui.SN_let->text()), "KVT协议不可用");
    EXPECT_EQ(version_labels(), std::vector<std::string>(3, "KVT协议不可用"));
    EXPECT_FALSE(p.sn_query().busy());
    // After a round trip to the emulator, its empty byte log shows the presses put nothing on the
    // port.
    test::settle(boot);
    EXPECT_TRUE(boot.bootloader_bytes().isEmpty());
    host.api->close();
}

TEST_F(DeviceQueries, PressWhileBusyIsIgnored)
{
    auto& p = connected({ 5000, 10, 50 }); // no time-out may fall between the presses
    emu->set_sn_reply(Reply::none);
    settle();
    // Log lines are captured around the presses so the warnings for the ignored ones can be
    // counted.
    log::capture_start();
    host.ui.check_sn_bt->click();
    idle(60);
    host.ui.check_sn_bt->click();
    // The second click and this direct call arrive while the first query still waits, so each is
    // refused with a warning, giving two warnings and a single send.
    p.query_device_sn();
    const auto lines = log::capture_stop();
    test::settle(*emu);
    EXPECT_EQ(sent(5), 1);
    EXPECT_EQ(p.sn_query().sends(), 1);
    EXPECT_EQ(sn_statuses, std::vector<std::string> { "查询中..." });
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& l) {
                      return l.rfind("warning|kvt.gui.panels|SN query already running", 0) == 0;
                  }),
        2);
}

// The serial answer is delayed while the version answer comes normally; each query keeps its own
// state, so neither disturbs the other.
TEST_F(DeviceQueries, BothQueriesRunAtOnce)
{
    auto& p = connected();
    emu->set_late_delay(0.1);
    emu->set_sn_reply(Reply::late);
    settle();
    p.query_device_sn();
    p.query_device_version();
    EXPECT_TRUE(p.sn_query().busy());
    EXPECT_TRUE(p.version_query().busy());
    ASSERT_TRUE(wait_for([&] { return !p.sn_query().busy() && !p.version_query().busy(); }));
    // Neither value was set in this test, so the expected texts are the emulator's own.
    EXPECT_EQ(s(host.ui.SN_let->text()), "KVT01A24010001");
    EXPECT_EQ(version_labels(), (std::vector<std::string> { "V2.1.0", "BL1.0.3", "HW1.2" }));
    EXPECT_EQ(sent(5), 1);
    EXPECT_EQ(sent(6), 1);
}

// Dropping the handle leaves the query waiting; when its time-out fires it ends with the protocol
// error status straight away, with no retry statuses.
TEST_F(DeviceQueries, DisconnectWhileWaitingEndsAtTheTimeOut)
{
    auto& p = connected();
    emu->set_sn_reply(Reply::none);
    settle();
    p.query_device_sn();
    host.api->close();
    host.api.reset();
    EXPECT_TRUE(p.sn_query().busy()) << "a disconnect does not end the query at once";
    ASSERT_TRUE(wait_for([&] { return !p.sn_query().busy(); }));
    EXPECT_EQ(sn_statuses, (std::vector<std::string> { "查询中...", "协议错误" }));
}

TEST_F(DeviceQueries, DisconnectDuringThePauseFailsTheResend)
{
    // A 200 ms time-out and a 300 ms pause leave a wide window in which the first retry is counted
    // but its resend has not happened yet.
    auto& p = connected({ 200, 10, 300 });
    emu->set_serial_number("AB");
    settle();
    p.query_device_sn();
    // "AB" is refused, so the count reaching one means the query is now in its pause.
    ASSERT_TRUE(wait_for([&] { return p.sn_query().retry_count() == 1; }));
    host.api->close();
    host.api.reset();
    ASSERT_TRUE(wait_for([&] { return !p.sn_query().busy(); }));
    // The resend finds no handle, so the query ends with the resend failure, no retry status is
    // shown and only the first frame reached the emulator.
    EXPECT_EQ(sn_statuses, (std::vector<std::string> { "查询中...", "重试失败" }));
    EXPECT_EQ(sent(5), 1);
}

} // namespace
