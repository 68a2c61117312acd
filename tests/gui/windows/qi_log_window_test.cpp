// The Qi log window against the emulated tester: starting and stopping the analysis, the
// traffic entries and their colours, clearing, saving, showing, and a changed connection.
#include "bootloader_api.h"
#include "fake_port_enumerator.h"
#include "kvt_emulator.h"
#include "main_window_host.h"
#include "pd_varkel.h"
#include "polling_host.h"
#include "qi_log_window.h"
#include "qstring_print.h"
#include "realtime_data.h"
#include "scripted_prompts.h"
#include "setting.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <gtest/gtest.h>

using kvt::emulator::KvtEmulator;
using kvt::emulator::QiPacket;
using kvt::test::ScriptedPrompts;

namespace {

// Members are built in declaration order and destroyed in reverse. The window goes first, then the
// host with its device handle, then the emulator that handle talks to, then the fake enumerator
// the emulator was given.
class QiLogWindowTest : public ::testing::Test
{
protected:
    QiLogWindowTest()
    {
        // An exception in the host's poll tick is passed to on_poll_failure; here it becomes a
        // failure of the running test.
        host.on_poll_failure = [](const std::exception& e) {
            ADD_FAILURE() << "poll tick failed: " << e.what();
        };
    }

    void TearDown() override
    {
        // Only tests that created an emulator check it, and its violations go into the failure
        // message one per line.
        if (emu) {
            EXPECT_TRUE(emu->violations().isEmpty()) << emu->violations().join("\n").toStdString();
        }
    }

    void connect_normal()
    {
        emu = std::make_unique<KvtEmulator>(enumerator.get());
        // A PDVarkel handle on the emulator's port lets the host's 20 ms tick read and parse it,
        // and gives the window's data requests a device to reach.
        host.api = std::make_shared<kvt::PDVarkel>(emu->port(), 921600, true);
    }

    /// Every entry as plain text without its time: "[LEVEL] message".
    QStringList entries()
    {
        // Entries reach the view in batches, so this flushes first to see everything added so far.
        window.flush_log();
        QStringList out;
        const QStringList lines = window.log_text->toPlainText().split(QLatin1Char('\n'));
        static const QRegularExpression stamp(
            QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "));
        for (const QString& line : lines) {
            if (line.isEmpty())
                continue;
            // A line without the stamp fails here but is still returned, because remove leaves it
            // unchanged when nothing matches.
            EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
            out << QString(line).remove(stamp);
        }
        return out;
    }

    /// Entries from index `from` on.
    QStringList entries_from(int from) { return entries().mid(from); }

    /// Colour and weight of the text at `offset` in the block holding `needle`.
    QTextCharFormat format_in_block(const QString& needle, int offset)
    {
        window.flush_log();
        // Scans blocks in order and uses only the first one whose text holds needle. Offsets count
        // from the block start: in "[12:00:01.250] [ASK] RX-> TX: ..." offset 2 falls in the time,
        // 16 on the A of the level tag and 24 in the message.
        for (QTextBlock b = window.log_text->document()->begin(); b.isValid(); b = b.next()) {
            if (!b.text().contains(needle))
                continue;
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                const int start = f.position() - b.position();
                // A fragment is a run of text in one format; the fragment whose span covers offset
                // supplies the answer.
                if (offset >= start && offset < start + f.length())
                    return f.charFormat();
            }
        }
        ADD_FAILURE() << "no entry holds " << needle.toStdString();
        return {};
    }

    bool sent_text(const QByteArray& line) const
    {
        // Compares exactly, line ending included, against every text command the emulator
        // recorded.
        for (const QByteArray& t : emu->text_commands()) {
            if (t == line)
                return true;
        }
        return false;
    }

    int start_frames() const
    {
        int n = 0;
        // Counts the host frames whose cmd is 8; the tests expect one per started analysis.
        for (const auto& f : emu->host_frames())
            n += f.cmd == 8 ? 1 : 0;
        return n;
    }

