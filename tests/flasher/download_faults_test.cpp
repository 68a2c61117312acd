// Faulty replies of the update server against the firmware download: each is refused within its
// time limits, with its reason, nothing is held and the completion text never shows.
#include "download_fixture.h"
#include "raw_reply_server.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

    using test::DownloadFixture;
    using test::HttpReply;
    using test::make_image;
    using test::RawReplyServer;

    /// How the failure is reported around its reason.
    enum class Kind {
        refused, ///< "下载出错: " then "下载失败: "
        cut, ///< "下载出错: " then "网络连接错误: "
        connection, ///< no headers taken: "连接失败: " then "网络连接错误: "
    };

    struct FaultCase
    {
        const char* name;
        HttpReply reply;
        const char* reason; ///< the failure's text
        Kind kind;
        /// When set, the image's address answers with these bytes instead of an HTTP reply (or,
        /// with kRawMark in the reply's redirect, the address redirected to does).
        QByteArray raw = {};
        double raw_hold_s = 0.0; ///< the raw server then stays silent this long
        double connect_timeout_s = 10.0;
    };

    /// In a redirect's target: the loopback server's port, the raw server's port.
    constexpr const char* kPortMark = "{port}";
    constexpr const char* kRawMark = "{raw}";

    void replace_mark(std::string& text, const std::string& mark, int port)
    {
        const auto at = text.find(mark);
        if (at != std::string::npos)
            text.replace(at, mark.size(), std::to_string(port));
    }

    HttpReply with(HttpReply r, const std::function<void(HttpReply&)>& change)
    {
        change(r);
        return r;
    }

    HttpReply image_reply()
    {
        return HttpReply::ok(make_image(10000));
    }

    HttpReply header_flood(int lines, bool one_name = false)
    {
        return with(image_reply(), [lines, one_name](HttpReply& r) {
            for (int i = 0; i < lines; ++i)
                r.extra_headers.push_back(
                    { one_name ? "X-Fill" : "X-Fill-" + std::to_string(i), "x" });
        });
    }

    class DownloadFaults : public DownloadFixture, public ::testing::WithParamInterface<FaultCase>
    {
    };

    TEST_P(DownloadFaults, AreRefusedWithTheirReason)
    {
        const FaultCase& c = GetParam();
        // Room for the server to send 100,000 header lines on a loaded machine; every limit of
        // the attempt is far below the wait.
        timings.connect_timeout_s = c.connect_timeout_s;
        timings.download_deadline_s = 15.0;
        HttpReply reply = c.reply;
        std::unique_ptr<RawReplyServer> raw;
        if (!c.raw.isEmpty() || c.raw_hold_s > 0) {
            raw = std::make_unique<RawReplyServer>(c.raw, c.raw_hold_s);
            if (reply.location.find(kRawMark) != std::string::npos)
                replace_mark(reply.location, kRawMark, raw->port());
            else
                config.file_port = raw->port();
        }
        replace_mark(reply.location, kPortMark, server.port());
        renew();
        server.script(kImagePath, { reply });
        EXPECT_FALSE(download(true, 1, 30.0)) << joined();
        EXPECT_FALSE(downloader->is_firmware_available());
        EXPECT_FALSE(statuses.contains(QStringLiteral("固件下载完成（保存在内存中）"))) << joined();
        const QString reason = QString::fromUtf8(c.reason);
        const QString status = c.kind == Kind::connection ? QStringLiteral("连接失败: ")
                                                          : QStringLiteral("下载出错: ");
        EXPECT_FALSE(statuses.filter(status + reason).isEmpty()) << joined();
        const QString classified = c.kind == Kind::refused ? QStringLiteral("下载失败: ")
                                                           : QStringLiteral("网络连接错误: ");
        EXPECT_FALSE(statuses.filter(classified + reason).isEmpty()) << joined();
        EXPECT_TRUE(progress.empty() || progress.back() < 100);
    }

    INSTANTIATE_TEST_SUITE_P(DownloadFaults, DownloadFaults,
        ::testing::Values(
            // Headers past their caps are refused as they come, not after they are all in.
            FaultCase { "HeaderFlood", header_flood(100000),
                "the reply sends more than 100 header lines", Kind::refused },
            FaultCase { "HeaderFloodOfOneName", header_flood(100000, true),
                "the reply sends more than 100 header lines", Kind::refused },
            // Lines that look like a status line but come amid the headers open no new reply.
            FaultCase { "HeaderFloodOfStatusLines",
                with(HttpReply::ok(make_image(10000), HttpReply::Framing::chunked),
                    [](HttpReply& r) {
                        // Under curl's own cap on the whole head, far over ours.
                        for (int i = 0; i < 2000; ++i)
                            r.extra_headers.push_back(
                                { "HTTP/1.1 200 Fill-" + std::to_string(i), "x" });
                    }),
                "the reply sends more than 100 header lines", Kind::refused },
            FaultCase { "HeaderLinesOverTheCap", header_flood(100),
                "the reply sends more than 100 header lines", Kind::refused },
            FaultCase { "OneHugeHeaderLine",
                with(image_reply(),
                    [](HttpReply& r) {
                        r.extra_headers.push_back({ "X-Long", std::string(2 * 1024 * 1024, 'a') });
                    }),
                "the reply's headers pass the 65536-byte cap", Kind::refused },
            FaultCase { "HeaderBytesOverTheCap",
                with(image_reply(),
                    [](HttpReply& r) {
                        for (int i = 0; i < 3; ++i)
                            r.extra_headers.push_back(
                                { "X-Long-" + std::to_string(i), std::string(30000, 'a') });
                    }),
                "the reply's headers pass the 65536-byte cap", Kind::refused },
            // A body whose end is not proven is not taken.
            FaultCase { "ShorterThanItsLength",
                with(HttpReply::ok(make_image(6000)),
                    [](HttpReply& r) { r.announced_length = 10000; }),
                "the connection closed after 6000 of 10000 bytes", Kind::cut },
            FaultCase { "CutBeforeItsLength",
                with(image_reply(), [](HttpReply& r) { r.cut_after = 3000; }),
                "the connection closed after 3000 of 10000 bytes", Kind::cut },
            FaultCase { "ChunkedCut",
                with(HttpReply::ok(make_image(50000), HttpReply::Framing::chunked),
                    [](HttpReply& r) { r.cut_after = 20000; }),
                "the connection closed before the last chunk", Kind::cut },
            FaultCase { "NeitherLengthNorChunks",
                HttpReply::ok(make_image(10000), HttpReply::Framing::close),
                "the reply gives no Content-Length and is not chunked", Kind::refused },
            // Redirects: a bounded number, and never to a less safe address.
            FaultCase { "RedirectLoop",
                HttpReply::redirect(UpdateServerConfig::kSystemFirmwarePath),
                "more than 10 redirects", Kind::connection },
            FaultCase { "RedirectToAnotherScheme",
                HttpReply::redirect("ftp://127.0.0.1/KVT_MPP_V2.bin"),
                "a redirect to a less safe address was refused", Kind::connection },
            // A reply that is not a well-formed HTTP answer says what it is, not a redirect.
            FaultCase { "BadStatusLine", {}, "the server's status line is not valid HTTP",
                Kind::connection, "HTTP/1.1 abc OK\r\nContent-Length: 3\r\n\r\nabc" },
            FaultCase { "NotHttp", {},
                "the server does not answer in HTTP (its reply begins with \"SSH-2.0-OpenSSH_9.2",
                Kind::connection, "SSH-2.0-OpenSSH_9.2\r\nProtocol mismatch.\n" },
            // A plain server asked for TLS: it answers in plain HTTP, or waits for a request
            // line that never comes; neither is a connect time-out.
            FaultCase { "RedirectToHttpsOnAPlainServer",
                HttpReply::redirect(std::string("https://127.0.0.1:") + kPortMark
                    + UpdateServerConfig::kSystemFirmwarePath),
                "the TLS handshake with 127.0.0.1:", Kind::connection },
            FaultCase { "RedirectToHttpsOnASilentPlainServer",
                HttpReply::redirect(std::string("https://127.0.0.1:") + kRawMark
                    + UpdateServerConfig::kSystemFirmwarePath),
                "the TLS handshake with 127.0.0.1:", Kind::connection, {}, 5.0, 0.5 },
            // No image at all is no download.
            FaultCase {
                "EmptyBody", HttpReply::ok(QByteArray()), "the body is empty", Kind::refused },
            // Pages and text are no image, whatever they are labelled.
            FaultCase { "HtmlPage", HttpReply::html(),
                "the reply is a page (text/html; charset=utf-8), not a file", Kind::refused },
            FaultCase { "MarkupLabelledBinary",
                with(HttpReply::html(),
                    [](HttpReply& r) {
                        r.content_type = "application/octet-stream";
                        r.body.append(make_image(2000)); // binary after the markup
                    }),
                "the body is text or markup, not a file", Kind::refused },
            FaultCase { "TextLabelledBinary",
                HttpReply::ok("Firmware not published yet, see the web site.\r\n"),
                "the body is text or markup, not a file", Kind::refused }),
        [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvt
