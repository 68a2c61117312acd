// Every file the program writes, against a full disk, a read-only folder and a file that may
// not be written: the old content stays whole, the engineer (or the log) is told the cause in
// words with the file's path, and once the fault is gone the next write works. Real faults on a
// small tmpfs where this process may mount one, the file layer's seam elsewhere.
#include "checked_get.h"
#include "fake_port_enumerator.h"
#include "faulty_folder.h"
#include "kvt_log.h"
#include "loopback_http_server.h"
#include "qi_log_window.h"
#include "qt_wait.h"
#include "recorder.h"
#include "rnl_settings.h"
#include "scripted_prompts.h"
#include "startup.h"
#include "test_host.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// Named: the unity build of the sanitizer preset joins this file with others.
namespace file_faults {

using kvt::test::CustomAnswer;
using kvt::test::FaultyFolder;
using kvt::test::ScriptedPrompts;
using Fault = FaultyFolder::Fault;

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

QByteArray rows(int from, int to)
{
    QByteArray out;
    for (int i = from; i <= to; ++i)
        out += QString::asprintf("%f,%f,%f\n", double(i - 1), double(i), 0.5).toUtf8();
    return out;
}

const QByteArray kRecordHeader("time/s,voltage/V,current/A\n");
const QByteArray kDumpHeader("time/s,voltage/V,current/A,power/W,resistance/ohm\n");
const QByteArray kOldLog("2024-05-01 14:00:00.000 | info     | old | an earlier run\n");

/// What one writer needs; each row builds the parts it uses.
struct Bench
{
    FaultyFolder folder;
    ScriptedPrompts prompts;
    kvt::test::TestHost host;
    kvt::emulator::ScopedFakeEnumerator ports;
    QPushButton button;
    QTimer save_timer;
    std::unique_ptr<kvt::Recorder> recorder;
    std::unique_ptr<RNLSettings> settings;
    std::unique_ptr<QiLogWindow> qi_log;
    std::unique_ptr<kvt::test::LoopbackHttpServer> server;
    QString target; ///< the file whose old content must stay whole
    QByteArray old;
    QByteArray body;

    ~Bench() { kvt::log::remove_file_sinks(); }

    void make_recorder()
    {
        recorder =
            std::make_unique<kvt::Recorder>(kvt::RecorderWidgets { &button }, host, &save_timer,
                folder.path(), [] { return QDateTime(QDate(2024, 5, 1), QTime(14, 3, 59)); });
    }

    void samples(int from, int to)
    {
        for (int i = from; i <= to; ++i)
            recorder->on_sample(double(i), 0.5, 100.0 + (i - 1));
    }

    QString last_box() const
    {
        return prompts.shown().empty() ? QString() : prompts.shown().back().text;
    }

