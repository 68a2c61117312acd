// The advanced firmware tool over a stand-in main window and the updates dialog: the status and
// enable tables, the bootloader and fastboot commands to the emulated tester, the download
// from the loopback server, a direct flash to the emulated bootloader, and the tool's end while
// its flash is about to ask for a device.
#include "advanced_firmware_dialog.h"
#include "emulated_bootloader.h"
#include "gui_thread.h"
#include "updates_fixture.h"
#include "ymodem_bootloader_peer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using kvt::test::fast_flasher_options;
using kvt::test::HttpReply;
using kvt::test::UpdatesFixture;
using kvt::test::YmodemBootloaderPeer;
using kvt::test::YmodemReceiver;

namespace {

// Each test gets a loopback HTTP server that serves a 12365-byte image at the system firmware
// path. The tool is built only on demand, so a test can first set up the tester the main window
// holds.
class AdvancedTool : public UpdatesFixture
{
protected:
    void SetUp() override
    {
        UpdatesFixture::SetUp();
        // Downloads go to the loopback server's port.
        server.file_port = http.port();
        // 12 * 1024 + 77 bytes fill 13 1024-byte blocks, the last one mostly padding, so padding
        // is exercised.
        image = kvt::test::make_image(12 * 1024 + 77);
        http.script(kvt::UpdateServerConfig::kSystemFirmwarePath, { HttpReply::ok(image) });
    }

    void TearDown() override
    {
        // The tool was built with raw pointers to the updates dialog and the host window.
        tool.reset(); // before the dialog and the window it reaches
        UpdatesFixture::TearDown();
    }

    // Reuses the existing updates dialog or makes one, then replaces any earlier tool. The 50 ms
    // connection poll and reconnect delay keep status ticks short for the waits below.
    AdvancedFirmwareDialog& make_tool(kvt::FlasherOptions options)
    {
        if (!dialog)
            make_dialog();
        AdvancedFirmwareTimings t;
        t.connection_poll_ms = 50;
        t.reconnect_delay_ms = 50;
        tool = std::make_unique<AdvancedFirmwareDialog>(dialog.get(), host.get(), options, t);
        tool->show();
        return *tool;
    }

    AdvancedFirmwareDialog& make_tool() { return make_tool(fast_flasher_options(server)); }

    /// A tester in bootloader mode with its YMODEM receiver, held by the window as its handle.
    void connect_bootloader(YmodemReceiver::Script script = {}, double request_interval_s = 0.2)
    {
        // The given interval replaces the script's own. 0.0 lets the receiver send a single "C"
        // and never repeat it.
        script.request_interval_s = request_interval_s;
        peer = std::make_shared<YmodemBootloaderPeer>(script);
        emu = kvt::test::make_bootloader_tester(
            enumerator.get(), kvt::emulator::Mode::bootloader, peer);
        host->set_api_handle(kvt::BootloaderAPI::open_port(emu->port()));
    }

    /// A firmware file the engineer picks, holding `bytes`.
    QString picked_file(const QByteArray& bytes, const QString& name = QStringLiteral("fw.bin"))
    {
        // A write failure is recorded as a test failure, but the path is still returned so the
        // test can carry on.
        const QString path = files.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            ADD_FAILURE() << "could not write " << path.toStdString();
        return path;
    }

    /// The success text, naming the picked file.
    static QString written(const QString& path, qint64 size)
    {
        // Only the file name, without its directory, appears next to the byte count.
        return QStringLiteral("%1 (%2 字节)").arg(QFileInfo(path).fileName()).arg(size);
    }

    QString log_text() const { return tool->log_text->toPlainText(); }

    // Only whole lines count: the 11-character timestamp prefix is cut off and the rest must equal
    // line exactly, so a longer line that starts the same way is not counted.
    int log_count(const QString& line) const
    {
        int n = 0;
        for (const QString& l : log_text().split('\n'))
            n += l.mid(11) == line ? 1 : 0; // after "[hh:mm:ss] "
        return n;
    }

    // A null payload matches any frame with the command; a non-null empty payload matches only
    // frames with an empty one.
    int frames(int cmd, const QByteArray& payload = QByteArray())
    {
        int n = 0;
        for (const auto& f : emu->host_frames())
            n += f.cmd == cmd && (payload.isNull() || f.payload == payload) ? 1 : 0;
        return n;
    }

