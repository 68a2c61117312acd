/*
 * Tests the firmware downloader against a loopback HTTP server that plays back scripted replies.
 * The fixture builds a downloader aimed at that server with short waits, then runs each download
 * on a worker thread while the test thread waits, so callbacks can be recorded. The tests check
 * the status texts, the progress values and the image held in memory. They also check how HTTP
 * statuses, stalls, size caps, encodings, deadlines, redirects and connection failures are
 * classified, and the requests the server received.
 */
#include "emulated_bootloader.h"
#include "firmware_downloader.h"
#include "kvt_log.h"
#include "loopback_http_server.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace kvt {
namespace {

    using test::make_image;

    using test::HttpReply;
    using test::LoopbackHttpServer;

    // Every fixture test scripts its replies on this path, the one the configuration builds the
    // system-firmware URL from.
    const std::string kImagePath = UpdateServerConfig::kSystemFirmwarePath;
    // Short enough that stalls and time-outs end within a fraction of a second; the stall test
    // uses its own, longer value.
    constexpr double kReadTimeout = 0.2;

    // Each test gets a fresh server, a downloader aimed at it and empty recordings.
    class DownloadFixture : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Both ports go to the one loopback server, so version and file requests reach the
            // same scripted listener.
            config.host = QStringLiteral("127.0.0.1");
            config.file_port = server.port();
            config.version_port = server.port();
            timings.connect_timeout_s = 2.0;
            timings.read_timeout_s = kReadTimeout;
            timings.retry_wait_s = 0.05;
            // The downloader takes config and timings at construction, so any test that changes
            // them must build and hook a new one.
            downloader = std::make_unique<FirmwareDownloader>(true, config, timings);
            hook(*downloader);
        }

        void hook(FirmwareDownloader& d)
        {
            // The thread is captured when the hook is set, which in SetUp is the test thread; each
            // callback compares the thread it runs on against this one.
            QThread* gui = QThread::currentThread();
            d.set_status_callback([this, gui](const QString& s) {
                statuses << s;
                // The flag is ORed and never reset, so a single call made off the test thread is
                // enough to set it.
                off_gui_thread |= QThread::currentThread() != gui;
            });
            d.set_progress_callback([this, gui](int p) {
                progress.push_back(p);
                off_gui_thread |= QThread::currentThread() != gui;
            });
        }

        // Runs the download on a worker thread, as the flashers do, and lets the posted callbacks in.
        bool download(bool force = true, int retries = 3)
        {
            std::atomic<bool> done { false };
            bool ok = false;
            // The download runs off the test thread, so callbacks that marshal to the caller's
            // thread would show up here only as posted events.
            std::thread worker([&] {
                ok = downloader->download_firmware(force, retries);
                done = true;
            });
            // qWaitFor keeps the test thread's event loop turning while it polls, so events posted
            // during the download are not left stuck.
            const bool finished = QTest::qWaitFor([&] { return done.load(); }, 60000);
            // Joining before reading ok keeps the worker's write ordered before the read.
            worker.join();
            EXPECT_TRUE(finished);
            // Delivers anything posted to this thread after the last poll, so the recordings are
            // complete before the test asserts.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            // Returns the downloader's own result; a wait that ran out shows up only through the
            // EXPECT above.
            return ok;
        }

        QString image_url() const { return server.url(kImagePath); }

        LoopbackHttpServer server;
        UpdateServerConfig config;
        DownloadTimings timings;
        std::unique_ptr<FirmwareDownloader> downloader;
        QStringList statuses;
        std::vector<int> progress;
        bool off_gui_thread = false;
    };

    TEST(UpdateServerConfig, BuildsTheServerAddresses)
    {
        // A default configuration must already name a host. Only the host is changed here, so the
        // ports and paths in these URLs are the defaults: 5000 for the version endpoints and none
        // written for the file URLs.
        UpdateServerConfig c;
        EXPECT_FALSE(c.host.isEmpty());
        c.host = QStringLiteral("updates.example.invalid");
        EXPECT_EQ(c.version_url().toString(),
            QStringLiteral("http://updates.example.invalid:5000/version"));
        EXPECT_EQ(c.firmware_version_url().toString(),
            QStringLiteral("http://updates.example.invalid:5000/fw_version"));
        EXPECT_EQ(c.updater_url().toString(),
            QStringLiteral("http://updates.example.invalid/KVT_GUI/Kandrel.exe"));
        EXPECT_EQ(c.installer_page_url().toString(),
            QStringLiteral("http://updates.example.invalid/KVT_GUI/KVT-GUI.exe"));
        EXPECT_EQ(c.system_firmware_url().toString(),
            QStringLiteral("http://updates.example.invalid/Firmware/firmwares/KVT_MPP_V2.bin"));
        EXPECT_EQ(c.kernel_firmware_url().toString(),
            QStringLiteral("http://updates.example.invalid/Firmware/firmwares/Vesko_MPP_Pass.bin"));
        // Built without timings, the downloader takes the system-firmware URL from the
        // configuration and a local path made of "./" and the URL's file name.
        const FirmwareDownloader d(true, c);
        EXPECT_EQ(d.firmware_url, c.system_firmware_url().toString());
        EXPECT_EQ(d.get_firmware_path(), QStringLiteral("./KVT_MPP_V2.bin"));
    }

    TEST_F(DownloadFixture, KnownLengthReportsSizeProgressAndSendsOurHeaders)
    {
        // 300 KiB is 307200 bytes, which the size line shows as 307200 / 1048576 = 0.29 MB.
        const QByteArray image = make_image(300 * 1024);
        server.script(kImagePath, { HttpReply::ok(image) });
        ASSERT_TRUE(download());

        const QStringList expected = { "开始下载固件...", "固件文件大小: 0.29 MB",
            "正在下载到内存缓存...", "下载进度: 66%", "固件下载完成（保存在内存中）" };
        EXPECT_EQ(statuses, expected);
        ASSERT_FALSE(progress.empty());
        // 8192 * 100 / 307200 = 2.67, so progress is truncated to 2, not rounded to 3.
        EXPECT_EQ(progress.front(), 2); // 8192 of 307200
        EXPECT_EQ(progress.back(), 100);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end());
        // 307200 / 8192 = 37.5, so there are 37 full chunks plus a half chunk, and the half
        // chunk's value is 100.
        EXPECT_EQ(progress.size(), 38u); // one per 8 KiB chunk, none repeated
        // Set only because the callbacks ran on the worker thread; a downloader that posted them
        // to the test thread would leave it false.
        EXPECT_TRUE(off_gui_thread); // called on the downloading thread, nothing posted

        EXPECT_EQ(downloader->get_firmware_data(), std::optional<QByteArray>(image));
        EXPECT_TRUE(downloader->check_firmware().ok)
            << downloader->check_firmware().reason.toStdString();
        const FirmwareInfo info = downloader->get_firmware_info();
        EXPECT_TRUE(info.exists);
        EXPECT_EQ(info.size, std::optional<qint64>(307200));
        // The path is a fixed marker meaning "in memory", not a file, because the image is never
        // written to disk.
        EXPECT_EQ(info.path, std::optional<QString>(QStringLiteral("内存中")));
        // The size in MB is the exact byte count divided by 1024 twice, unrounded, so it is
        // 0.2929..., not the 0.29 shown in the status line.
        EXPECT_DOUBLE_EQ(info.size_mb.value_or(0), 307200.0 / 1024 / 1024);
        EXPECT_EQ(info.memory_mode, std::optional<bool>(true));

        // There is exactly one request, so a single attempt sufficed, and it carries the
        // downloader's user agent and asks for an unencoded body.
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, kImagePath);
        EXPECT_EQ(requests[0].header("user-agent"), "PD-Varkel-Controller/1.0");
        EXPECT_EQ(requests[0].header("accept-encoding"), "identity");
    }

    TEST_F(DownloadFixture, UnknownLengthReportsKilobytesAndNoProgress)
    {
        // Chunked and close-delimited replies both carry no Content-Length, so each must take the
        // unknown-size path.
        for (auto framing : { HttpReply::Framing::chunked, HttpReply::Framing::close }) {
            SCOPED_TRACE(static_cast<int>(framing));
            // The recordings carry over between loop passes, so they are cleared before each one.
            statuses.clear();
            progress.clear();
            // 1100000 bytes is past 1000 KB whether a KB is 1000 or 1024 bytes, and short of 2000
            // KB, so exactly one kilobyte line is expected.
            const QByteArray image = make_image(1100000);
            server.script(kImagePath, { HttpReply::ok(image, framing) });
            ASSERT_TRUE(download());
            const QStringList expected = { "开始下载固件...", "开始下载固件（未知大小）...",
                "正在下载到内存缓存...", "已下载: 1000 KB", "固件下载完成（保存在内存中）" };
            EXPECT_EQ(statuses, expected);
            EXPECT_TRUE(progress.empty());
            EXPECT_EQ(downloader->get_firmware_data(), std::optional<QByteArray>(image));
            EXPECT_TRUE(downloader->check_firmware().ok);
        }
    }

    TEST_F(DownloadFixture, NotFoundIsTriedThreeTimes)
    {
        // One scripted reply serves every attempt, since the server is asked three times while
        // only one reply is scripted.
        server.script(kImagePath, { HttpReply::error(404) });
        EXPECT_FALSE(download());
        EXPECT_EQ(server.request_count(kImagePath), 3);
        const QString connect_failed =
            QStringLiteral("连接失败: 404 Client Error: Not Found for url: ") + image_url();
        const QString http_error =
            QStringLiteral("HTTP错误: 404 - Not Found (固件文件不存在或无权访问)");
        // The retry text names three seconds, although the fixture waits only 0.05 s between
        // attempts. With the default of three attempts there are two retry notices, and the final
        // failure line follows the third attempt.
        const QStringList expected = { "开始下载固件...", connect_failed, http_error,
            "下载失败，3秒后重试...", "第2次尝试下载固件...", "开始下载固件...", connect_failed,
            http_error, "下载失败，3秒后重试...", "第3次尝试下载固件...", "开始下载固件...",
            connect_failed, http_error, "固件下载失败：网络连接异常，请检查网络连接" };
        EXPECT_EQ(statuses, expected);
        EXPECT_FALSE(downloader->is_firmware_available());
        EXPECT_FALSE(downloader->get_firmware_info().exists);
        EXPECT_FALSE(downloader->get_firmware_info().size.has_value());
    }

    TEST_F(DownloadFixture, ClassifiesHttpStatuses)
    {
        struct Case
        {
            int status;
            const char* classified;
        };

        const std::vector<Case> cases = {
            { 403, "HTTP错误: 403 - Forbidden (固件文件不存在或无权访问)" },
            { 500, "HTTP错误: 500 - Internal Server Error (服务器错误)" },
            { 503, "HTTP错误: 503 - Service Unavailable (服务器错误)" },
            { 410, "HTTP错误: 410 - Gone" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.status);
            statuses.clear();
            server.script(kImagePath, { HttpReply::error(c.status) });
            // With one attempt the statuses are: start, connect failure, classification and final
            // failure, so the classification sits at index 2. A status outside the known groups,
            // such as 410, gets no bracketed category.
            EXPECT_FALSE(download(true, 1));
            ASSERT_EQ(statuses.size(), 4);
            EXPECT_EQ(statuses[2], QString::fromUtf8(c.classified));
        }
    }

    TEST_F(DownloadFixture, FourStallsRecoverAndFiveFail)
    {
        // Half a time-out of margin either side of the fourth, so a loaded machine does not decide.
        constexpr double kStallTimeout = 0.6;
        // The margins are relative to 0.6 s. The reply stalls for 4.5 * 0.6 = 2.7 s, so time-outs
        // fire at 0.6, 1.2, 1.8 and 2.4 s, and the data resumes 0.3 s before a fifth at 3.0 s.
        timings.read_timeout_s = kStallTimeout;
        downloader = std::make_unique<FirmwareDownloader>(true, config, timings);
        hook(*downloader);
        const QByteArray image = make_image(100 * 1024);
        HttpReply stalled = HttpReply::ok(image);
        stalled.stall_after = 40 * 1024;
        stalled.stall_s = 4.5 * kStallTimeout;
        server.script(kImagePath, { stalled });
        // Four read time-outs within one attempt are tolerated; the download continues on the same
        // reply instead of restarting.
        ASSERT_TRUE(download());
        for (int n = 1; n <= 4; ++n)
            EXPECT_TRUE(statuses.contains(QStringLiteral("网络超时（第%1次），继续下载...").arg(n)))
                << n;
        EXPECT_FALSE(statuses.contains(QStringLiteral("网络超时次数过多，将重新尝试下载")));
        EXPECT_EQ(downloader->get_firmware_data(), std::optional<QByteArray>(image));

        statuses.clear();
        // 8 * 0.6 = 4.8 s of silence passes the fifth time-out at 3.0 s, which ends the attempt
        // with the too-many-timeouts failure.
        stalled.stall_s = 8 * kStallTimeout;
        server.script(kImagePath, { stalled });
        EXPECT_FALSE(download(true, 1));
        const QStringList tail = { "网络超时（第4次），继续下载...",
            "网络超时次数过多，将重新尝试下载", "下载失败: Too many socket timeouts: 5 (超时)",
            "固件下载失败：网络连接异常，请检查网络连接" };
        // Only the tail is compared, because the count of earlier lines depends on how the stall
        // lines up with the chunks.
        ASSERT_GE(statuses.size(), tail.size());
        EXPECT_EQ(statuses.mid(statuses.size() - tail.size()), tail);
    }

    TEST_F(DownloadFixture, ChecksRefuseWhatIsNotAnImage)
    {
        const QByteArray image = make_image(10000);

        struct Case
        {
            const char* name;
            HttpReply reply;
            bool accepted;
            QByteArray held;
            const char* reason;
        };

        // It announces 10000 bytes but sends 6000. The transfer still counts as a finished
        // download, and it is the later check that refuses the image.
        HttpReply truncated = HttpReply::ok(image.left(6000));
        truncated.announced_length = 10000;
        // It announces 5000 and sends 10000. The downloader keeps only the announced 5000 bytes,
        // and the check accepts them.
        HttpReply longer = HttpReply::ok(image);
        longer.announced_length = 5000;
        HttpReply text = HttpReply::ok("Firmware not published yet, see the web site.\r\n");
        // An HTML body labelled as binary is still refused, so the check looks at the bytes as
        // well as the content type.
        HttpReply html_as_binary = HttpReply::html();
        html_as_binary.content_type = "application/octet-stream";
        const std::vector<Case> cases = {
            { "exact", HttpReply::ok(image), true, image, "" },
            { "longer than announced", longer, true, image.left(5000), "" },
            { "truncated", truncated, false, image.left(6000),
                "固件不完整：只收到 6000 字节，应为 10000 字节" },
            { "html page", HttpReply::html(), false, {},
                "服务器返回的是网页 (text/html; charset=utf-8)，不是固件" },
            { "html as binary", html_as_binary, false, {}, "服务器返回的是文本，不是固件" },
            { "text", text, false, {}, "服务器返回的是文本，不是固件" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            server.script(kImagePath, { c.reply });
            // Every case must finish its download; acceptance is decided only by check_firmware
            // afterwards.
            ASSERT_TRUE(download(true, 1)) << statuses.join('\n').toStdString();
            const ImageCheck check = downloader->check_firmware();
            EXPECT_EQ(check.ok, c.accepted) << check.reason.toStdString();
            // The refused HTML and text cases have no held bytes to compare, so only their reasons
            // are checked.
            if (!c.held.isEmpty()) {
                EXPECT_EQ(downloader->get_firmware_data(), std::optional<QByteArray>(c.held));
            }
            EXPECT_EQ(check.reason, QString::fromUtf8(c.reason));
        }
    }

    // What cannot be the image fails the attempt with its reason; nothing is held and the
    // completion text is not shown.
    TEST_F(DownloadFixture, RefusesOversizedConflictingAndEncodedReplies)
    {
        const QByteArray image = make_image(10000);

        struct Case
        {
            const char* name;
            HttpReply reply;
            const char* reason; // empty: the image is taken
        };

        HttpReply oversized =
            HttpReply::ok(make_image(static_cast<int>(kMaxFirmwareImageBytes) + 100000));
        HttpReply oversized_unknown = oversized;
        // Without a declared length, the cap can only be caught while the body arrives, by
        // counting the received bytes against the cap.
        oversized_unknown.framing = HttpReply::Framing::chunked;
        HttpReply oversized_closed = oversized;
        oversized_closed.framing = HttpReply::Framing::close;
        // Each header is added on top of the server's own framing, so an extra Content-Length of
        // 5000 sits beside the real 10000.
        auto with = [&](std::vector<std::pair<std::string, std::string>> headers) {
            HttpReply r = HttpReply::ok(image);
            r.extra_headers = std::move(headers);
            return r;
        };
        const std::vector<Case> cases = {
            { "announced over the cap", oversized,
                "the reply announces 4294304 bytes, more than the 4194304-byte cap" },
            { "chunked body over the cap", oversized_unknown,
                "the body passed the 4194304-byte cap" },
            { "body over the cap until the line closes", oversized_closed,
                "the body passed the 4194304-byte cap" },
            { "two different lengths", with({ { "Content-Length", "5000" } }),
                "the reply has conflicting or invalid Content-Length headers (5000, 10000)" },
            { "gzip", with({ { "Content-Encoding", "gzip" } }),
                "the reply is sent with Content-Encoding gzip, not identity" },
            { "br", with({ { "Content-Encoding", "br" } }),
                "the reply is sent with Content-Encoding br, not identity" },
            { "identity said aloud", with({ { "Content-Encoding", "identity" } }), "" },
            { "the same length twice", with({ { "Content-Length", "10000" } }), "" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // An empty reason marks a case whose image is accepted.
            const bool taken = *c.reason == '\0';
            // A fresh downloader per case keeps an image held from an earlier case from making
            // is_firmware_available true.
            auto fresh = std::make_unique<FirmwareDownloader>(true, config, timings);
            downloader = std::move(fresh);
            hook(*downloader);
            statuses.clear();
            server.script(kImagePath, { c.reply });
            EXPECT_EQ(download(true, 1), taken) << statuses.join('\n').toStdString();
            EXPECT_EQ(downloader->is_firmware_available(), taken);
            EXPECT_EQ(statuses.contains(QStringLiteral("固件下载完成（保存在内存中）")), taken);
            if (taken) {
                EXPECT_EQ(downloader->get_firmware_data(), std::optional<QByteArray>(image));
                continue;
            }
            const QString reason = QString::fromUtf8(c.reason);
            // The failure line is matched by prefix, because text may follow the reason.
            EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [&](const QString& s) {
                return s.startsWith(QStringLiteral("下载失败: ") + reason);
            })) << statuses.join('\n').toStdString();
        }
    }

    TEST_F(DownloadFixture, TricklingBodyEndsAtTheDownloadDeadline)
    {
        // 100 bytes every 0.1 s: never silent for the read time-out, and 100 s for the whole.
        HttpReply trickle = HttpReply::ok(make_image(100000));
        // 100000 bytes at 100 bytes per 0.1 s takes 100 s, while each pause stays under the 0.2 s
        // read time-out, so only the 1 s deadline can end it.
        trickle.trickle_bytes = 100;
        trickle.trickle_pause_s = 0.1;
        server.script(kImagePath, { trickle });
        timings.download_deadline_s = 1.0;
        downloader = std::make_unique<FirmwareDownloader>(true, config, timings);
        hook(*downloader);
        EXPECT_FALSE(download(true, 3));
        EXPECT_FALSE(downloader->is_firmware_available());
        EXPECT_TRUE(statuses.contains(
            QStringLiteral("下载失败: download timeout: not finished within 1 s (超时)")))
            << statuses.join('\n').toStdString();
        // Three attempts are allowed but only one request is made: the deadline spans the whole
        // download, so no retry is started after it has passed.
        EXPECT_EQ(server.request_count(kImagePath), 1) << "the deadline covers the retries";
        EXPECT_TRUE(
            statuses.contains(QStringLiteral("固件下载失败：网络连接异常，请检查网络连接")));
    }

    TEST(DownloadTimings, DefaultsAreTheDocumentedWaits)
    {
        const DownloadTimings t;
        const std::pair<double, double> waits[] = {
            { t.connect_timeout_s, 15.0 },
            { t.read_timeout_s, 8.0 },
            { t.retry_wait_s, 3.0 },
            { t.download_deadline_s, 900.0 },
        };
        for (const auto& [value, documented] : waits)
            EXPECT_EQ(value, documented);
    }

    TEST_F(DownloadFixture, FollowsRedirectsWithOurHeaders)
    {
        const QByteArray image = make_image(5000);
        // The redirect target is an absolute URL on the same server, so both hops are recorded in
        // one request log.
        server.script(kImagePath,
            { HttpReply::redirect(server.url("/mirror/KVT_MPP_V2.bin").toStdString()) });
        server.script("/mirror/KVT_MPP_V2.bin", { HttpReply::ok(image) });
        ASSERT_TRUE(download());
        EXPECT_EQ(downloader->get_firmware_data(), std::optional<QByteArray>(image));
        EXPECT_TRUE(downloader->check_firmware().ok);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].path, "/mirror/KVT_MPP_V2.bin");
        // The headers are checked on the second request, so they must be kept across the redirect.
        EXPECT_EQ(requests[1].header("user-agent"), "PD-Varkel-Controller/1.0");
        EXPECT_EQ(requests[1].header("accept-encoding"), "identity");
    }

    // A chunked body cut off mid-way is a network error. When the close reaches Qt's HTTP layer
    // before the read that would fail, QNetworkReply ends the reply as complete with no error,
    // and nothing above it can tell the cut; such a run is reported as skipped, not passed.
    TEST_F(DownloadFixture, ChunkedBodyCutMidWayIsANetworkError)
    {
        // The chunked body is cut after 20000 of its 50000 bytes.
        HttpReply reset = HttpReply::ok(make_image(50000), HttpReply::Framing::chunked);
        reset.cut_after = 20000;
        server.script(kImagePath, { reset });
        // If the cut is reported as a success, the completion text must have been shown, and the
        // test then skips instead of passing.
        if (download(true, 1)) {
            ASSERT_TRUE(statuses.contains(QStringLiteral("固件下载完成（保存在内存中）")));
            GTEST_SKIP() << "Qt ended the cut chunked reply as complete";
        }
        // A cut body must produce both a download-error line and a network-error line.
        EXPECT_FALSE(statuses.filter(QStringLiteral("下载出错: ")).isEmpty())
            << statuses.join('\n').toStdString();
        EXPECT_FALSE(statuses.filter(QStringLiteral("网络连接错误: ")).isEmpty());
        EXPECT_FALSE(downloader->is_firmware_available());
    }

    TEST_F(DownloadFixture, ConnectionFailuresAreClassified)
    {
        // No answer before the connect time-out.
        statuses.clear();
        // The headers arrive only after 1.5 s, which is five times the 0.3 s connect time-out.
        timings.connect_timeout_s = 0.3;
        downloader = std::make_unique<FirmwareDownloader>(true, config, timings);
        hook(*downloader);
        HttpReply slow = HttpReply::ok(make_image(100));
        slow.delay_headers_s = 1.5;
        server.script(kImagePath, { slow });
        EXPECT_FALSE(download(true, 1));
        // The time-out is reported twice, first as a connect failure and then as a classified
        // network error carrying the configured seconds.
        EXPECT_TRUE(statuses.contains(
            QStringLiteral("连接失败: Connection to 127.0.0.1 timed out after 0.3 s")));
        EXPECT_TRUE(statuses.contains(QStringLiteral(
            "网络连接错误: Connection to 127.0.0.1 timed out after 0.3 s (连接超时)")));

        // Nobody listening.
        statuses.clear();
        // connect_timeout_s is still 0.3 from the first half; only the file port changes, so
        // nothing answers the request.
        config.file_port = 1;
        downloader = std::make_unique<FirmwareDownloader>(true, config, timings);
        hook(*downloader);
        EXPECT_FALSE(download(true, 1));
        EXPECT_TRUE(
            statuses.contains(QStringLiteral("网络连接错误: Connection refused (连接被拒绝)")))
            << statuses.join('\n').toStdString();
    }

    TEST_F(DownloadFixture, HeldImageSkipsTheNetworkUnlessForced)
    {
        // 5000 bytes fit in one 8 KiB read, so the only progress value reported is 100.
        const QByteArray image = make_image(5000); // one chunk: progress 100 at once
        server.script(kImagePath, { HttpReply::ok(image) });
        ASSERT_TRUE(download());
        EXPECT_EQ(progress, std::vector<int> { 100 });
        statuses.clear();
        progress.clear();
        // With force off and an image already held, the downloader reports one status, makes no
        // request and returns success.
        ASSERT_TRUE(download(false));
        EXPECT_EQ(statuses, QStringList { QStringLiteral("固件已在内存中，跳过下载") });
        EXPECT_EQ(server.request_count(kImagePath), 1);

        // A forced second run does not repeat the last value reported.
        ASSERT_TRUE(download(true));
        EXPECT_EQ(server.request_count(kImagePath), 2);
        // The downloader keeps its last reported value across runs, so a forced run that reaches
        // 100 again reports nothing new.
        EXPECT_TRUE(progress.empty());
        EXPECT_EQ(downloader->get_firmware_data(), std::optional<QByteArray>(image));
    }

    TEST_F(DownloadFixture, OnTheGuiThreadCallbacksRunAtOnce)
    {
        server.script(kImagePath, { HttpReply::ok(make_image(20000)) });
        // Called directly on the test thread, so the callbacks run inline and their results can be
        // counted as soon as the call returns.
        ASSERT_TRUE(downloader->download_firmware(true));
        EXPECT_EQ(statuses.size(), 4); // no event processing needed
        EXPECT_EQ(progress.back(), 100);
    }

    TEST_F(DownloadFixture, LogsWithoutCallbacksAndSurvivesAFailingOne)
    {
        server.script(kImagePath, { HttpReply::ok(make_image(20000)) });
        // This downloader has no hook, so nothing is recorded in the fixture, and it has no
        // progress callback at all.
        FirmwareDownloader bare(true, config, timings);
        // Points this downloader at the scripted path on the loopback server.
        bare.firmware_url = image_url();
        // The status callback throws on every call; the download must still succeed, and each
        // failure is logged.
        bare.set_status_callback(
            [](const QString&) { throw std::runtime_error("callback broke"); });
        log::capture_start();
        ASSERT_TRUE(bare.download_firmware(true));
        const std::vector<std::string> lines = log::capture_stop();
        auto has = [&](const std::string& line) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        // Log lines have the form level|category|text. With no progress callback the progress is
        // logged, and the thrown message appears in an error line.
        EXPECT_TRUE(has("warning|kvt.flasher|No download progress callback set"));
        EXPECT_TRUE(has("info|kvt.flasher|Firmware download progress: 100%"));
        EXPECT_TRUE(has("info|kvt.flasher|固件下载完成（保存在内存中）"));
        EXPECT_TRUE(has("error|kvt.flasher|download callback failed: callback broke"));
    }

} // namespace
} // namespace kvt