    kvt::GetResult download()
    {
        kvt::GetRequest request;
        request.url = QUrl(server->url("/KVT_GUI/Kandrel.exe"));
        request.max_bytes = 1 << 20;
        request.save_path = target;
        request.connect_timeout_s = 5;
        request.read_timeout_s = 5;
        return kvt::checked_get(request);
    }
};

struct Writer
{
    const char* name;
    /// Puts the old content in place (`target`, `old`) and readies the writer.
    std::function<void(Bench&)> prepare;
    /// Which file the unwritable-file fault takes (default: the target).
    std::function<QString(Bench&)> unwritable;
    /// The write that meets the fault; returns what the engineer or the log is told.
    std::function<QString(Bench&)> write;
    /// After the fault is gone: the next write works (checked here); returns any further text.
    std::function<QString(Bench&)> after;
    bool grows = false; ///< the target may grow (the log): only its old start must stay
    qint64 room = 0; ///< bytes free on the full disk
    bool english = false; ///< the log tells in English
};

// ---- the writers ----------------------------------------------------------------------------

Writer settings_writer()
{
    Writer w;
    w.name = "Settings";
    w.prepare = [](Bench& b) {
        b.target = b.folder.file(QStringLiteral("settings.json"));
        b.old = "{\n    \"theme\": \"dark\",\n    \"baudrate\": 115200\n}";
        write_all(b.target, b.old);
        b.settings = std::make_unique<RNLSettings>(b.host.setting, b.target, b.host, b.ports.get());
        b.settings->set_shift_query([] { return false; });
        b.settings->show();
    };
    w.write = [](Bench& b) {
        b.prompts.answer_custom(CustomAnswer::ok());
        b.settings->ui.btnOk->click();
        EXPECT_EQ(b.prompts.shown().size(), 1u);
        return b.last_box();
    };
    w.after = [](Bench& b) {
        b.settings->show();
        b.settings->ui.btnOk->click();
        EXPECT_TRUE(read_all(b.target).contains("\"baudrate\": 5120000")) << "tried again";
        EXPECT_EQ(b.prompts.shown().size(), 1u) << "told once";
        return QString();
    };
    return w;
}

Writer recording_writer()
{
    Writer w;
    w.name = "Recording";
    w.room = 4096; // a page: the save meets the full disk half-way
    w.prepare = [](Bench& b) {
        b.make_recorder();
        b.recorder->handle_record_clicked();
        b.samples(1, 3);
        b.recorder->graph_record_save();
        b.target = b.recorder->graph_record_filename();
        b.old = kRecordHeader + rows(1, 3);
        ASSERT_EQ(read_all(b.target), b.old);
    };
    w.write = [](Bench& b) {
        b.samples(4, 400);
        b.prompts.answer_custom(CustomAnswer::ok());
        b.recorder->graph_record_save();
        settle();
        EXPECT_EQ(b.recorder->graph_record_data().pending(), 397u);
        EXPECT_TRUE(b.last_box().contains(QStringLiteral("内存中保留的采样点数：397")))
            << b.last_box().toStdString();
        return b.last_box();
    };
    w.after = [](Bench& b) {
        b.samples(401, 402);
        b.recorder->graph_record_save();
        b.prompts.answer_custom(CustomAnswer::ok());
        b.recorder->handle_record_clicked();
        EXPECT_EQ(read_all(b.target), kRecordHeader + rows(1, 402)) << "every row once, in order";
        EXPECT_EQ(b.prompts.shown().back().title, QStringLiteral("录制完成"));
        EXPECT_TRUE(b.last_box().contains(QDir::toNativeSeparators(b.target)));
        return QString();
    };
    return w;
}

Writer dump_writer()
{
    Writer w;
    w.name = "Dump";
    w.prepare = [](Bench& b) {
        b.make_recorder();
        b.target = b.folder.file(QStringLiteral("KVT_data.csv"));
        b.old = "an earlier dump\n";
        write_all(b.target, b.old);
    };
    w.write = [](Bench& b) {
        b.prompts.answer_file(b.target);
        b.prompts.answer_custom(CustomAnswer::ok());
        b.recorder->handle_dump_clicked();
        EXPECT_EQ(b.prompts.shown().back().title, QStringLiteral("保存失败"));
        return b.last_box();
    };
    w.after = [](Bench& b) {
        b.prompts.answer_file(b.target);
        b.prompts.answer_custom(CustomAnswer::ok());
        b.recorder->handle_dump_clicked();
        EXPECT_EQ(read_all(b.target), kDumpHeader);
        EXPECT_EQ(b.prompts.shown().back().title, QStringLiteral("保存完成"));
        return QString();
    };
    return w;
}

Writer qi_log_writer()
{
    Writer w;
    w.name = "QiLog";
    w.prepare = [](Bench& b) {
        b.target = b.folder.file(QStringLiteral("qi.txt"));
        b.old = "[12:00:00.000] [INFO] an earlier log";
        write_all(b.target, b.old);
        b.qi_log = std::make_unique<QiLogWindow>(b.host);
    };
    w.write = [](Bench& b) {
        b.prompts.answer_file(b.target);
        b.qi_log->save_log();
        kvt::test::wait_for([&] { return b.qi_log->log_text->toPlainText().contains("保存日志"); });
        const QStringList lines = b.qi_log->log_text->toPlainText().split(QLatin1Char('\n'));
        EXPECT_TRUE(lines.back().contains(QStringLiteral("保存日志失败")))
            << lines.back().toStdString();
        return lines.back();
    };
    w.after = [](Bench& b) {
        b.prompts.answer_file(b.target);
        b.qi_log->save_log();
        EXPECT_TRUE(read_all(b.target).contains("保存日志失败"));
        return QString();
    };
    return w;
}

/// KVT.log opened by the start-up (debug on), which says in the log why it could not be.
QString start_debug_log(Bench& b)
{
    kvt::AppContext ctx;
    ctx.ARG_PATH = b.folder.path();
    kvt::LaunchOptions options;
    options.debug_arg = true;
    kvt::log::capture_start();
    kvt::init_logging(ctx, options);
    const auto lines = kvt::log::capture_stop();
    kvt::log::set_console_level(kvt::log::Level::info);
    for (const std::string& l : lines)
        if (l.find("log file") != std::string::npos)
            return QString::fromStdString(l);
    return {};
}

void log_lines(int n)
{
    static const kvt::log::Logger test_log("kvt.test");
    for (int i = 0; i < n; ++i)
        test_log.trace("line {} {}", i, std::string(40, 'x'));
}

Writer log_open_writer()
{
    Writer w;
    w.name = "LogFile";
    w.english = true;
    w.prepare = [](Bench& b) {
        b.target = b.folder.file(QStringLiteral("KVT.log"));
        b.old = kOldLog;
        write_all(b.target, b.old);
    };
    w.write = [](Bench& b) {
        // A full disk still opens the file: its lines are refused one by one.
        const QString told = start_debug_log(b);
        log_lines(100); // past the slack of the file's last page
        return told;
    };
    w.grows = true;
    w.after = [](Bench& b) {
        log_lines(1);
        kvt::log::remove_file_sinks();
        const QByteArray now = read_all(b.target);
        EXPECT_TRUE(now.startsWith(kOldLog));
        EXPECT_TRUE(now.endsWith("\n")) << "no half line";
        for (const QByteArray& line : now.split('\n'))
            EXPECT_TRUE(
                line.isEmpty() || line.startsWith("20") || line.contains("could not be written"))
                << "a whole line: " << line.toStdString();
        return QString::fromUtf8(now);
    };
    return w;
}

Writer log_rotation_writer()
{
    Writer w;
    w.name = "LogRotation";
    w.english = true;
    w.grows = true;
    w.prepare = [](Bench& b) {
        b.target = b.folder.file(QStringLiteral("KVT.log"));
        b.old = kOldLog;
        write_all(b.target, b.old);
        write_all(b.folder.file(QStringLiteral("KVT.1.log")), "older\n");
    };
    w.unwritable = [](Bench& b) { return b.folder.file(QStringLiteral("KVT.1.log")); };
    w.write = [](Bench& b) {
        EXPECT_TRUE(
            kvt::log::add_file_sink(b.target.toStdString(), kvt::log::Level::trace, 200, 2));
        log_lines(4); // past 200 bytes: a rotation is due
        return QString::fromUtf8(read_all(b.target));
    };
    w.after = [](Bench& b) {
        log_lines(2); // one file's size later the rotation is tried again, and works
        kvt::log::remove_file_sinks();
        EXPECT_TRUE(read_all(b.folder.file(QStringLiteral("KVT.1.log"))).startsWith(kOldLog));
        EXPECT_EQ(read_all(b.folder.file(QStringLiteral("KVT.2.log"))), QByteArray("older\n"));
        return QString();
    };
    return w;
}

Writer download_writer()
{
    Writer w;
    w.name = "Download";
    w.room = 60 * 1024; // all but the last few KiB of the image
    w.prepare = [](Bench& b) {
        b.target = b.folder.file(QStringLiteral("Kandrel.exe"));
        b.old = QByteArray("MZ an earlier updater");
        write_all(b.target, b.old);
        for (int i = 0; i < 64 * 1024; ++i)
            b.body.append(char(i % 251));
        b.server = std::make_unique<kvt::test::LoopbackHttpServer>();
        b.server->script("/KVT_GUI/Kandrel.exe", { kvt::test::HttpReply::ok(b.body) });
    };
    w.write = [](Bench& b) {
        const kvt::GetResult r = b.download();
        EXPECT_FALSE(r.ok());
        return r.error;
    };
    w.after = [](Bench& b) {
        const kvt::GetResult r = b.download();
        EXPECT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(read_all(b.target), b.body);
        return QString();
    };
    return w;
}

struct FaultCase
{
    const char* name;
    Writer (*writer)();
    Fault fault;
};

QString expected_words(Fault fault, bool english)
{
    switch (fault) {
    case Fault::full_disk:
        return english ? QStringLiteral("the disk is full") : QStringLiteral("磁盘空间不足");
    case Fault::read_only_folder:
        return english ? QStringLiteral("the disk or folder is read-only")
                       : QStringLiteral("磁盘或文件夹只读");
    case Fault::unwritable_file:
        return english ? QStringLiteral("no permission to write") : QStringLiteral("没有写入权限");
    }
    return {};
}

class FileFaults : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P(FileFaults, KeepTheOldContentWholeSayWhyAndWriteOnceTheFaultIsGone)
{
    const FaultCase& c = GetParam();
    const Writer w = c.writer();
    Bench b;
    SCOPED_TRACE(b.folder.real() ? "a real tmpfs" : "the fault seam");
    w.prepare(b);
    if (HasFatalFailure())
        return;
    const QString unwritable = w.unwritable ? w.unwritable(b) : b.target;
    b.folder.arm(c.fault, unwritable, w.room);
    QString told = w.write(b);
    const QByteArray during = read_all(b.target);
    if (w.grows)
        EXPECT_TRUE(during.startsWith(b.old)) << during.toStdString();
    else
        EXPECT_EQ(during, b.old) << "the old content is whole";
    b.folder.disarm();
    told += QLatin1Char('\n') + w.after(b);
    if (c.writer == &download_writer) {
        EXPECT_TRUE(told.contains(qt_error_string(ENOSPC))) << told.toStdString();
    } else {
        EXPECT_TRUE(told.contains(expected_words(c.fault, w.english))) << told.toStdString();
        EXPECT_TRUE(told.contains(b.folder.path())) << told.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, FileFaults,
    ::testing::Values(FaultCase { "SettingsFullDisk", &settings_writer, Fault::full_disk },
        FaultCase { "SettingsReadOnlyFolder", &settings_writer, Fault::read_only_folder },
        FaultCase { "SettingsUnwritableFile", &settings_writer, Fault::unwritable_file },
        FaultCase { "RecordingFullDisk", &recording_writer, Fault::full_disk },
        FaultCase { "RecordingReadOnlyFolder", &recording_writer, Fault::read_only_folder },
        FaultCase { "RecordingUnwritableFile", &recording_writer, Fault::unwritable_file },
        FaultCase { "DumpFullDisk", &dump_writer, Fault::full_disk },
        FaultCase { "DumpReadOnlyFolder", &dump_writer, Fault::read_only_folder },
        FaultCase { "DumpUnwritableFile", &dump_writer, Fault::unwritable_file },
        FaultCase { "QiLogFullDisk", &qi_log_writer, Fault::full_disk },
        FaultCase { "QiLogReadOnlyFolder", &qi_log_writer, Fault::read_only_folder },
        FaultCase { "QiLogUnwritableFile", &qi_log_writer, Fault::unwritable_file },
        FaultCase { "LogFileFullDisk", &log_open_writer, Fault::full_disk },
        FaultCase { "LogFileReadOnlyFolder", &log_open_writer, Fault::read_only_folder },
        FaultCase { "LogFileUnwritableFile", &log_open_writer, Fault::unwritable_file },
        FaultCase { "LogRotationUnwritableFile", &log_rotation_writer, Fault::unwritable_file },
        FaultCase { "DownloadFullDisk", &download_writer, Fault::full_disk }),
    [](const auto& info) { return std::string(info.param.name); });

// Every start loads and at once saves the settings: on a full disk that save fails, and the
// file the engineer made stays as it was.
TEST(SettingsAtStart, FullDiskKeepsTheFileWhole)
{
    FaultyFolder folder;
    kvt::AppContext ctx;
    ctx.ABS_PATH = ctx.ARG_PATH = folder.path();
    ctx.SETTING_FILE = folder.file(QStringLiteral("settings.json"));
    const QByteArray old = "{\n    \"theme\": \"dark\",\n    \"baudrate\": 115200\n}";
    write_all(ctx.SETTING_FILE, old);
    folder.arm(Fault::full_disk);
    kvt::log::capture_start();
    kvt::load_settings(ctx);
    const auto lines = kvt::log::capture_stop();
    EXPECT_EQ(read_all(ctx.SETTING_FILE), old);
    EXPECT_EQ(ctx.setting.baudrate(), 115200);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("error|", 0) == 0 && l.find("the disk is full") != std::string::npos;
    }));
}