    QByteArray image;
    QTemporaryDir files;
    std::shared_ptr<YmodemBootloaderPeer> peer;
    std::unique_ptr<AdvancedFirmwareDialog> tool;
};

// Checks the tool's look at opening. Its connection timer is already running, before any
// connection exists.
TEST_F(AdvancedTool, WindowHasItsWidgetsAndTexts)
{
    AdvancedFirmwareDialog& t = make_tool();
    EXPECT_EQ(t.windowTitle(), QStringLiteral("高级固件更新工具"));
    EXPECT_TRUE(t.isModal());
    // 600 x 500, unless the layout needs more with the fonts at hand.
    EXPECT_EQ(t.size(), QSize(600, 500).expandedTo(t.minimumSizeHint()));
    EXPECT_TRUE(t.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(t.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(t.file_path_edit->placeholderText(), QStringLiteral("选择固件文件 (.bin)"));
    const std::pair<QPushButton*, const char*> buttons[] = { { t.browse_button, "浏览..." },
        { t.auto_download_btn, "自动下载最新固件" },
        { t.enter_bootloader_btn, "进入Bootloader模式" }, { t.bootloader_rx_btn, "Fastboot 模式" },
        { t.start_flash_btn, "开始烧录" }, { t.stop_flash_btn, "停止烧录" },
        { t.close_button, "关闭" } };
    for (const auto& [b, text] : buttons)
        EXPECT_EQ(b->text(), QString::fromUtf8(text));
    EXPECT_EQ(t.start_flash_btn->styleSheet(),
        QStringLiteral(
            "QPushButton { background-color: #4CAF50; color: white; font-weight: bold; }"));
    EXPECT_EQ(t.stop_flash_btn->styleSheet(),
        QStringLiteral("QPushButton { background-color: #f44336; color: white; }"));
    EXPECT_FALSE(t.stop_flash_btn->isEnabled());
    EXPECT_FALSE(t.progress_bar->isVisible());
    EXPECT_EQ(t.status_label->text(), QStringLiteral("准备就绪"));
    EXPECT_TRUE(t.log_text->isReadOnly());
    EXPECT_EQ(t.log_text->maximumHeight(), 120);
    EXPECT_TRUE(t.connection_timer->isActive());
}

// One row per connection situation: which handle the window holds, whether its port is closed, the
// label and colour expected, and the start button's state after a path is typed and again after a
// status tick.
struct StatusCase
{
    const char* name;
    int handle; // 0 none, 1 bootloader, 2 normal
    bool close_port;
    const char* label;
    const char* style;
    bool commands_on;
    bool start_on_with_path; // a path typed: the operations follow the handle's presence
    bool start_on_after_tick; // the next tick follows the port
};

class AdvancedToolStatus : public AdvancedTool, public ::testing::WithParamInterface<StatusCase>
{
};

TEST_P(AdvancedToolStatus, FollowsTheMainWindowsHandle)
{
    // Typing a path enables start whenever a handle exists; the tick then also demands an open
    // port, which is why the closed cases turn start off again.
    const StatusCase& c = GetParam();
    if (c.handle == 1)
        connect_bootloader();
    else if (c.handle == 2)
        connect_tester();
    // Closes the handle's port under the window, which keeps the handle itself.
    if (c.close_port)
        host->api->port()->close();
    AdvancedFirmwareDialog& t = make_tool();
    EXPECT_EQ(t.connection_label->text(), QString::fromUtf8(c.label));
    EXPECT_EQ(t.connection_label->styleSheet(), QString::fromLatin1(c.style));
    EXPECT_EQ(t.enter_bootloader_btn->isEnabled(), c.commands_on);
    EXPECT_EQ(t.bootloader_rx_btn->isEnabled(), c.commands_on);
    EXPECT_FALSE(t.start_flash_btn->isEnabled()); // no file yet
    // The timer is stopped so that the next status update is the test's own call and cannot come
    // in between.
    t.connection_timer->stop();
    t.file_path_edit->setText(QStringLiteral("fw.bin"));
    EXPECT_EQ(t.start_flash_btn->isEnabled(), c.start_on_with_path);
    t.update_connection_status();
    EXPECT_EQ(t.start_flash_btn->isEnabled(), c.start_on_after_tick);
    EXPECT_EQ(t.enter_bootloader_btn->isEnabled(), c.commands_on);
    EXPECT_FALSE(t.stop_flash_btn->isEnabled());
}

// Only an open normal handle enables the two mode commands; a bootloader handle leaves them off
// even while its port is open.
INSTANTIATE_TEST_SUITE_P(AdvancedTool, AdvancedToolStatus,
    ::testing::Values(StatusCase { "NoHandle", 0, false, "设备连接状态: ❌ 未连接", "color: red;",
                          false, false, false },
        StatusCase { "Bootloader", 1, false, "设备连接状态: ✅ 已连接 (Bootloader模式)",
            "color: green;", false, true, true },
        StatusCase { "BootloaderClosed", 1, true, "设备连接状态: ❌ Bootloader设备断开",
            "color: red;", false, true, false },
        StatusCase { "Normal", 2, false, "设备连接状态: ✅ 已连接 (正常模式)", "color: green;", true,
            true, true },
        StatusCase { "NormalClosed", 2, true, "设备连接状态: ❌ 正常设备断开", "color: red;", false,
            true, false }),
    [](const auto& info) { return std::string(info.param.name); });

// No manual update here: the label must change through the tool's own timer after the tester
// connects.
TEST_F(AdvancedTool, StatusFollowsTheHandleEveryTick)
{
    AdvancedFirmwareDialog& t = make_tool();
    EXPECT_EQ(t.connection_label->text(), QStringLiteral("设备连接状态: ❌ 未连接"));
    connect_tester();
    EXPECT_TRUE(wait_for([&] {
        return t.connection_label->text() == QStringLiteral("设备连接状态: ✅ 已连接 (正常模式)");
    }));
}

struct CommandCase
{
    const char* name;
    bool fastboot;
    int cmd;
    QByteArray payload;
    const char* first_log;
    const char* done_log;
};

class AdvancedToolCommand : public AdvancedTool, public ::testing::WithParamInterface<CommandCase>
{
};

TEST_P(AdvancedToolCommand, ReachesTheTester)
{
    // Records from the connection are cleared so that only the button's frame is counted, and each
    // check drains the host side first.
    const CommandCase& c = GetParam();
    connect_tester();
    AdvancedFirmwareDialog& t = make_tool();
    emu->clear_records();
    (c.fastboot ? t.bootloader_rx_btn : t.enter_bootloader_btn)->click();
    EXPECT_TRUE(wait_for([&] {
        emu->drain_host();
        return frames(c.cmd, c.payload) == 1;
    }));
    EXPECT_EQ(log_count(QString::fromUtf8(c.first_log)), 1) << log_text().toStdString();
    EXPECT_EQ(log_count(QString::fromUtf8(c.done_log)), 1) << log_text().toStdString();
    // The tester re-enumerates in bootloader mode.
    EXPECT_TRUE(wait_for([&] { return emu->mode() == kvt::emulator::Mode::bootloader; }, 5000));
    // The fastboot flag tells the two commands' results apart once the tester is in bootloader
    // mode.
    EXPECT_EQ(emu->fastboot(), c.fastboot);
}

INSTANTIATE_TEST_SUITE_P(AdvancedTool, AdvancedToolCommand,
    ::testing::Values(CommandCase { "Bootloader", false, 3, QByteArray(),
                          "正在进入Bootloader模式...", "已发送进入Bootloader命令" },
        CommandCase { "Fastboot", true, 4, QByteArray("\x01", 1), "正在进入Fastboot...",
            "已发送Fastboot命令" }),
    [](const auto& info) { return std::string(info.param.name); });

// With a bootloader handle each command only logs its own refusal, and not a single byte reaches
// the emulated bootloader.
TEST_F(AdvancedTool, CommandsOnABootloaderHandleOnlyLog)
{
    connect_bootloader();
    AdvancedFirmwareDialog& t = make_tool();
    EXPECT_FALSE(t.bootloader_rx_btn->isEnabled());
    t.enter_bootloader();
    t.enter_bootloader_rx();
    EXPECT_EQ(log_count(QStringLiteral("设备已经处于Bootloader模式")), 1);
    EXPECT_EQ(log_count(QStringLiteral("错误: KVT协议未初始化")), 1);
    settle(*emu);
    EXPECT_EQ(emu->bootloader_bytes(), QByteArray());
}

struct LentCase
{
    const char* name;
    bool bootloader; ///< the window holds a bootloader handle
    const char* bootloader_refusal; ///< what the bootloader command says; null: the busy text
};

class AdvancedToolWhileLent : public AdvancedTool, public ::testing::WithParamInterface<LentCase>
{
};

// Another user holds the tester: neither command reaches it, and a bootloader handle is still
// told apart first.
TEST_P(AdvancedToolWhileLent, CommandsAreRefusedAndSendNothing)
{
    const LentCase& c = GetParam();
    if (c.bootloader)
        connect_bootloader();
    else
        connect_tester();
    AdvancedFirmwareDialog& t = make_tool();
    kvt::TesterReservation& r = dialog->reservation();
    // Taking the tester as the update user lends it away; a loan of 0 means the take failed, so
    // the test stops there.
    const quint64 loan = r.take(kvt::TesterReservation::User::update);
    ASSERT_NE(loan, 0u);
    const QString busy = QStringLiteral("错误: ") + r.busy_text();
    emu->clear_records();
    t.enter_bootloader();
    t.enter_bootloader_rx();
    settle(*emu);
    // Only the normal handle has host frames to read before counting.
    if (!c.bootloader)
        emu->drain_host();
    // With a normal handle both commands log the busy text. With a bootloader handle, one busy
    // line plus the bootloader refusal are expected in place of the two busy lines.
    EXPECT_EQ(log_count(busy), c.bootloader_refusal ? 1 : 2) << log_text().toStdString();
    if (c.bootloader_refusal) {
        EXPECT_EQ(log_count(QString::fromUtf8(c.bootloader_refusal)), 1);
    }
    EXPECT_EQ(log_count(QStringLiteral("正在进入Bootloader模式...")), 0);
    EXPECT_EQ(log_count(QStringLiteral("正在进入Fastboot...")), 0);
    EXPECT_EQ(frames(3), 0);
    EXPECT_EQ(frames(4), 0);
    EXPECT_EQ(emu->bootloader_bytes(), QByteArray());
    // Returns the loan taken above.
    r.give_back(loan);
}

INSTANTIATE_TEST_SUITE_P(AdvancedTool, AdvancedToolWhileLent,
    ::testing::Values(LentCase { "NormalHandle", false, nullptr },
        LentCase { "BootloaderHandle", true, "设备已经处于Bootloader模式" }),
    [](const auto& info) { return std::string(info.param.name); });

// The file check comes before the connection check: start without a path reports the missing file,
// and with a path it reports no connection, which makes three such lines with the two commands.
TEST_F(AdvancedTool, WithoutHandleCommandsAndFlashSayNotConnected)
{
    AdvancedFirmwareDialog& t = make_tool();
    t.enter_bootloader();
    t.enter_bootloader_rx();
    t.start_flash(); // no file first
    t.file_path_edit->setText(QStringLiteral("fw.bin"));
    t.start_flash();
    EXPECT_EQ(log_count(QStringLiteral("错误: 设备未连接")), 3);
    EXPECT_EQ(log_count(QStringLiteral("错误: 请先选择固件文件")), 1);
    EXPECT_FALSE(t.is_flashing());
}

TEST_F(AdvancedTool, DownloadFillsThePathAndEnablesStart)
{
    AdvancedFirmwareDialog& t = make_tool();
    // Without a handle the next tick turns start off again: look at the download alone.
    t.connection_timer->stop();
    t.auto_download_btn->click();
    // The download button stays disabled while a download runs and comes back on afterwards.
    EXPECT_FALSE(t.auto_download_btn->isEnabled());
    ASSERT_TRUE(wait_for([&] { return log_count(QStringLiteral("固件下载完成")) == 1; }, 8000))
        << log_text().toStdString();
    EXPECT_TRUE(wait_for([&] { return log_count(QStringLiteral("下载进度: 100%")) >= 1; }))
        << log_text().toStdString();
    EXPECT_EQ(t.file_path_edit->text(), QStringLiteral("./KVT_MPP_V2.bin"));
    EXPECT_TRUE(t.start_flash_btn->isEnabled());
    EXPECT_TRUE(t.auto_download_btn->isEnabled());
    EXPECT_EQ(log_count(QStringLiteral("开始自动下载固件...")), 1);
    // Exactly one request reaches the server for one click.
    EXPECT_EQ(http.request_count(kvt::UpdateServerConfig::kSystemFirmwarePath), 1);
}

// A 404 logs the failure and leaves the path empty, so start stays off.
TEST_F(AdvancedTool, FailedDownloadSaysSo)
{
    http.script(kvt::UpdateServerConfig::kSystemFirmwarePath, { HttpReply::error(404) });
    AdvancedFirmwareDialog& t = make_tool();
    t.auto_download_firmware();
    ASSERT_TRUE(wait_for([&] { return log_count(QStringLiteral("固件下载失败")) == 1; }, 8000))
        << log_text().toStdString();
    EXPECT_TRUE(t.file_path_edit->text().isEmpty());
}

// A full flash to the emulated bootloader, with the tool's state checked during the flash and
// after it.
TEST_F(AdvancedTool, DirectFlashToTheBootloaderSucceedsAndShowsOneEnd)
{
    connect_bootloader();
    AdvancedFirmwareDialog& t = make_tool();
    const QString path = picked_file(image);
    t.file_path_edit->setText(path);
    ASSERT_TRUE(t.start_flash_btn->isEnabled());
    t.start_flash_btn->click();
    // The flash state shows at once, before any waiting starts.
    EXPECT_TRUE(t.is_flashing());
    EXPECT_TRUE(t.stop_flash_btn->isEnabled());
    EXPECT_FALSE(t.start_flash_btn->isEnabled());
    EXPECT_TRUE(t.progress_bar->isVisible());
    // The hand-over's waits are timers: the window stays live meanwhile.
    EXPECT_TRUE(wait_for([&] { return label() == QStringLiteral("固件升级中..."); }));
    // The main window no longer holds a handle and the reservation is lent: the tester was handed
    // over to the flash.
    EXPECT_FALSE(host->api);
    EXPECT_TRUE(dialog->reservation().lent());
    // The flash runs on its own thread, and the 30 s limit covers the whole 13-block transfer.
    ASSERT_TRUE(wait_for([&] { return !t.flash_running(); }, 30000)) << log_text().toStdString();
    idle(100);
    const QString what = written(path, image.size());
    EXPECT_EQ(t.status_label->text(), QStringLiteral("烧录成功！已写入: ") + what);
    EXPECT_EQ(t.progress_bar->value(), 100);
    EXPECT_EQ(log_count(QStringLiteral("✅ 固件烧录成功完成！已写入: ") + what), 1)
        << log_text().toStdString();
    EXPECT_EQ(log_count(QStringLiteral("固件文件: ") + what), 1);
    EXPECT_EQ(log_count(QStringLiteral("恢复主页面连接状态...")), 1);
    EXPECT_EQ(log_count(QStringLiteral("使用Bootloader设备进行烧录")), 1);
    EXPECT_EQ(log_count(QStringLiteral("开始烧录固件: ") + path), 1);
    EXPECT_FALSE(t.is_flashing());
    EXPECT_FALSE(t.stop_flash_btn->isEnabled());
    // The receiver saw the end block, and its image is the picked file cut to the declared size.
    ASSERT_TRUE(peer->wait_complete(2.0));
    EXPECT_EQ(peer->image(), image);
    // The text command comes before any YMODEM bytes.
    EXPECT_TRUE(emu->bootloader_bytes().startsWith("rb -E\r"));
    // After the flash the reservation is returned and the flash's own port is left closed, so the
    // tool's next tick reports no connection.
    EXPECT_FALSE(dialog->reservation().lent());
    ASSERT_TRUE(t.flash_handle());
    EXPECT_FALSE(t.flash_handle()->port()->is_open());
    EXPECT_TRUE(wait_for(
        [&] { return t.connection_label->text() == QStringLiteral("设备连接状态: ❌ 未连接"); }));
    // The main window's label says what the connection is, not that a flash goes on.
    EXPECT_EQ(label(), QStringLiteral("未连接"));
    EXPECT_EQ(host->label_color, QString());
}

// No "C" ever follows the command: rb_answer carries none, and an interval of 0 limits the
// receiver to its first "C".
TEST_F(AdvancedTool, ReadinessFailureSendsNoYmodemByteAndLeavesTheLabelDisconnected)
{
    YmodemReceiver::Script script;
    script.rb_answer = QByteArray("rb -E\r\n"); // never a C
    connect_bootloader(script, 0.0);
    AdvancedFirmwareDialog& t = make_tool();
    t.file_path_edit->setText(picked_file(image));
    t.start_flash();
    ASSERT_TRUE(wait_for([&] { return t.flash_running(); }));
    ASSERT_TRUE(wait_for([&] { return !t.flash_running(); }, 30000)) << log_text().toStdString();
    idle(100);
    EXPECT_EQ(t.status_label->text(), QStringLiteral("烧录失败"));
    EXPECT_EQ(log_count(QStringLiteral("❌ 固件烧录失败")), 1) << log_text().toStdString();
    // Exactly the command and nothing after it: no YMODEM packet left the host.
    EXPECT_EQ(emu->bootloader_bytes(), QByteArray("rb -E\r"));
    EXPECT_EQ(peer->blocks_received(), 0);
    EXPECT_EQ(label(), QStringLiteral("未连接"));
    // The main window's style is left empty after the failure.
    EXPECT_EQ(host->style_sheet, QString());
}

// The flash waits for readiness for up to 20 s because the command is never answered with "C", so
// closing always happens mid-flash.
TEST_F(AdvancedTool, ClosingDuringAFlashAsksAndNoKeepsIt)
{
    YmodemReceiver::Script script;
    script.rb_answer = QByteArray("rb -E\r\n"); // the readiness wait keeps the flash running
    connect_bootloader(script, 0.0);
    kvt::FlasherOptions options = fast_flasher_options(server);
    options.timings.readiness_window_s = 20.0;
    AdvancedFirmwareDialog& t = make_tool(options);
    t.file_path_edit->setText(picked_file(image));
    t.start_flash();
    ASSERT_TRUE(t.is_flashing());
    ASSERT_TRUE(wait_for([&] { return t.flash_running(); }));

    // The answer is set before close so that the box the close opens is answered at once.
    prompts.answer_standard(QMessageBox::No);
    t.close(); // the title bar's close
    // One box per attempt to close; the No answer leaves both the tool and its flash running.
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, QStringLiteral("确认关闭"));
    EXPECT_EQ(boxes()[0].text, QStringLiteral("烧录正在进行中，确定要关闭吗？"));
    EXPECT_EQ(boxes()[0].standard.default_button, QMessageBox::No);
    EXPECT_TRUE(t.isVisible());
    EXPECT_TRUE(t.is_flashing());
    EXPECT_TRUE(t.flash_running());

    prompts.answer_standard(QMessageBox::No);
    QTest::keyClick(&t, Qt::Key_Escape); // Escape asks too
    EXPECT_EQ(boxes().size(), 2u);
    EXPECT_TRUE(t.isVisible());

    // Yes closes the tool as accepted, logs the stop, and the flash then ends as failed without a
    // single block sent.
    prompts.answer_standard(QMessageBox::Yes);
    t.close_button->click();
    EXPECT_FALSE(t.isVisible());
    EXPECT_EQ(t.result(), QDialog::Accepted);
    EXPECT_EQ(log_count(QStringLiteral("烧录已停止")), 1);
    ASSERT_TRUE(wait_for([&] { return !t.flash_running(); }, 10000));
    idle(100);
    EXPECT_EQ(log_count(QStringLiteral("❌ 固件烧录失败")), 1) << log_text().toStdString();
    EXPECT_EQ(peer->blocks_received(), 0);
}

TEST_F(AdvancedTool, ShiftOnTheFirmwareButtonOpensItModally)
{
    make_dialog();
    dialog->show();
    QString title;
    bool modal = false;
    // The click below opens the tool modally and returns only when it closes, so this timer runs
    // inside the tool's own event loop, checks it, and closes it.
    QTimer::singleShot(0, [&] {
        auto* t = qobject_cast<AdvancedFirmwareDialog*>(QApplication::activeModalWidget());
        if (t) {
            title = t->windowTitle();
            modal = t->isModal() && t->parent() == dialog.get();
            t->close_button->click();
        }
    });
    QTest::mouseClick(dialog->ui->btnFWupdatekKey, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(title, QStringLiteral("高级固件更新工具"));
    EXPECT_TRUE(modal);
}

// A thread calls the two methods the flasher uses while the GUI thread sits in the tool's modal
// loop. A 10 ms timer answers whatever window is modal: it picks row 1 in the chooser, rejects the
// serial list, and closes the tool once both calls have returned.
TEST_F(AdvancedTool, FlashThreadsAskThroughTheUpdatesDialogsWindows)
{
    make_dialog();
    dialog->chooser().set_update_support(kvt::test::test_update_support());
    dialog->show();
    std::optional<QString> chosen;
    QString chooser_title;
    QWidget* chooser_parent = nullptr;
    QWidget* list_parent = nullptr;
    std::atomic<bool> asked_all { false };
    std::thread asker;
    QTimer::singleShot(0, [&] {
        auto* t = qobject_cast<AdvancedFirmwareDialog*>(QApplication::activeModalWidget());
        if (!t)
            return;
        // What the tool's flasher calls, from a thread of its own.
        asker = std::thread([&, t] {
            // Row 1 of these two choices is "b", the value the test expects back.
            chosen = t->select_bootloader_device({ { "a", "A" }, { "b", "B" } });
            t->show_debug_info();
            asked_all = true;
        });
        // The windows run their own modal loops: they are answered from inside them.
        auto* answer = new QTimer(t);
        QObject::connect(answer, &QTimer::timeout, t, [&, t, answer] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dlg = qobject_cast<kvt::test::TestDeviceChooser*>(modal)) {
                chooser_title = dlg->windowTitle();
                chooser_parent = dlg->parentWidget();
                dlg->device_list()->setCurrentRow(1);
                dlg->ok_button()->click();
            } else if (auto* list = qobject_cast<kvt::test::TestSerialList*>(modal)) {
                list_parent = list->parentWidget();
                list->reject();
            } else if (asked_all && modal == t) {
                answer->stop();
                t->close_button->click();
            }
        });
        answer->start(10);
    });
    QTest::mouseClick(dialog->ui->btnFWupdatekKey, Qt::LeftButton, Qt::ShiftModifier);
    // The thread exists only if the timer found the tool.
    ASSERT_TRUE(asker.joinable());
    asker.join();
    EXPECT_EQ(chosen, std::optional<QString>(QStringLiteral("b")));
    EXPECT_EQ(chooser_title, QStringLiteral("选择Bootloader设备"));
    // Both windows take the updates dialog as parent, not the tool.
    EXPECT_EQ(chooser_parent, dialog.get());
    EXPECT_EQ(list_parent, dialog.get());
}

// Two bootloader testers are listed, so the flash would ask which one to use. The tool is closed
// while that listing is held up, and the test checks that the tool's end does not wait on a
// chooser window that nobody can answer.
TEST_F(AdvancedTool, ClosingWhileTheFlashIsAboutToAskForADeviceEndsWithoutAHang)
{
    connect_bootloader();
    // A second bootloader is listed: the flash has to ask which one to take.
    auto other_peer = std::make_shared<YmodemBootloaderPeer>(kvt::test::prompt_script());
    auto other = kvt::test::make_bootloader_tester(
        enumerator.get(), kvt::emulator::Mode::bootloader, other_peer);
    make_dialog();
    dialog->advanced_flasher_options = fast_flasher_options(server);
    dialog->show();

    // The listing hook runs on several threads, and only a listing off the GUI thread belongs to
    // the flash.
    const std::thread::id gui = std::this_thread::get_id();
    std::atomic<AdvancedFirmwareDialog*> flashing_tool { nullptr };
    std::atomic<kvt::GuiWaits*> waits { nullptr };
    std::atomic<bool> listing_held { false };
    // The flash's look for a bootloader goes on only once the tool's end has stopped the flash
    // (its port closed): the device choice then comes after the tool has ended its windows.
    enumerator->set_before_list([&] {
        AdvancedFirmwareDialog* t = flashing_tool.load();
        if (std::this_thread::get_id() == gui || !t || listing_held.exchange(true))
            return;
        const kvt::SerialPortPtr port = t->flash_handle()->port();
        QDeadlineTimer deadline(5000);
        while (port->is_open() && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });

    // Should the tool's end hang on a device window that nobody can answer any more, the wait
    // is ended from here so that the test can report it.
    std::mutex m;
    std::condition_variable cv;
    bool finished = false; // guarded by m
    std::atomic<bool> rescued { false };
    // If the click has not returned after 10 s, the watchdog marks the rescue and cancels every
    // GUI wait each 10 ms until the test finishes. The lock is released around cancel_all so the
    // GUI thread can set finished.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished; }))
            return;
        rescued = true;
        while (!finished) {
            lock.unlock();
            if (kvt::GuiWaits* w = waits.load())
                w->cancel_all();
            lock.lock();
            cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return finished; });
        }
    });

    bool started = false;
    QTimer::singleShot(0, [&] {
        auto* t = qobject_cast<AdvancedFirmwareDialog*>(QApplication::activeModalWidget());
        if (!t)
            return;
        // The waits are stored before the flash starts so the watchdog can reach them whenever it
        // fires.
        waits = &t->runner().waits();
        t->file_path_edit->setText(picked_file(image));
        flashing_tool = t;
        t->start_flash();
        started = t->is_flashing();
        // The tool goes (its exec() ends, then it is destroyed) while the flash is listing.
        auto* end = new QTimer(t);
        QObject::connect(end, &QTimer::timeout, t, [&, t, end] {
            if (listing_held) {
                end->stop();
                t->accept();
            }
        });
        end->start(5);
    });
    // Returns when the tool's modal loop ends, or when the watchdog cancels the hang.
    QTest::mouseClick(dialog->ui->btnFWupdatekKey, Qt::LeftButton, Qt::ShiftModifier);
    {
        std::lock_guard<std::mutex> g(m);
        finished = true;
    }
    cv.notify_all();
    watchdog.join();
    // The hook captures locals of this test, so it is removed before they go.
    enumerator->set_before_list(nullptr);
    EXPECT_TRUE(started);
    EXPECT_TRUE(listing_held);
    EXPECT_FALSE(rescued) << "the tool's end waited for a device window nobody could answer";
    EXPECT_EQ(peer->blocks_received(), 0);
    EXPECT_EQ(other_peer->blocks_received(), 0);
}