    kvt::emulator::ScopedFakeEnumerator enumerator;
    std::unique_ptr<KvtEmulator> emu;
    kvt::test::PollingHost host;
    QiLogWindow window { host };
};

TEST_F(QiLogWindowTest, StartsWithItsEntryAndTheAnalysisOff)
{
    // The window starts with one info entry of its own, auto-scroll on and the analysis off.
    EXPECT_EQ(entries(), QStringList { QStringLiteral("[INFO] Qi协议分析仪日志启动") });
    EXPECT_EQ(window.line_count_label->text(), QStringLiteral("行数: 1"));
    EXPECT_EQ(window.status_label->text(), QStringLiteral("准备就绪"));
    EXPECT_EQ(window.btn_start_protocol->text(), QStringLiteral("开启协议分析"));
    EXPECT_TRUE(window.checkbox_auto_scroll->isChecked());
    EXPECT_FALSE(window.protocol_analysis_active());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Qi协议分析仪日志"));
}

TEST_F(QiLogWindowTest, StartWithoutHandleGivesOneError)
{
    // With no handle set on the host, the click adds one error entry and nothing else.
    window.btn_start_protocol->click();
    EXPECT_EQ(entries_from(1), QStringList { QStringLiteral("[ERROR] 错误: 设备未连接") });
    EXPECT_EQ(window.btn_start_protocol->text(), QStringLiteral("开启协议分析"));
    EXPECT_FALSE(window.protocol_analysis_active());
}

TEST_F(QiLogWindowTest, StartWithBootloaderHandleFindsNoStartMethod)
{
    kvt::emulator::EmulatorOptions options;
    options.mode = kvt::emulator::Mode::bootloader;
    emu = std::make_unique<KvtEmulator>(enumerator.get(), options);
    // A BootloaderAPI handle is not a PDVarkel, so PollingHost's data-request callback does
    // nothing with it. The window still logs the request as started at the host's 20.0 ms, then
    // finds no way to start the protocol and gives up.
    host.api = kvt::BootloaderAPI::open_port(emu->port());

    window.start_protocol_analysis();
    EXPECT_EQ(entries_from(1),
        (QStringList { QStringLiteral("[INFO] 正在开启协议分析..."),
            QStringLiteral("[SUCCESS] 数据请求已启动，频率: 20.0ms"),
            QStringLiteral("[ERROR] 错误: 未找到协议启动方法") }));
    EXPECT_FALSE(window.protocol_analysis_active());
    EXPECT_EQ(window.btn_start_protocol->text(), QStringLiteral("开启协议分析"));
    // Nothing was written to the bootloader side.
    EXPECT_TRUE(emu->bootloader_bytes().isEmpty());
}

TEST_F(QiLogWindowTest, AnalysisShowsColouredTrafficFromTheTesterAndStopSendsGetmsgZero)
{
    connect_normal();
    // The flag picks the direction: true packets show as ASK, RX-> TX, and false ones as FSK, TX->
    // RX. Each byte appears as two upper-case hex digits followed by a space.
    emu->set_qi_script({ QiPacket { true, QByteArray::fromHex("180119") },
        QiPacket { false, QByteArray::fromHex("0102") },
        QiPacket { true, QByteArray::fromHex("03F65A") } });
    // The start entry prints this rate with one decimal, while the command sent carries the rate
    // rounded by std::nearbyint in PollingHost.
    host.data_ms = 12.5;

    window.btn_start_protocol->click();
    EXPECT_EQ(entries_from(1),
        (QStringList { QStringLiteral("[INFO] 正在开启协议分析..."),
            QStringLiteral("[SUCCESS] 数据请求已启动，频率: 12.5ms"),
            QStringLiteral("[SUCCESS] 协议输出回调已设置"),
            QStringLiteral("[SUCCESS] 协议数据更新已启用"),
            QStringLiteral("[SUCCESS] 协议分析启动命令已发送") }));
    EXPECT_TRUE(window.protocol_analysis_active());
    EXPECT_EQ(window.btn_start_protocol->text(), QStringLiteral("停止协议分析"));

    const QString ask = QStringLiteral("[ASK] RX-> TX: 18 01 19 ");
    const QString fsk = QStringLiteral("[FSK] TX-> RX: 01 02 ");
    const QString ask2 = QStringLiteral("[ASK] RX-> TX: 03 F6 5A ");
    // Traffic arrives only as the 20 ms poll tick reads the handle, so the test waits for the last
    // scripted packet instead of checking at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return entries().contains(ask2); }, 5000))
        << entries().join("\n").toStdString();
    const QStringList all = entries();
    // Entries keep the order in which the tester sent the packets.
    EXPECT_LT(all.indexOf(ask), all.indexOf(fsk));
    EXPECT_LT(all.indexOf(fsk), all.indexOf(ask2));
    EXPECT_TRUE(sent_text("getmsg 12\r\n")); // 12.5 ms, halves to even
    EXPECT_EQ(start_frames(), 1);
    EXPECT_GT(emu->live_frames_sent(), 0u); // the traffic came among live frames

    // "[hh:mm:ss.zzz] " is 15 characters: the level tag starts there, the message after it.
    EXPECT_EQ(format_in_block(QStringLiteral("RX-> TX: 18 01 19"), 16).foreground().color(),
        QColor(QStringLiteral("#00aaff")));
    // The level tag is bold as well as coloured.
    EXPECT_EQ(format_in_block(QStringLiteral("RX-> TX: 18 01 19"), 16).fontWeight(), QFont::Bold);
    // Offset 24 falls inside the message, and an ASK message takes the same colour as its tag.
    EXPECT_EQ(format_in_block(QStringLiteral("RX-> TX: 18 01 19"), 24).foreground().color(),
        QColor(QStringLiteral("#00aaff")));
    // FSK text has a colour of its own. Offset 2, inside the time stamp, is grey.
    EXPECT_EQ(format_in_block(QStringLiteral("TX-> RX: 01 02"), 24).foreground().color(),
        QColor(QStringLiteral("#ff9900")));
    EXPECT_EQ(format_in_block(QStringLiteral("TX-> RX: 01 02"), 2).foreground().color(),
        QColor(QStringLiteral("#888888")));

    // Stopping adds three entries after those already there. The getmsg 0 line goes out through
    // the host's stop callback and is waited for rather than checked at once.
    const int before = entries().size();
    window.btn_start_protocol->click();
    EXPECT_EQ(entries_from(before),
        (QStringList { QStringLiteral("[INFO] 正在停止协议分析..."),
            QStringLiteral("[SUCCESS] 数据请求已停止"),
            QStringLiteral("[SUCCESS] 协议分析已停止") }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sent_text("getmsg 0\r\n"); }, 2000));
    EXPECT_FALSE(window.protocol_analysis_active());
    EXPECT_EQ(window.btn_start_protocol->text(), QStringLiteral("开启协议分析"));
    // Stopping also switches off updating on the handle's protocol object.
    EXPECT_FALSE(host.api->kvt_protocol()->is_updating);
    EXPECT_EQ(start_frames(), 1); // nothing stops the frame stream
}

