// The hand-over to the updater program against the loopback server, with a stand-in updater
// (a small shell script) and a platform that accepts it; and without those seams, as this
// platform is, where nothing is fetched.
#include "log_capture.h"
#include "window_updates_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>

using kvt::HandoverPlatform;
using kvt::UpdaterHandover;
using kvt::test::CapturedLog;
using kvt::test::CustomAnswer;
using kvt::test::HttpReply;
using kvt::test::WindowUpdatesFixture;

namespace {

/// A stand-in that writes its argument count, working folder and own path beside itself, then
/// ends; binary bytes after the exit keep it from looking like a text page.
QByteArray stand_in_updater()
{
    // The script writes its argument count, working folder and $0 joined by '|' into ran.txt
    // beside itself, so a case can read back how it was launched; exit 0 stops the shell before it
    // reaches the appended bytes.
    QByteArray b(
        "#!/bin/sh\nprintf '%s|%s|%s' \"$#\" \"$(pwd)\" \"$0\" > \"$(dirname \"$0\")/ran.txt\"\n"
        "exit 0\n");
    // Appends 4096 bytes cycling through 0..255, so every body built from this exceeds the
    // 1000-byte cut and stall points of the fault cases, and its last 2048 bytes can be reused by
    // MarkupLabelledBinary.
    for (int i = 0; i < 4096; ++i)
        b.append(static_cast<char>(i % 256));
    return b;
}

// Each case gets a window pointed at the loopback server and a platform whose hooks record every
// call in the fields below; only start_detached really launches a process.
class Handover : public WindowUpdatesFixture
{
protected:
    void SetUp() override
    {
        WindowUpdatesFixture::SetUp();
        // The file port comes from the running loopback server, so the updater request reaches it.
        server.file_port = http.port();
        // The expected updater path lies in the fixture's temporary folder; cases create the file
        // there or expect it to appear there.
        updater = QDir(dir.path()).filePath("Kandrel.exe");
        make_window(false);
        window->set_update_server(server);
        // Cases that need different hooks call set_handover_platform again, which replaces this
        // platform.
        window->set_handover_platform(accepting_platform());
    }

    HandoverPlatform accepting_platform()
    {
        HandoverPlatform p;
        // With no reason given, the hand-over goes on to locate or fetch the updater.
        p.unsupported_reason = []() -> std::optional<QString> { return std::nullopt; };
        // Records the path and the bytes on disk at that moment, or an empty array if the file
        // can't be opened; returning reject_reason accepts while it is empty and rejects with its
        // text once a case sets it.
        p.verify = [this](const QString& path) -> std::optional<QString> {
            verified.push_back(path);
            QFile f(path);
            verified_bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            return reject_reason;
        };
        // Records program and folder, then really starts the file, so the script runs and writes
        // ran.txt; startDetached's result is what the hand-over sees as success.
        p.start_detached = [this](const QString& program, const QString& folder) {
            started.push_back({ program, folder });
            // A downloaded file has no execute bit here; on Windows it needs none.
            QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);
            return QProcess::startDetached(program, {}, folder);
        };
        // Only counts, so the test process keeps running after the hand-over asks to quit.
        p.quit = [this] { ++quits; };
        p.open_url = [this](const QUrl& url) { opened.push_back(url); };
        return p;
    }

    /// Runs the hand-over from the main window to its end; true when it started the updater
    /// and asked to quit.
    bool run_handover()
    {
        // Starts the hand-over, waits up to 8000 ms for the window to drop its hand-over object,
        // then counts success only if it both launched something and asked to quit.
        window->start_direct_update();
        EXPECT_TRUE(wait_for([&] { return !window->handover(); }, 8000));
        return quits > 0 && !started.empty();
    }