/// A box that stays open (a modal loop, as the real one) until `done` holds or 5 s pass.
class LingeringPrompts : public kvt::Prompts
{
public:
    LingeringPrompts() : before_(kvt::set_prompts(this)) { }

    ~LingeringPrompts() override { kvt::set_prompts(before_); }

    bool custom_box(const kvt::CustomBoxRequest& r) override
    {
        titles << r.title;
        if (on_open)
            on_open();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
            if (done && done())
                loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        poll.start(5);
        loop.exec();
        closed = true;
        return false;
    }

    QMessageBox::StandardButton standard_box(const kvt::StandardBoxRequest&) override
    {
        return QMessageBox::Ok;
    }

    int choice_box(const kvt::ChoiceBoxRequest&) override { return -1; }

    QString open_file(const kvt::FileDialogRequest&) override { return {}; }

    QString save_file(const kvt::FileDialogRequest&) override { return {}; }

    std::function<void()> on_open;
    std::function<bool()> done;
    QStringList titles;
    bool closed = false;

private:
    kvt::Prompts* before_;
};

TEST(RecordingFailureBox, SavesGoOnWhileItIsOpen)
{
    FaultyFolder folder;
    LingeringPrompts prompts;
    kvt::test::TestHost host;
    QPushButton button;
    QTimer timer;
    kvt::Recorder recorder(kvt::RecorderWidgets { &button }, host, &timer, folder.path(),
        [] { return QDateTime(QDate(2024, 5, 1), QTime(14, 3, 59)); });
    recorder.handle_record_clicked();
    const QString file = recorder.graph_record_filename();
    for (int i = 1; i <= 400; ++i) // more than the slack of the file's page
        recorder.on_sample(double(i), 0.5, 100.0 + (i - 1));
    timer.setInterval(20); // the program's 30 s, shortened
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    folder.arm(Fault::full_disk);
    int ticks_at_open = -1;
    prompts.on_open = [&] {
        ticks_at_open = ticks;
        folder.disarm(); // space comes back while the box is open
        recorder.on_sample(401.0, 0.5, 500.0);
    };
    // Closes once three more saves ran and the held rows are in the file.
    prompts.done = [&] { return ticks >= ticks_at_open + 3 && read_all(file).count('\n') == 402; };
    ASSERT_TRUE(kvt::test::wait_for([&] { return prompts.closed; }, 8000));
    EXPECT_GE(ticks - ticks_at_open, 3) << "saves while the box was open";
    EXPECT_EQ(prompts.titles, QStringList { QStringLiteral("录制失败") });
    EXPECT_EQ(read_all(file), kRecordHeader + rows(1, 401));
    prompts.done = [] { return true; }; // the end's box closes at once
    recorder.handle_stop_timers();
}

