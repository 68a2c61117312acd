// The firmware version check: the tester's version through the host's poll tick, the
// loopback server's /fw_version, and the boxes it ends in.
#include "auto_firmware_progress_dialog.h"
#include "kvt_protocol.h"
#include "updates_fixture.h"

#include <QProgressDialog>
#include <QTest>

#include <stdexcept>

using kvt::test::ScriptedPrompts;
using kvt::test::UpdatesFixture;

namespace {

// Titles of the three boxes a finished check can end in: the newer-version box, the up-to-date box
// and the force box shown when no comparison could be made. Each is compared after
// QString::fromUtf8.
const char kAvailableTitle[] = "发现固件更新";
const char kLatestTitle[] = "已是最新固件";
const char kForceTitle[] = "无法检查版本";

// Builds the exact text of the newer-version box, with the device and server strings spliced in as
// given. expect_box compares it with ==, so any change to the dialog's wording must be made here
// too.
QString available_text(const QString& device, const QString& server)
{
    return QStringLiteral("发现新的固件更新！\n\n当前设备版本: ") + device
        + QStringLiteral("\n最新服务器版本: ") + server
        + QStringLiteral("\n\n是否立即更新固件？\n\n注意：\n• 固件更新过程中请勿断开设备连接\n"
                         "• 更新过程大约需要2-5分钟\n• 更新期间设备将重启多次");
}

// Expected text of the up-to-date box, in the same splice order as available_text: device version
// first, then server version.
QString latest_text(const QString& device, const QString& server)
{
    return QStringLiteral("设备固件已是最新版本！\n\n当前设备版本: ") + device
        + QStringLiteral("\n服务器版本: ") + server
        + QStringLiteral("\n\n是否强制重新刷写固件？\n\n注意：强制更新将重新刷写相同版本的固件");
}

// Expected force-box text: the reason comes first, then the fixed question. Callers pass the exact
// reason the dialog should show, such as a timeout or a parse failure with its prefix.
QString force_text(const QString& reason)
{
    return reason
        + QStringLiteral("\n\n无法检查固件版本，是否强制更新？\n\n注意：\n"
                         "• 强制更新将直接开始固件刷写流程\n• 固件更新过程中请勿断开设备连接\n"
                         "• 更新过程大约需要2-5分钟");
}

} // namespace

// Fixture that adds helpers to UpdatesFixture for starting a check, checking the box it ends in
// and confirming that nothing of the check is left running.
class VersionCheck : public UpdatesFixture
{
protected:
    /// Connected tester with `app_version`, dialog open, check started by the button.
    void start_check(const QByteArray& app_version,
        const UpdatesTimings& timings = kvt::test::fast_updates_timings())
    {
        // The emulator's versions are set before the tester is connected and before the dialog is
        // made. The query the check sends then meets app_version.
        emu = make_emulator();
        emu->set_versions(app_version, "BL1.0.3", "HW1.2");
        connect_tester();
        make_dialog(timings);
        dialog->show();
        // A plain left click starts the check. VersionCheckModifiers shows that Shift alone would
        // open the advanced tool instead.
        QTest::mouseClick(dialog->ui->btnFWupdatekKey, Qt::LeftButton);
    }

    // Checks every property of one shown box: title, exact text, a Yes/No pair, the given default
    // button, plain-text format and the dialog as parent. Plain text is what keeps markup in a
    // server version literal (see MarkupStaysText).
    void expect_box(const ScriptedPrompts::Shown& box, const char* title, const QString& text,
        QMessageBox::StandardButton default_button)
    {
        EXPECT_EQ(box.title, QString::fromUtf8(title));
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.standard.buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box.standard.default_button, default_button);
        EXPECT_EQ(box.standard.format, Qt::PlainText);
        EXPECT_EQ(box.standard.parent, dialog.get());
    }

    /// The check is over: no busy box, no flag, no timer.
    void expect_idle()
    {
        // Only the busy box is waited for. The flag and both tester-version timers must already be
        // off when this runs.
        EXPECT_FALSE(dialog->_firmware_version_checking());
        EXPECT_TRUE(wait_for([&] { return dialog->busy_box() == nullptr; }));
        EXPECT_FALSE(dialog->device_version_poll_timer()->isActive());
        EXPECT_FALSE(dialog->device_version_timeout_timer()->isActive());
    }
};

// One row of the comparison table: the version the emulator reports, the raw JSON body the server
// returns, which box should appear, and the server string it should show.
struct CompareCase
{
    const char* name;
    const char* device;
    const char* server_body;

    // Selects which of the three expected texts and default buttons the test checks.
    enum { available, latest, force } box;

    const char* shown_server; // or the force box's reason
};

class VersionCompare : public VersionCheck, public ::testing::WithParamInterface<CompareCase>
{
};

// Every case answers No, so the run ends after the first box. The busy box is checked right after
// the click, before the server's answer has been handled.
TEST_P(VersionCompare, ShowsTheBoxOfTheComparison)
{
    const CompareCase& c = GetParam();
    serve_version(QByteArray(c.server_body));
    // Queued before start_check, so the scripted answer is ready whenever the box appears.
    prompts.answer_standard(QMessageBox::No);
    start_check(QByteArray(c.device));
    // ASSERT stops the test here, so the label checks below never dereference a null busy box.
    ASSERT_TRUE(dialog->busy_box());
    EXPECT_EQ(dialog->busy_box()->labelText(), QStringLiteral("正在检查设备和服务器版本..."));
    EXPECT_EQ(dialog->busy_box()->windowTitle(), QStringLiteral("版本检查"));
    ASSERT_TRUE(wait_boxes(1));
    const QString device = QString::fromUtf8(c.device);
    const QString shown = QString::fromUtf8(c.shown_server);
    // The newer-version box defaults to Yes; the up-to-date and force boxes default to No.
    switch (c.box) {
    case CompareCase::available:
        expect_box(boxes()[0], kAvailableTitle, available_text(device, shown), QMessageBox::Yes);
        break;
    case CompareCase::latest:
        expect_box(boxes()[0], kLatestTitle, latest_text(device, shown), QMessageBox::No);
        break;
    case CompareCase::force:
        expect_box(boxes()[0], kForceTitle, force_text(shown), QMessageBox::No);
        break;
    }
    expect_idle();
    // A single check sends exactly one tester query and one server request.
    EXPECT_EQ(version_queries(), 1);
    EXPECT_EQ(http.request_count("/fw_version"), 1);
    // No: nothing else happens, the tester stays connected.
    EXPECT_TRUE(host->api);
    // After No, the connection label is unchanged and no prompt is left unanswered. The idle(100)
    // below then shows that no second box follows.
    EXPECT_EQ(label(), QStringLiteral("已连接"));
    EXPECT_EQ(prompts.pending(), 0);
    EXPECT_EQ(prompts.unexpected(), 0);
    idle(100);
    EXPECT_EQ(boxes().size(), 1u);
}

// Worked cases. "1.2.9" against "1.2.10" counts as newer, so the parts are compared as numbers (10
// > 9), not as text. "v1.2.3" equals "1.2.3", so a leading v is ignored. Server "1.2.0" over
// device "1.2" is newer, but server "1.2" over device "1.2.0" is not. Texts that are not numbers,
// like "1.2.3b" and "1.2.3a", count as newer whenever they differ. An empty or absent version
// field gives the force box with the parse-failure reason.
INSTANTIATE_TEST_SUITE_P(VersionCheck, VersionCompare,
    ::testing::Values(CompareCase { "Newer", "1.2.9", R"({"version": "1.2.10"})",
                          CompareCase::available, "1.2.10" },
        CompareCase { "EqualWithLeadingV", "v1.2.3", R"({"version": "1.2.3"})", CompareCase::latest,
            "1.2.3" },
        CompareCase {
            "ServerLonger", "1.2", R"({"version": "1.2.0"})", CompareCase::available, "1.2.0" },
        CompareCase {
            "ServerShorter", "1.2.0", R"({"version": "1.2"})", CompareCase::latest, "1.2" },
        CompareCase {
            "SameText", "1.2.3b", R"({"version": "1.2.3b"})", CompareCase::latest, "1.2.3b" },
        CompareCase { "DifferentText", "1.2.3b", R"({"version": "1.2.3a"})", CompareCase::available,
            "1.2.3a" },
        CompareCase { "JsonNumber", "2", R"({"version": 2})", CompareCase::available, "2" },
        CompareCase { "MarkupStaysText", "1.0", R"({"version": "<b>9</b>"})",
            CompareCase::available, "<b>9</b>" },
        CompareCase { "EmptyVersion", "1.0", R"({"version": ""})", CompareCase::force,
            "获取服务器版本失败: 服务器固件版本信息解析失败" },
        CompareCase { "MissingVersion", "1.0", R"({"latest": "2.0"})", CompareCase::force,
            "获取服务器版本失败: 服务器固件版本信息解析失败" }),
    [](const auto& info) { return std::string(info.param.name); });