    QString ran_text()
    {
        // Empty while the script has not run or not yet written its file; callers poll until it is
        // non-empty.
        QFile f(QDir(dir.path()).filePath("ran.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    /// Files of the program's folder that the hand-over could have left behind.
    QStringList updater_files() const
    {
        // QDir::Hidden also lists files marked hidden, so an empty result covers those too.
        return QDir(dir.path()).entryList({ "Kandrel*" }, QDir::Files | QDir::Hidden);
    }

    // Checks the layout that every failure box shares: title and text, informative text that opens
    // with the error label and the case's prefix and ends with the website line, Ok and Open
    // buttons with Open as the default and relabelled, and plain text.
    void expect_failure_box(const kvt::test::ScriptedPrompts::Shown& box, const char* title,
        const char* text, const QString& error_prefix)
    {
        EXPECT_EQ(box.title, QString::fromUtf8(title));
        EXPECT_EQ(box.text, QString::fromUtf8(text));
        // startsWith rather than equality, since some messages end in a varying part such as a
        // byte count.
        EXPECT_TRUE(
            box.standard.informative_text.startsWith(QStringLiteral("错误信息: ") + error_prefix))
            << box.standard.informative_text.toStdString();
        EXPECT_TRUE(box.standard.informative_text.endsWith(QStringLiteral("\n\n前往官网进行下载")));
        EXPECT_EQ(box.standard.buttons, QMessageBox::Ok | QMessageBox::Open);
        EXPECT_EQ(box.standard.default_button, QMessageBox::Open);
        ASSERT_EQ(box.standard.button_texts.size(), 1);
        EXPECT_EQ(box.standard.button_texts[0].first, QMessageBox::Open);
        EXPECT_EQ(box.standard.button_texts[0].second, QStringLiteral("前往官网"));
        EXPECT_EQ(box.standard.format, Qt::PlainText);
    }

    QString updater;
    // Empty means verify accepts; a set value makes verify reject with it.
    std::optional<QString> reject_reason;
    std::vector<QString> verified;
    QByteArray verified_bytes;
    // Each entry is the program and the working folder passed to start_detached.
    std::vector<std::pair<QString, QString>> started;
    int quits = 0;
    std::vector<QUrl> opened;
};

// An updater already in place is verified and started in the program's folder with no download and
// one quit, and no prompt is shown.
TEST_F(Handover, PresentUpdaterStartsWithoutDownloadInItsFolderAndQuits)
{
    QFile f(updater);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(stand_in_updater());
    f.close();
    CapturedLog log;
    EXPECT_TRUE(run_handover());
    // No updater request proves the existing file is used as it is.
    EXPECT_EQ(http.request_count(kvt::UpdateServerConfig::kUpdaterPath), 0);
    EXPECT_EQ(verified, std::vector<QString> { updater });
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, updater);
    EXPECT_EQ(started[0].second, dir.path());
    EXPECT_EQ(quits, 1);
    ASSERT_TRUE(wait_for([&] { return !ran_text().isEmpty(); }, 5000));
    // For example "0|<dir>|<dir>/updater": no arguments, the program folder as working folder, and
    // the full updater path as $0.
    EXPECT_EQ(ran_text(), QStringLiteral("0|") + dir.path() + QLatin1Char('|') + updater);
    EXPECT_TRUE(prompts.shown().empty());
    // Each line must be logged exactly once, so a repeated step fails the case.
    for (const std::string line :
        { "Looking for updater at: ", "Starting update process and closing current application",
            "Update process started: ", "Closing current application for update" })
        EXPECT_EQ(log.count_containing("info", line), 1) << line;
}

// With a graph recording running and no updater present, the updater is downloaded, verified and
// started, and the recording is ended and saved before the quit.
TEST_F(Handover, MissingUpdaterIsFetchedCheckedStartedAndTheRecordingEnds)
{
    const QByteArray body = stand_in_updater();
    http.script(kvt::UpdateServerConfig::kUpdaterPath, { HttpReply::ok(body) });
    // A decoy in the working folder is never taken.
    QTemporaryDir elsewhere;
    QFile decoy(QDir(elsewhere.path()).filePath("Kandrel.exe"));
    ASSERT_TRUE(decoy.open(QIODevice::WriteOnly));
    decoy.write("decoy");
    decoy.close();

    // Restores the working folder on leaving the case.
    struct WorkingFolder
    {
        QString saved = QDir::currentPath();

        ~WorkingFolder() { QDir::setCurrent(saved); } // also when an assertion ends the case
    } restore;

    // With the decoy's folder as working folder, the launch and ran.txt must still point at the
    // program folder.
    QDir::setCurrent(elsewhere.path());

    emu = make_emulator();
    connect_tester();
    ui().btnGraphRecord->click();
    ASSERT_TRUE(window->graph_record_flag());
    // At least 20 stored samples, so the saved file has data rows to count.
    ASSERT_TRUE(wait_for([&] { return stored_samples() >= 20; }));
    // Queues the answer for the box that ending the recording shows.
    prompts.answer_custom(CustomAnswer::ok()); // "录制完成"

    CapturedLog log;
    EXPECT_TRUE(run_handover());
    EXPECT_EQ(http.request_count(kvt::UpdateServerConfig::kUpdaterPath), 1);
    EXPECT_EQ(verified, std::vector<QString> { updater });
    EXPECT_EQ(verified_bytes, body); // complete and under its own name when verified
    // Exactly one matching file: no partial or temporary copy is left beside the updater.
    EXPECT_EQ(updater_files(), QStringList { "Kandrel.exe" });
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, updater);
    EXPECT_EQ(quits, 1);
    ASSERT_TRUE(wait_for([&] { return !ran_text().isEmpty(); }, 5000));
    EXPECT_EQ(ran_text(), QStringLiteral("0|") + dir.path() + QLatin1Char('|') + updater);
    EXPECT_EQ(log.count_containing("info", "Kandrel.exe not found, downloading..."), 1);
    EXPECT_EQ(log.count_containing("info", "Kandrel.exe downloaded successfully"), 1);

    // The recording ended as on a disconnect, its rows written, before the quit.
    EXPECT_FALSE(window->graph_record_flag());
    // Exactly one recording file is written in the program folder.
    const QStringList records = QDir(dir.path()).entryList({ "record_*.csv" }, QDir::Files);
    ASSERT_EQ(records.size(), 1);
    QFile csv(QDir(dir.path()).filePath(records[0]));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // More than two newlines means a header plus at least two rows.
    EXPECT_GT(csv.readAll().count('\n'), 2);
    ASSERT_FALSE(prompts.shown().empty());
    EXPECT_EQ(prompts.shown()[0].title, QStringLiteral("录制完成"));
}

// One download failure: the scripted reply, the expected start of the error message, and whether
// the case clicks Cancel mid-download.
struct DownloadFault
{
    const char* name;
    HttpReply reply;
    const char* error_prefix;
    bool cancel = false; // the user cancels once part has come
};

// Copies a reply, lets the lambda change its fields and returns the copy, so each table entry
// stays a single expression.
HttpReply with(HttpReply r, std::function<void(HttpReply&)> f)
{
    f(r);
    return r;
}

class HandoverDownloadFault : public Handover, public ::testing::WithParamInterface<DownloadFault>
{
};

// Every fault ends in one failure box answered with Open: no file remains, nothing is verified or
// started, no quit, and the installer page opens once.
TEST_P(HandoverDownloadFault, LeavesNoFileStartsNothingAndOffersTheWebsite)
{
    const DownloadFault& c = GetParam();
    http.script(kvt::UpdateServerConfig::kUpdaterPath, { c.reply });
    prompts.answer_standard(QMessageBox::Open);
    CapturedLog log;
    window->start_direct_update();
    // The hand-over object exists right after the start, which the cancel branch needs to reach
    // its progress dialog.
    ASSERT_TRUE(window->handover());
    if (c.cancel) {
        QProgressDialog* progress = window->handover()->progress_dialog();
        ASSERT_TRUE(progress);
        EXPECT_EQ(progress->labelText(), QStringLiteral("正在下载更新程序..."));
        EXPECT_EQ(progress->windowTitle(), QStringLiteral("下载更新程序"));
        EXPECT_EQ(progress->windowModality(), Qt::WindowModal);
        // Part of the body has come when the user cancels.
        ASSERT_TRUE(wait_for([&] { return progress->value() > 0; }));
        EXPECT_LT(progress->value(), 100);
        QPushButton* cancel = progress->findChild<QPushButton*>();
        ASSERT_TRUE(cancel);
        EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
        cancel->click();
    }
    // Waits up to 8000 ms for the single box, then for the hand-over object to go.
    ASSERT_TRUE(wait_boxes(1, 8000));
    ASSERT_TRUE(wait_for([&] { return !window->handover(); }));
    expect_failure_box(
        boxes()[0], "下载失败", "自动下载更新程序失败", QString::fromUtf8(c.error_prefix));
    EXPECT_EQ(boxes()[0].standard.parent, window.get());
    EXPECT_EQ(updater_files(), QStringList());
    EXPECT_TRUE(verified.empty());
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(opened, std::vector<QUrl> { server.installer_page_url() });
    EXPECT_EQ(log.count_containing("error", "Download failed: "), 1);
}

// The lambda at the end names each generated test after the case's name field.
INSTANTIATE_TEST_SUITE_P(Handover, HandoverDownloadFault,
    ::testing::Values(DownloadFault { "Cancel",
                          with(HttpReply::ok(stand_in_updater()),
                              [](HttpReply& r) {
                                  // Stalls the body for 5 s after 1000 bytes, leaving time to
                                  // click Cancel with part of it received.
                                  r.stall_after = 1000;
                                  r.stall_s = 5.0;
                              }),
                          "用户取消下载", true },
        DownloadFault { "Truncated",
            with(HttpReply::ok(stand_in_updater()), [](HttpReply& r) { r.cut_after = 1000; }),
            "更新程序不完整：只收到 1000 字节" },
        DownloadFault { "ShorterThanAnnounced",
            with(
                HttpReply::ok(stand_in_updater()), [](HttpReply& r) { r.announced_length = 9000; }),
            "更新程序不完整：只收到 4" },
        DownloadFault { "ChunkedCut",
            with(HttpReply::ok(stand_in_updater(), HttpReply::Framing::chunked),
                [](HttpReply& r) { r.cut_after = 1000; }),
            "the connection closed before the last chunk" },
        DownloadFault { "WithoutLengthOrChunks",
            HttpReply::ok(stand_in_updater(), HttpReply::Framing::close),
            "the reply gives no Content-Length and is not chunked" },
        DownloadFault { "NotFound", HttpReply::error(404), "服务器返回HTTP状态 404" },
        DownloadFault { "HtmlPage", HttpReply::html(200), "服务器返回的是网页或文本" },
        // The checks of the firmware download hold here too.
        DownloadFault { "MarkupLabelledBinary",
            with(HttpReply::html(200),
                [](HttpReply& r) {
                    // A markup body labelled as binary and padded with binary bytes must still be
                    // rejected, so the check reads the body's start and not only the content type.
                    r.content_type = "application/octet-stream";
                    r.body.append(stand_in_updater().right(2048));
                }),
            "服务器返回的是网页或文本" },
        // Shorter than the sniffed head: looked at once the body has ended.
        DownloadFault { "ShortTextLabelledBinary", HttpReply::ok("Service unavailable"),
            "服务器返回的是网页或文本" },
        DownloadFault { "ConflictingLengths",
            with(HttpReply::ok(stand_in_updater()),
                [](HttpReply& r) {
                    // A second Content-Length of 1000 disagrees with the header that announces the
                    // full body.
                    r.extra_headers = { { "Content-Length", "1000" } };
                }),
            "the reply has conflicting or invalid Content-Length headers" },
        DownloadFault { "HeaderFlood",
            with(HttpReply::ok(stand_in_updater()),
                [](HttpReply& r) {
                    // 100000 extra header lines, far above the 100-line limit the message names.
                    for (int i = 0; i < 100000; ++i)
                        r.extra_headers.push_back({ "X-Fill", "x" });
                }),
            "the reply sends more than 100 header lines" },
        DownloadFault { "Empty", HttpReply::ok(QByteArray()), "更新程序为空" }),
    [](const auto& info) { return std::string(info.param.name); });

// A rejected download is deleted and never started; the box has a Critical icon, and answering Ok
// opens no page.
TEST_F(Handover, FileFailingVerificationIsRemovedAndNotStarted)
{
    http.script(kvt::UpdateServerConfig::kUpdaterPath, { HttpReply::ok(stand_in_updater()) });
    reject_reason = QStringLiteral("签名无效");
    prompts.answer_standard(QMessageBox::Ok);
    EXPECT_FALSE(run_handover());
    ASSERT_EQ(boxes().size(), 1u);
    expect_failure_box(
        boxes()[0], "更新失败", "启动更新程序失败", QStringLiteral("更新程序校验失败: 签名无效"));
    EXPECT_EQ(boxes()[0].standard.icon, QMessageBox::Critical);
    EXPECT_EQ(verified.size(), 1u);
    EXPECT_EQ(updater_files(), QStringList());
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(opened.empty()); // OK: no browser
}

TEST_F(Handover, UpdaterThatCannotStartShowsTheFailureBox)
{
    QFile f(updater);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(stand_in_updater());
    f.close();
    // Copies the current platform so only the launch hook changes and the recording hooks stay.
    kvt::HandoverPlatform platform = window->handover_platform();
    // Launch fails without starting anything; the file was written by the case, so it must remain.
    platform.start_detached = [](const QString&, const QString&) { return false; };
    window->set_handover_platform(platform);
    prompts.answer_standard(QMessageBox::Ok);
    EXPECT_FALSE(run_handover());
    ASSERT_EQ(boxes().size(), 1u);
    expect_failure_box(
        boxes()[0], "更新失败", "启动更新程序失败", QStringLiteral("无法启动更新程序: ") + updater);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(QFileInfo::exists(updater)); // not fetched here: left alone
}

// While a flash holds the tester, the hand-over refuses with its own box before making any
// request.
TEST_F(Handover, RefusedWhileAFirmwareFlashRuns)
{
    http.script(kvt::UpdateServerConfig::kUpdaterPath, { HttpReply::ok(stand_in_updater()) });
    prompts.answer_standard(QMessageBox::Ok);
    make_dialog();
    {
        // The advanced tool's flash holds the tester.
        const quint64 loan =
            dialog->reservation().take(kvt::TesterReservation::User::advanced_tool);
        ASSERT_NE(loan, 0u);
        EXPECT_FALSE(run_handover());
        dialog->reservation().give_back(loan);
    }
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, QStringLiteral("无法更新"));
    EXPECT_EQ(
        boxes()[0].text, QStringLiteral("固件烧录正在进行中，请等待烧录结束后再更新上位机。"));
    EXPECT_EQ(http.request_count(kvt::UpdateServerConfig::kUpdaterPath), 0);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(dialog->reservation().lent());
}

#ifndef Q_OS_WIN
// With the native platform on a non-Windows system, nothing is fetched; only open_url is replaced
// so the choice of the website can be observed.
TEST_F(Handover, ThisPlatformMakesNoRequestAndOffersTheWebsite)
{
    kvt::HandoverPlatform platform = kvt::native_handover_platform();
    platform.open_url = [this](const QUrl& url) { opened.push_back(url); };
    window->set_handover_platform(platform);
    http.script(kvt::UpdateServerConfig::kUpdaterPath, { HttpReply::ok(stand_in_updater()) });
    prompts.answer_standard(QMessageBox::Open);
    EXPECT_FALSE(run_handover());
    ASSERT_EQ(boxes().size(), 1u);
    expect_failure_box(boxes()[0], "更新失败", "启动更新程序失败",
        QStringLiteral("更新程序 Kandrel.exe 是 Windows 程序"));
    // No request for any path at all, not only for the updater's.
    EXPECT_EQ(http.requests().size(), 0u);
    EXPECT_EQ(updater_files(), QStringList());
    EXPECT_EQ(opened, std::vector<QUrl> { server.installer_page_url() });
}
#endif

} // namespace