#ifdef KVT_HAVE_FILE_SEAM
// The program's folder may not be written: the first box that names a path says where the
// settings, recordings and the log go instead; later ones do not repeat it.
TEST(PerUserFolder, IsToldOnceInTheFirstBoxThatNamesAPath)
{
    QTemporaryDir per_user;
    ScriptedPrompts prompts;
    kvt::test::TestHost host;
    host.notices.set_redirected(per_user.path());
    QPushButton button;
    QTimer timer;
    kvt::Recorder recorder(kvt::RecorderWidgets { &button }, host, &timer, per_user.path());
    const QString note =
        QStringLiteral("程序文件夹不可写入，设置、录制和日志保存在：\n") + per_user.path();
    for (int run = 0; run < 2; ++run) {
        prompts.answer_custom(CustomAnswer::ok());
        recorder.handle_record_clicked();
        recorder.handle_record_clicked();
        ASSERT_EQ(prompts.shown().size(), size_t(run + 1));
        EXPECT_EQ(prompts.shown().back().title, QStringLiteral("录制完成"));
        EXPECT_TRUE(prompts.shown().back().text.contains(per_user.path()));
        EXPECT_EQ(prompts.shown().back().text.contains(note), run == 0)
            << prompts.shown().back().text.toStdString();
    }
}

#endif

} // namespace file_faults