// A 500 status ends in the force box. Only the start of the reason is checked, so anything the
// dialog appends after the status may vary.
TEST_F(VersionCheck, ServerErrorStatusGivesTheForceBoxWithItsText)
{
    http.script("/fw_version", { kvt::test::HttpReply::error(500) });
    prompts.answer_standard(QMessageBox::No);
    start_check("1.0");
    ASSERT_TRUE(wait_boxes(1));
    EXPECT_EQ(boxes()[0].title, QString::fromUtf8(kForceTitle));
    EXPECT_TRUE(boxes()[0].text.startsWith(QStringLiteral("获取服务器版本失败: HTTP 500")))
        << boxes()[0].text.toStdString();
    expect_idle();
}

// One row of the server-request table. The served body is padded to body_bytes, the server waits
// delay_s before answering, and extra header lines may be added.
struct RequestCase
{
    const char* name;
    int body_bytes; // a version answer padded to this size
    double delay_s;
    // Any %1 in the reason is replaced by the request URL before the comparison.
    const char* reason; // the force box's, after "获取服务器版本失败: "; null: the comparison
    int header_lines = 0; // sent besides the answer's own
};

class VersionCheckRequest : public VersionCheck, public ::testing::WithParamInterface<RequestCase>
{
};

TEST_P(VersionCheckRequest, CapsTheAnswerAndTimesOutOnItsOwn)
{
    const RequestCase& c = GetParam();
    UpdatesTimings t = kvt::test::fast_updates_timings();
    // A 300 ms request timeout, so SlowServer's 1.0 s delay overruns it.
    t.server_request_timeout_ms = 300;
    QByteArray body(R"({"version": "9.0"})");
    // Pads with spaces after the 18-byte JSON so the body is exactly body_bytes long. For example,
    // 100 gives 82 spaces. body_bytes must be at least 18.
    body.append(QByteArray(c.body_bytes - body.size(), ' '));
    serve_version(body, c.delay_s);
    // Rescripts the same padded body as an explicit JSON reply carrying header_lines extra
    // "X-Fill" headers.
    if (c.header_lines > 0) {
        kvt::test::HttpReply reply = kvt::test::HttpReply::ok(body);
        reply.content_type = "application/json";
        reply.extra_headers.assign(c.header_lines, { "X-Fill", "x" });
        http.script("/fw_version", { reply });
    }
    prompts.answer_standard(QMessageBox::No);
    start_check("1.0", t);
    ASSERT_TRUE(wait_boxes(1));
    const QString url = http.url("/fw_version");
    // With a reason, the whole force-box text must match. With a null reason, the body was
    // accepted, so 9.0 against 1.0 gives the newer-version box.
    if (c.reason) {
        EXPECT_EQ(boxes()[0].text,
            force_text(QStringLiteral("获取服务器版本失败: ")
                + QString::fromUtf8(c.reason).replace(QStringLiteral("%1"), url)));
    } else {
        EXPECT_EQ(boxes()[0].title, QString::fromUtf8(kAvailableTitle));
    }
    expect_idle();
    // Exactly one request, so none of these failures is retried.
    ASSERT_EQ(http.request_count("/fw_version"), 1);
    // Asked unpacked, so the cap counts the bytes that came.
    EXPECT_EQ(http.requests().back().header("accept-encoding"), "identity");
}

// AtTheCap sends 64*1024 = 65536 bytes and is still compared. OverTheCap sends 65537 bytes and
// gets the length error naming 65536. SlowServer's 1.0 s delay passes the 300 ms timeout.
// HeaderFlood's 5000 extra headers get their own reason.
INSTANTIATE_TEST_SUITE_P(VersionCheck, VersionCheckRequest,
    ::testing::Values(RequestCase { "AtTheCap", 64 * 1024, 0.0, nullptr },
        RequestCase { "OverTheCap", 64 * 1024 + 1, 0.0, "服务器应答过长 (超过 65536 字节)" },
        RequestCase { "SlowServer", 100, 1.0, "请求 %1 超时 (300 ms)" },
        RequestCase {
            "HeaderFlood", 100, 0.0, "the reply sends more than 100 header lines", 5000 }),
    [](const auto& info) { return std::string(info.param.name); });

// Yes on the newer-version box drops the host's API handle, stops its timers, sets the label,
// waits until the emulator reports the port closed and opens the progress dialog of the chooser.
TEST_F(VersionCheck, YesHandsThePortOverAndOpensTheChooser)
{
    serve_version(R"({"version": "9.0"})");
    prompts.answer_standard(QMessageBox::Yes);
    start_check("1.0");
    ASSERT_TRUE(wait_boxes(1));
    EXPECT_EQ(boxes()[0].title, QString::fromUtf8(kAvailableTitle));
    ASSERT_TRUE(wait_for([&] { return dialog->chooser().auto_firmware_progress != nullptr; }));
    EXPECT_TRUE(dialog->chooser().auto_firmware_progress->isVisible());
    EXPECT_FALSE(host->api);
    EXPECT_EQ(label(), QStringLiteral("更新中"));
    EXPECT_FALSE(host->timers_running);
    EXPECT_TRUE(wait_for([&] { return emu->host_closes() >= 1; }));
    // Cancelling the chooser and closing the dialog leave the window disconnected.
    dialog->chooser().auto_firmware_progress->cancel_btn->click();
    EXPECT_FALSE(dialog->chooser().auto_firmware_progress->isVisible());
    dialog->close();
    expect_disconnected();
}

class VersionCheckTesterReply : public VersionCheck,
                                public ::testing::WithParamInterface<kvt::emulator::Reply>
{
};

// When the tester is silent, or its reply is damaged, the check waits out
// device_version_timeout_ms (400 ms here) and shows the force box with the device-timeout reason.
// The server is never asked, so its request count stays 0.
TEST_P(VersionCheckTesterReply, NoValidTesterVersionTimesOut)
{
    UpdatesTimings t = kvt::test::fast_updates_timings();
    t.device_version_timeout_ms = 400;
    prompts.answer_standard(QMessageBox::No);
    emu = make_emulator();
    emu->set_version_reply(GetParam());
    connect_tester();
    make_dialog(t);
    // Starts the check through update_firmware directly, not through the button.
    dialog->update_firmware();
    ASSERT_TRUE(wait_boxes(1));
    EXPECT_EQ(boxes()[0].text, force_text(QStringLiteral("设备版本查询超时")));
    expect_idle();
    EXPECT_EQ(version_queries(), 1);
    EXPECT_EQ(http.request_count("/fw_version"), 0);
}

// A damaged reply decodes to a fallback word, which is no version.
INSTANTIATE_TEST_SUITE_P(VersionCheck, VersionCheckTesterReply,
    ::testing::Values(kvt::emulator::Reply::none, kvt::emulator::Reply::damaged),
    [](const auto& info) {
        // Only the two listed replies are named; any other value would also print as "Damaged".
        return std::string(info.param == kvt::emulator::Reply::none ? "None" : "Damaged");
    });

// The guard is 300 ms and the server answers after 1.2 s, so the guard shows the force box first.
// The late answer then arrives during idle(1800) and must neither add a box nor raise an
// unexpected prompt.
TEST_F(VersionCheck, GuardGivesUpOnASilentServerAndDropsItsLateAnswer)
{
    UpdatesTimings t = kvt::test::fast_updates_timings();
    t.server_guard_ms = 300;
    serve_version(R"({"version": "9.0"})", 1.2); // answers after the guard
    prompts.answer_standard(QMessageBox::No);
    start_check("1.0", t);
    ASSERT_TRUE(wait_boxes(1));
    EXPECT_EQ(boxes()[0].text, force_text(QStringLiteral("获取服务器版本超时，是否强制更新？")));
    expect_idle();
    idle(1800); // the answer is due meanwhile
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_EQ(prompts.unexpected(), 0);
}

// The 0.4 s server delay keeps the check running while update_firmware is called twice: once
// before the request reaches the server and once after. Both calls are ignored, leaving one query,
// one request and one box.
TEST_F(VersionCheck, SecondClickDuringACheckIsIgnored)
{
    serve_version(R"({"version": "9.0"})", 0.4);
    prompts.answer_standard(QMessageBox::No);
    start_check("1.0");
    ASSERT_TRUE(dialog->_firmware_version_checking());
    dialog->update_firmware();
    ASSERT_TRUE(wait_for([&] { return http.request_count("/fw_version") >= 1; }));
    dialog->update_firmware();
    ASSERT_TRUE(wait_boxes(1));
    idle(300);
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_EQ(version_queries(), 1);
    EXPECT_EQ(http.request_count("/fw_version"), 1);
}

// Two early exits, each giving its force box synchronously (ASSERT_EQ without waiting): no API
// handle at all, then a handle of the bootloader kind. Neither sets the flag or opens the busy
// box.
TEST_F(VersionCheck, NoHandleOrBootloaderHandleGivesTheForceBoxAtOnce)
{
    make_dialog();
    prompts.answer_standard(QMessageBox::No);
    dialog->update_firmware();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, force_text(QStringLiteral("设备未连接")));

    kvt::emulator::EmulatorOptions options;
    options.mode = kvt::emulator::Mode::bootloader;
    emu = make_emulator(options);
    // The handle exists but is a BootloaderAPI. The empty bootloader_bytes() at the end shows that
    // the check sent it nothing.
    host->api = kvt::BootloaderAPI::open_port(emu->port());
    prompts.answer_standard(QMessageBox::No);
    dialog->update_firmware();
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].text, force_text(QStringLiteral("KVT协议不可用")));
    EXPECT_FALSE(dialog->_firmware_version_checking());
    EXPECT_FALSE(dialog->busy_box());
    idle(100);
    EXPECT_TRUE(emu->bootloader_bytes().isEmpty()); // no query went out
}

struct ModifierCase
{
    const char* name;
    Qt::KeyboardModifiers modifiers;
    bool advanced;
};

class VersionCheckModifiers : public VersionCheck,
                              public ::testing::WithParamInterface<ModifierCase>
{
};

// Only Shift with no other modifier runs the advanced tool, with the dialog as parent. Any other
// combination starts the check, which, with no tester connected, gives the one force box.
TEST_P(VersionCheckModifiers, OnlyShiftAloneOpensTheAdvancedTool)
{
    const ModifierCase& c = GetParam();
    make_dialog();
    int advanced_runs = 0;
    dialog->set_advanced_tool([&](QWidget* parent) {
        EXPECT_EQ(parent, dialog.get());
        ++advanced_runs;
    });
    dialog->show();
    prompts.answer_standard(QMessageBox::No);
    QTest::mouseClick(dialog->ui->btnFWupdatekKey, Qt::LeftButton, c.modifiers);
    EXPECT_EQ(advanced_runs, c.advanced ? 1 : 0);
    EXPECT_EQ(boxes().size(), c.advanced ? 0u : 1u); // no handle: the force box
}

INSTANTIATE_TEST_SUITE_P(VersionCheck, VersionCheckModifiers,
    ::testing::Values(ModifierCase { "ShiftAlone", Qt::ShiftModifier, true },
        ModifierCase { "ShiftCtrl", Qt::ShiftModifier | Qt::ControlModifier, false },
        ModifierCase { "ShiftAlt", Qt::ShiftModifier | Qt::AltModifier, false },
        ModifierCase { "None", Qt::NoModifier, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VersionCheck, AdvancedToolThatFailsShowsTheErrorBoxAsPlainText)
{
    make_dialog();
    // The thrown message contains markup. The error box must show it literally, after its prefix,
    // as plain text with a critical icon.
    dialog->set_advanced_tool([](QWidget*) { throw std::runtime_error("<i>no tool</i>"); });
    dialog->show();
    prompts.answer_standard(QMessageBox::Ok);
    QTest::mouseClick(dialog->ui->btnFWupdatekKey, Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, QStringLiteral("错误"));
    EXPECT_EQ(boxes()[0].text, QStringLiteral("无法打开高级固件界面: <i>no tool</i>"));
    EXPECT_EQ(boxes()[0].standard.icon, QMessageBox::Critical);
    EXPECT_EQ(boxes()[0].standard.format, Qt::PlainText);
}