// What is written is the file the engineer picked, not the server's image.
TEST_F(AdvancedTool, APickedFileIsWhatTheTesterReceives)
{
    connect_bootloader();
    AdvancedFirmwareDialog& t = make_tool();
    // A different size and content from the server's image, as the assertion checks.
    const QByteArray picked = kvt::test::make_image(9000, 7);
    ASSERT_NE(picked, image);
    const QString path = picked_file(picked, QStringLiteral("picked.bin"));
    t.file_path_edit->setText(path);
    t.start_flash();
    ASSERT_TRUE(wait_for([&] { return t.flash_running(); }));
    ASSERT_TRUE(wait_for([&] { return !t.flash_running(); }, 30000)) << log_text().toStdString();
    ASSERT_TRUE(peer->wait_complete(2.0)) << log_text().toStdString();
    EXPECT_EQ(peer->image(), picked);
    // Not a single request reaches the server: the picked file is read directly.
    EXPECT_EQ(http.request_count(kvt::UpdateServerConfig::kSystemFirmwarePath), 0);
    EXPECT_EQ(t.status_label->text(),
        QStringLiteral("烧录成功！已写入: ") + written(path, picked.size()));
}

// A null bytes value writes no file, while QByteArray("") is non-null and writes a zero-byte file;
// TooLarge is one byte over the limit.
struct RefusedFile
{
    const char* name;
    QByteArray bytes; ///< null: no such file
    const char* reason;
};