TEST_F(QiLogWindowTest, TrafficLinesBecomeEntriesWithTheirOwnTime)
{
    struct Case
    {
        const char* line;
        const char* entry; // whole plain-text entry
    };

    // A line is a time, an arrow and a payload. An arrow of -> gives an ASK entry and <- gives an
    // FSK one, stamped with the line's own time instead of the clock. The payload is kept as
    // written, whatever it holds, and may be empty.
    const Case cases[] = {
        { "12:00:01.250-> 18 01 19 ", "[12:00:01.250] [ASK] RX-> TX: 18 01 19 " },
        { "12:00:01.300<- 01 02 ", "[12:00:01.300] [FSK] TX-> RX: 01 02 " },
        { "12:00:01.350<- 删除末尾 2 个字节后数据过短显示",
            "[12:00:01.350] [FSK] TX-> RX: 删除末尾 2 个字节后数据过短显示" },
        { "12:00:01.400-> ", "[12:00:01.400] [ASK] RX-> TX: " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        window.on_protocol_data(QString::fromUtf8(c.line));
        window.flush_log();
        // Only the newest block is compared, stamp included, since these entries carry the given
        // time.
        EXPECT_EQ(window.log_text->document()->lastBlock().text(), QString::fromUtf8(c.entry));
    }

    // Text that is in no traffic form becomes a DEBUG entry.
    window.on_protocol_data(QStringLiteral("hello"));
    EXPECT_EQ(entries().last(), QStringLiteral("[DEBUG] 协议数据: hello"));
    // This line has an arrow but a short time; handling it fails, and the failure is logged as an
    // error entry.
    window.on_protocol_data(QStringLiteral("12:00->x"));
    EXPECT_TRUE(entries().last().startsWith(QStringLiteral("[ERROR] 处理协议数据失败: ")));
}

TEST_F(QiLogWindowTest, EntriesAreTextNeverMarkup)
{
    const QString nasty = QStringLiteral("<b>bold</b> &amp; <img src=x> C:\\<dir>\\a.txt");
    // The text goes in as plain text, so tags, entities and backslashes appear as typed.
    window.add_log(nasty, QStringLiteral("WARNING"));
    window.add_log(QStringLiteral("odd level"), QStringLiteral("CUSTOM"));
    EXPECT_EQ(entries().at(1), QStringLiteral("[WARNING] ") + nasty);
    EXPECT_EQ(entries().at(2), QStringLiteral("[CUSTOM] odd level"));
    // A level the window does not know gets white text.
    EXPECT_EQ(format_in_block(QStringLiteral("odd level"), 24).foreground().color(),
        QColor(QStringLiteral("#ffffff")));
    // Offset 30 lies in the WARNING message, after the 25 characters of stamp and tag, and the
    // message takes the warning colour.
    EXPECT_EQ(format_in_block(QStringLiteral("bold"), 30).foreground().color(),
        QColor(QStringLiteral("#ffcc00")));
}

TEST_F(QiLogWindowTest, EntriesAreBatchedIntoTheView)
{
    // Flushes the start entry so the view holds exactly one block before changes are counted.
    window.flush_log(); // the start entry
    ASSERT_EQ(window.log_text->blockCount(), 1);
    QSignalSpy block_changes(window.log_text->document(), &QTextDocument::blockCountChanged);
    for (int i = 0; i < 500; ++i)
        window.add_log(QStringLiteral("entry %1").arg(i));
    // log_lines counts queued entries at once: the start entry plus 500.
    EXPECT_EQ(window.log_lines(), 501);
    // Nothing is written per entry: the view waits for the batch.
    EXPECT_EQ(window.log_text->blockCount(), 1);
    EXPECT_EQ(window.line_count_label->text(), QStringLiteral("行数: 1"));
    // Waiting lets the event loop run the batch. A single blockCountChanged signal shows every
    // entry went in as one edit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.log_text->blockCount() == 501; }, 2000));
    EXPECT_EQ(block_changes.count(), 1) << "all 500 entries in one edit";
    EXPECT_EQ(window.line_count_label->text(), QStringLiteral("行数: 501"));
    // Order is kept: the last block holds the last entry added.
    EXPECT_EQ(
        window.log_text->document()->lastBlock().text().right(9), QStringLiteral("entry 499"));
}

TEST_F(QiLogWindowTest, ClearLeavesOneEntry)
{
    for (int i = 0; i < 5; ++i)
        window.add_log(QStringLiteral("line %1").arg(i));
    window.flush_log();
    // This entry is added after the flush and is still queued when clear runs, so clear must drop
    // the queue as well as the view.
    window.add_log(QStringLiteral("queued, never shown"));
    window.btn_clear->click();
    // Only the cleared entry remains, in the view, the label and the count alike.
    EXPECT_EQ(entries(), QStringList { QStringLiteral("[INFO] 日志已清空") });
    EXPECT_EQ(window.line_count_label->text(), QStringLiteral("行数: 1"));
    EXPECT_EQ(window.log_lines(), 1);
}

TEST_F(QiLogWindowTest, SavedFileReadsBackAsUtf8WithTheEntries)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("qi.txt"));
    {
        // A longer old file sits at the path. The save must replace it entirely and leave none of
        // its lines behind.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older, longer file that must be replaced\nsecond line\nthird line\n");
    }
    ScriptedPrompts prompts;
    // The scripted prompt answers the save dialog with this path instead of showing the dialog.
    prompts.answer_file(path);
    window.on_protocol_data(QStringLiteral("12:00:01.250-> 18 01 19 "));
    window.add_log(QStringLiteral("中文 <b>"), QStringLiteral("SUCCESS"));
    const QStringList before = entries();
    // Captured before saving, since saving adds an entry of its own.
    const QString view_before = window.log_text->toPlainText();

    window.btn_save->click();

    ASSERT_EQ(prompts.shown().size(), 1u);
    const auto& request = prompts.shown()[0].file;
    EXPECT_EQ(request.title, QStringLiteral("保存日志"));
    EXPECT_EQ(request.filter, QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
    // The suggested name is the prefix, eight digits, an underscore, six digits and .txt.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^kvt_qi_protocol_log_\\d{8}_\\d{6}\\.txt$"))
                    .match(request.path)
                    .hasMatch())
        << request.path.toStdString();

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The file is the view's plain text as UTF-8: no byte-order mark, no newline after the last
    // entry, and one line per entry, as the split count shows against before.
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_FALSE(bytes.endsWith('\n'));
    EXPECT_EQ(QString::fromUtf8(bytes), view_before);
    EXPECT_EQ(QString::fromUtf8(bytes).split(QLatin1Char('\n')).size(), before.size());
    EXPECT_TRUE(QString::fromUtf8(bytes).contains(QStringLiteral("[SUCCESS] 中文 <b>")));

    // After writing, the window logs the full path, while the status shows only the file name.
    EXPECT_EQ(entries().last(), QStringLiteral("[SUCCESS] 日志已保存到: ") + path);
    EXPECT_EQ(window.status_label->text(), QStringLiteral("日志已保存: qi.txt"));
}

TEST_F(QiLogWindowTest, CancelledSaveDoesNothingAndFailedSaveSaysSo)
{
    ScriptedPrompts prompts;
    // An empty answer means a cancelled dialog: no entry is added and the status does not change.
    prompts.answer_file(QString());
    window.save_log();
    EXPECT_EQ(entries().size(), 1);
    EXPECT_EQ(window.status_label->text(), QStringLiteral("准备就绪"));

    QTemporaryDir dir;
    // A folder that does not exist makes the write fail, which gives an error entry with the
    // reason and a failed status.
    prompts.answer_file(dir.filePath(QStringLiteral("no/such/folder/qi.txt")));
    window.save_log();
    EXPECT_TRUE(entries().last().startsWith(QStringLiteral("[ERROR] 保存日志失败: ")));
    EXPECT_EQ(window.status_label->text(), QStringLiteral("保存失败"));
}

TEST_F(QiLogWindowTest, ShowingAHiddenWindowCentresItAndAddsTheStartEntries)
{
    const QStringList start { QStringLiteral("[INFO] Qi协议分析仪启动"),
        QStringLiteral("[INFO] 点击'开启协议分析'按钮开始实时分析") };
    // A hidden window is sized to 800 by 600 when shown and gets two start entries.
    window.show_log_window();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(800, 600));
    EXPECT_EQ(entries_from(1), start);

    window.show_log_window(); // visible: only raised
    EXPECT_EQ(entries().size(), 3);

    // After being resized and closed, the window comes back at 800 by 600, and the two entries are
    // added again on the next showing.
    window.resize(500, 400);
    window.close();
    EXPECT_FALSE(window.isVisible());
    window.show_log_window();
    EXPECT_EQ(window.size(), QSize(800, 600));
    EXPECT_EQ(entries_from(3), start);
}

TEST_F(QiLogWindowTest, ChangedConnectionEndsTheAnalysis)
{
    connect_normal();
    window.start_protocol_analysis();
    ASSERT_TRUE(window.protocol_analysis_active());
    // The tester checks the line when it reads, so let it read before this handle closes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return start_frames() == 1; }, 3000));
    // Kept so the old protocol object can still be checked after the host lets go of the handle.
    const auto old = host.api;
    const int before = entries().size();

    host.api.reset();
    // A changed connection while running stops the analysis with a single warning entry and turns
    // off updating on the handle the window had used.
    emit host.events.connection_state_changed(kvt::ConnectionState::disconnected);
    EXPECT_FALSE(window.protocol_analysis_active());
    EXPECT_EQ(window.btn_start_protocol->text(), QStringLiteral("开启协议分析"));
    EXPECT_EQ(window.status_label->text(), QStringLiteral("协议分析已停止"));
    EXPECT_EQ(entries().size(), before + 1);
    EXPECT_TRUE(entries().last().startsWith(QStringLiteral("[WARNING] ")));
    EXPECT_FALSE(old->kvt_protocol()->is_updating);

    // Not running: a further change adds nothing.
    emit host.events.connection_state_changed(kvt::ConnectionState::connected);
    EXPECT_EQ(entries().size(), before + 1);

    // A stop without a handle keeps the state as it is.
    window.stop_protocol_analysis();
    EXPECT_EQ(entries().last(), QStringLiteral("[ERROR] 错误: 设备未连接"));
}

} // namespace