class AdvancedToolRefusedFile : public AdvancedTool,
                                public ::testing::WithParamInterface<RefusedFile>
{
};

// A picked file goes through the download's image checks before anything moves: the tester
// stays connected to the main window and receives nothing.
TEST_P(AdvancedToolRefusedFile, IsRefusedBeforeTheHandOver)
{
    const RefusedFile& c = GetParam();
    connect_bootloader();
    AdvancedFirmwareDialog& t = make_tool();
    const QString path =
        c.bytes.isNull() ? files.filePath(QStringLiteral("missing.bin")) : picked_file(c.bytes);
    t.file_path_edit->setText(path);
    // Kept so the test can check that the window still holds the very same handle afterwards.
    const std::shared_ptr<kvt::DeviceHandle> handle = host->api;
    t.start_flash();
    // The refusal comes at once, before the hand-over, so a short idle is enough.
    idle(100);
    EXPECT_FALSE(t.is_flashing());
    EXPECT_FALSE(t.flash_running());
    EXPECT_EQ(host->api, handle);
    EXPECT_TRUE(log_text().contains(QStringLiteral("错误: ") + QString::fromUtf8(c.reason)))
        << log_text().toStdString();
    EXPECT_FALSE(log_text().contains(QStringLiteral("断开主页面连接")));
    EXPECT_EQ(peer->blocks_received(), 0);
    EXPECT_TRUE(emu->bootloader_bytes().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(AdvancedTool, AdvancedToolRefusedFile,
    ::testing::Values(RefusedFile { "Missing", QByteArray(), "无法读取固件文件" },
        RefusedFile { "Empty", QByteArray(""), "固件文件无效: 固件为空" },
        RefusedFile { "Text", QByteArray("<html><body>404</body></html>\n"),
            "固件文件无效: 固件文件是文本或网页，不是固件" },
        RefusedFile { "TooLarge", QByteArray(int(kvt::kMaxFirmwareImageBytes + 1), '\x5a'),
            "固件文件无效: 固件大于" }),
    [](const auto& info) { return std::string(info.param.name); });

// A download reply and the text its failure must log.
struct RefusedDownload
{
    const char* name;
    HttpReply reply;
    const char* reason;
};

class AdvancedToolRefusedDownload : public AdvancedTool,
                                    public ::testing::WithParamInterface<RefusedDownload>
{
};

// A download that brings no image enables nothing.
TEST_P(AdvancedToolRefusedDownload, LeavesStartOffAndSaysWhy)
{
    const RefusedDownload& c = GetParam();
    // The same bad reply is scripted three times so repeated requests also get it.
    http.script(kvt::UpdateServerConfig::kSystemFirmwarePath, { c.reply, c.reply, c.reply });
    AdvancedFirmwareDialog& t = make_tool();
    t.connection_timer->stop(); // the download alone decides the start button
    t.auto_download_firmware();
    ASSERT_TRUE(
        wait_for([&] { return !t.download_running() && t.auto_download_btn->isEnabled(); }, 20000));
    idle(50);
    EXPECT_TRUE(log_text().contains(QString::fromUtf8(c.reason))) << log_text().toStdString();
    EXPECT_EQ(log_count(QStringLiteral("固件下载完成")), 0);
    EXPECT_FALSE(t.start_flash_btn->isEnabled());
    EXPECT_TRUE(t.file_path_edit->text().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(AdvancedTool, AdvancedToolRefusedDownload,
    ::testing::Values(RefusedDownload { "EmptyBody", HttpReply::ok(QByteArray()), "固件下载失败" },
        RefusedDownload { "HtmlPage", HttpReply::html(200), "固件下载失败" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// The tester the tool was opened for leaves while the hand-over has its port closed, and a
// second tester is plugged in and given that port's name (after a re-plug gap the window's
// loop runs through). The flash opens the name afresh: it must write nothing into the second
// tester, whatever tells the two apart, and end failed.
struct HandOverSwapCase
{
    const char* name;
    kvt::emulator::Mode mode;
    bool usb; // own USB paths and serial numbers
    bool sn; // own serial numbers (answered in normal mode only)
};

class AdvancedToolHandOverSwap : public AdvancedTool,
                                 public ::testing::WithParamInterface<HandOverSwapCase>
{
};

// Two testers share a mode; the second is unplugged at once, comes back with no delay, and counts
// any mode command it receives.
TEST_P(AdvancedToolHandOverSwap, TheTesterGivenTheNameGetsNothing)
{
    const HandOverSwapCase& c = GetParam();
    const bool boot = c.mode == kvt::emulator::Mode::bootloader;
    auto own_peer = std::make_shared<YmodemBootloaderPeer>(kvt::test::prompt_script());
    auto other_peer = std::make_shared<YmodemBootloaderPeer>(kvt::test::prompt_script());
    emu = kvt::test::make_bootloader_tester(enumerator.get(), c.mode, own_peer,
        c.usb ? QStringLiteral("1-2") : QString(), c.usb ? QStringLiteral("U-A") : QString());
    second = kvt::test::make_bootloader_tester(enumerator.get(), c.mode, other_peer,
        c.usb ? QStringLiteral("1-3") : QString(), c.usb ? QStringLiteral("U-B") : QString());
    if (c.sn) {
        emu->set_serial_number("KVT0001A");
        second->set_serial_number("KVT0002B");
    } else {
        emu->set_sn_reply(kvt::emulator::Reply::none);
        second->set_sn_reply(kvt::emulator::Reply::none);
    }
    second->unplug();
    second->set_reenumerate_delay(0.0);
    std::atomic<int> commands_to_other { 0 };
    second->set_mode_command_hook([&commands_to_other](int) { ++commands_to_other; });
    if (boot) {
        host->set_api_handle(kvt::BootloaderAPI::open_port(emu->port()));
    } else {
        emu->set_live_period(0.01);
        host->connect_normal(emu->port());
    }
    // The window must hold a handle for the hand-over to take.
    ASSERT_TRUE(host->api);

    UpdatesTimings handover = kvt::test::fast_updates_timings();
    // The swap below happens 150 ms after the handle goes, well inside this 600 ms wait, so the
    // flash opens a name that now belongs to the second tester.
    handover.cleanup_wait_ms = 600; // the hand-over's last wait, its port closed
    make_dialog(handover);
    AdvancedFirmwareDialog& t = make_tool();
    t.file_path_edit->setText(picked_file(image));

    bool unplugged = false;
    QString own_port;
    QTimer watch;
    // A 1 ms timer catches the moment the window's handle goes and unplugs the first tester only
    // once.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The hand-over has closed the tester's handle.
        if (unplugged || host->api)
            return;
        unplugged = true;
        own_port = emu->port();
        emu->unplug();
        QTimer::singleShot(150, [&] {
            // The second tester takes the freed port name, then re-enumerates in the same mode.
            second->set_next_port_path(own_port);
            second->reenumerate(c.mode);
        });
    });
    watch.start(1);
    t.start_flash_btn->click();
    ASSERT_TRUE(wait_for([&] { return unplugged; }));
    // The flash is let run only after the name really belongs to the second tester.
    ASSERT_TRUE(wait_for([&] { return second->plugged() && second->port() == own_port; }));
    ASSERT_TRUE(wait_for([&] { return !t.is_flashing() && !t.flash_running(); }, 30000))
        << log_text().toStdString();
    watch.stop();
    idle(100);

    // The second tester got no mode command, no block and no bootloader byte, and the flash ended
    // failed.
    EXPECT_EQ(commands_to_other.load(), 0) << log_text().toStdString();
    EXPECT_EQ(other_peer->blocks_received(), 0) << log_text().toStdString();
    EXPECT_TRUE(second->bootloader_bytes().isEmpty()) << log_text().toStdString();
    EXPECT_EQ(t.status_label->text(), QStringLiteral("烧录失败")) << log_text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(AdvancedTool, AdvancedToolHandOverSwap,
    ::testing::Values(
        HandOverSwapCase { "BootloaderNeither", kvt::emulator::Mode::bootloader, false, false },
        HandOverSwapCase { "BootloaderSnOnly", kvt::emulator::Mode::bootloader, false, true },
        HandOverSwapCase { "BootloaderUsb", kvt::emulator::Mode::bootloader, true, false },
        HandOverSwapCase { "NormalNeither", kvt::emulator::Mode::normal, false, false },
        HandOverSwapCase { "NormalSnOnly", kvt::emulator::Mode::normal, false, true }),
    [](const auto& info) { return std::string(info.param.name); });
