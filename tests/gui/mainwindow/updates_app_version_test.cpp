// The program's own version: the comparison rule as a table, the silent start-up check and the
// updates dialog's check, both against the loopback server.
#include "advanced_firmware_dialog.h"
#include "log_capture.h"
#include "version_compare.h"
#include "window_updates_fixture.h"

#include <QJsonValue>
#include <QPushButton>
#include <QTcpServer>

using kvt::test::CapturedLog;
using kvt::test::HttpReply;
using kvt::test::ScriptedPrompts;
using kvt::test::WindowUpdatesFixture;

namespace {

// One row of the rule: `newer` is true when `latest` counts as newer than `current`.
struct AppVersionCase
{
    const char* current;
    const char* latest;
    bool newer;
};

// As the rows show, dotted parts compare as numbers, with missing parts counting as zero. For
// example, "1.0.9" against "1.0.10" compares 9 with 10 and so is newer, although "1.0.10" sorts
// first as text. A part that is not a number, such as a letter or an empty part, switches the
// comparison to text order, where "v" sorts after every digit.
TEST(AppVersionRule, ComparesAsTheTableSays)
{
    const AppVersionCase cases[] = {
        { "1.0.0", "1.0.0", false }, { "1.0.0", "1.0", false }, // padded with zeros
        { "1.0", "1.0.0", false }, { "1.0.0", "1.0.1", true }, { "1.0.0", "1.1", true },
        { "1.0.0", "0.9.9", false }, { "1.0.9", "1.0.10", true }, // numbers, not text
        { "1.0.10", "1.0.9", false }, { "1.0.0", "2", true },
        { "1.0.0", "v1.0.1", true }, // a letter: text order, v after every digit
        { "1.0.0", "v0.0.1", true }, { "1.0.0", "1.0.0-beta", true },
        { "1.0.0", "", false }, // empty: text order
        { "", "1.0.0", true }, { "", "", false },
        { "1.0.0", "1..0", false }, // an empty part is no number: "1..0" < "1.0.0"
    };
    for (const AppVersionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " vs " << c.latest);
        const QString cur = QString::fromLatin1(c.current);
        const QString lat = QString::fromLatin1(c.latest);
        // The shared rule and both callers' entry points must agree on every row.
        EXPECT_EQ(kvt::compare_versions(cur, lat), c.newer);
        // The two callers' names give one rule.
        EXPECT_EQ(RNLMainwindow::compare_versions_startup(cur, lat), c.newer);
        EXPECT_EQ(RNLUpdates::compare_versions(cur, lat), c.newer);
    }
}

// A server version that is a JSON number or boolean raises `VersionValueError` instead of being
// compared. `strip_leading_v` removes every leading lowercase v, but leaves an uppercase V in
// place.
TEST(AppVersionRule, ServerValueThatIsNotTextIsAnError)
{
    EXPECT_THROW(
        kvt::compare_versions(QStringLiteral("1.0.0"), QJsonValue(2)), kvt::VersionValueError);
    EXPECT_THROW(
        kvt::compare_versions(QStringLiteral("1.0.0"), QJsonValue(true)), kvt::VersionValueError);
    EXPECT_TRUE(kvt::compare_versions(QStringLiteral("1.0.0"), QJsonValue(QStringLiteral("1.1"))));
    EXPECT_EQ(kvt::strip_leading_v(QStringLiteral("vv1.0.0")), QStringLiteral("1.0.0"));
    EXPECT_EQ(kvt::strip_leading_v(QStringLiteral("V1.0")), QStringLiteral("V1.0"));
}

// Checks the default delays and time-outs of the version check and the firmware dialog, all in
// milliseconds.
TEST(AppVersionTimingsDefaults, AreTheDocumentedValues)
{
    const kvt::AppVersionTimings t;
    const AdvancedFirmwareTimings a;
    const std::pair<int, int> cases[] = {
        { t.startup_delay_ms, 10000 },
        { t.probe_timeout_ms, 5000 },
        { t.version_timeout_ms, 10000 },
        { a.connection_poll_ms, 1000 },
        { a.reconnect_delay_ms, 2000 },
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(value, expected);
}

/// A loopback port nothing listens on.
int closed_port()
{
    // Listening on localhost without a port lets the system choose a free one. Closing the server
    // at once leaves that port with no listener, so connecting to it is refused.
    QTcpServer s;
    EXPECT_TRUE(s.listen(QHostAddress::LocalHost));
    const int port = s.serverPort();
    s.close();
    return port;
}

// Points the update server's file port and both public probe addresses at the loopback HTTP
// server. Both time-outs are cut to 400 ms, so the stalls of 3 s in the cases end as time-outs
// well inside the 8 s wait.
class AppVersionFixture : public WindowUpdatesFixture
{
protected:
    void SetUp() override
    {
        WindowUpdatesFixture::SetUp();
        server.file_port = http.port();
        server.public_probe_urls = QStringList { http.url("/probe1"), http.url("/probe2") };
        timings.probe_timeout_ms = 400;
        timings.version_timeout_ms = 400;
    }

    // Replies are served to `/version` in the order given. Any reply labelled
    // `application/octet-stream` is relabelled as JSON, so only the body decides the outcome.
    void serve_app_version(std::vector<HttpReply> replies)
    {
        for (HttpReply& r : replies)
            if (r.content_type == "application/octet-stream")
                r.content_type = "application/json";
        http.script("/version", std::move(replies));
    }

    // `delay_s` holds back the reply's headers. This is what lets a reply outlast the 400 ms
    // time-outs.
    static HttpReply json(const char* body, double delay_s = 0.0)
    {
        HttpReply r = HttpReply::ok(QByteArray(body));
        r.content_type = "application/json";
        r.delay_headers_s = delay_s;
        return r;
    }

    /// The window, its updates dialog connected to its button, and the start-up check run.
    void run_startup_check()
    {
        // The server and the timings are set before the dialog is made and before the check
        // starts, so the check uses the loopback addresses.
        make_window(false);
        window->set_update_server(server);
        window->set_app_version_timings(timings);
        make_dialog();
        original_text = ui().btnUpdatings->text();
        window->check_version_on_startup();
        // `startup_check()` is non-null while a check runs. The wait of up to 8 s ends when the
        // check finishes and clears it.
        ASSERT_TRUE(window->startup_check());
        ASSERT_TRUE(wait_for([&] { return window->startup_check() == nullptr; }, 8000));
    }

    // Request paths in arrival order, used to check the probe sequence.
    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const auto& r : http.requests())
            out.push_back(r.path);
        return out;
    }

    kvt::AppVersionTimings timings;
    QString original_text;
};

// Builds the same reply as the fixture's `json`, as a free function so the static case tables
// outside the fixture can use it.
HttpReply json_body(const char* body, double delay_s = 0.0)
{
    HttpReply r = HttpReply::ok(QByteArray(body));
    r.content_type = "application/json";
    r.delay_headers_s = delay_s;
    return r;
}

// One silent outcome of the start-up check. It expects exactly one log line at `log_level`
// containing `log_text`.
struct SilentCase
{
    const char* name;
    std::vector<HttpReply> version_replies; // probe of /version first, then the fetch
    bool public_site_answers;
    bool dead_server; // nothing listens on the version port
    const char* log_level;
    const char* log_text;
};

class StartupCheckSilent : public AppVersionFixture,
                           public ::testing::WithParamInterface<SilentCase>
{
};

TEST_P(StartupCheckSilent, LogsOnlyAndLeavesTheButton)
{
    const SilentCase& c = GetParam();
    serve_app_version(c.version_replies);
    // The first public site answers or fails with 503, as the case says. The second always fails.
    http.script("/probe1", { c.public_site_answers ? HttpReply::ok("ok") : HttpReply::error(503) });
    http.script("/probe2", { HttpReply::error(503) });
    // With nothing listening on the version port, even the probe of the version address fails when
    // connecting.
    if (c.dead_server)
        server.version_port = closed_port();
    CapturedLog log;
    run_startup_check();

    // Exactly one matching log line, no "new version" line, no prompt, and the button's text and
    // orange style untouched.
    EXPECT_EQ(log.count_containing(c.log_level, c.log_text), 1);
    EXPECT_EQ(log.count_containing("info", "New version available"), 0);
    EXPECT_TRUE(prompts.shown().empty());
    EXPECT_EQ(ui().btnUpdatings->text(), original_text);
    EXPECT_EQ(ui().btnUpdatings->styleSheet().contains("#FF8C00"), false);
    // The button still opens the updates dialog.
    ui().btnUpdatings->click();
    EXPECT_TRUE(wait_for([&] { return dialog->isVisible(); }));
}

// The case name becomes the test's name. For example, in ProbeStall the version probe's headers
// come after 3 s, past the 400 ms probe time-out, and neither public site answers, so the check
// logs that there is no network.
INSTANTIATE_TEST_SUITE_P(AppVersion, StartupCheckSilent,
    ::testing::Values(SilentCase { "NoNetwork", {}, false, true, "info",
                          "No network connection available for version check" },
        SilentCase { "ProbeStall", { json_body("{}", 3.0) }, false, false, "info",
            "No network connection available for version check" },
        SilentCase { "BadJson", { HttpReply::ok("{\"version\": ") }, false, false, "warning",
            "Automatic version check failed: 版本信息不是有效的JSON" },
        SilentCase { "NotAnObject", { HttpReply::ok("[\"1.1\"]") }, false, false, "warning",
            "Automatic version check failed: 版本信息不是JSON对象" },
        SilentCase { "MissingVersion", { HttpReply::ok("{\"v\": \"2.0\"}") }, false, false,
            "warning", "Failed to parse version information from server" },
        SilentCase { "EmptyVersion", { HttpReply::ok("{\"version\": \"\"}") }, false, false,
            "warning", "Failed to parse version information from server" },
        SilentCase { "NumberVersion", { HttpReply::ok("{\"version\": 2}") }, false, false,
            "warning", "Automatic version check failed: 服务器版本号不是文本" },
        SilentCase { "ErrorStatus", { HttpReply::error(500) }, true, false, "warning",
            "Automatic version check failed: HTTP 500" },
        SilentCase { "UpToDate", { HttpReply::ok("{\"version\": \"1.0\"}") }, false, false, "info",
            "Current version is up to date: 1.0.0" }),
    [](const auto& info) { return std::string(info.param.name); });

// The first reply answers the probe at once. The second holds its headers for 3 s, past the 400 ms
// fetch time-out, so the check fails with a request error and leaves the button unchanged.
TEST_F(AppVersionFixture, StallOfTheFetchEndsAfterItsTimeOut)
{
    // The probe of the version address is answered, the fetch itself stalls.
    serve_app_version({ json("{}"), json("{\"version\": \"9.0\"}", 3.0) });
    CapturedLog log;
    run_startup_check();
    EXPECT_EQ(log.count_containing("warning", "Automatic version check failed: 请求"), 1);
    EXPECT_EQ(ui().btnUpdatings->text(), original_text);
}

TEST_F(AppVersionFixture, ProbesTheVersionAddressThenEachPublicSiteInOrder)
{
    // The 502 on the version probe sends the check to the public sites in order. `/probe1` fails
    // with 503 and `/probe2` answers, and the fetch then gets the second `/version` reply.
    serve_app_version({ HttpReply::error(502), json("{\"version\": \"1.0.0\"}") });
    http.script("/probe1", { HttpReply::error(503) });
    http.script("/probe2", { HttpReply::ok("ok") });
    CapturedLog log;
    run_startup_check();
    EXPECT_EQ(paths(), (std::vector<std::string> { "/version", "/probe1", "/probe2", "/version" }));
    EXPECT_EQ(log.count_containing(
                  "info", "Network connection confirmed via " + http.url("/probe2").toStdString()),
        1);
    EXPECT_EQ(log.count_containing("info", "Current version is up to date: 1.0.0"), 1);
}

TEST_F(AppVersionFixture, AnsweringVersionAddressEndsTheProbe)
{
    serve_app_version({ json("{\"version\": \"1.0.0\"}") });
    run_startup_check();
    // An answered probe of the version address skips both public sites, so only the probe and the
    // fetch reach the server.
    EXPECT_EQ(paths(), (std::vector<std::string> { "/version", "/version" }));
}

TEST_F(AppVersionFixture, TimerIsSingleShotTenSecondsAndRunning)
{
    make_window(false);
    EXPECT_TRUE(window->timer(RNLMainwindow::Timer::auto_version_check)->isSingleShot());
    // 10000 ms matches the default `startup_delay_ms` checked above.
    EXPECT_EQ(window->timer(RNLMainwindow::Timer::auto_version_check)->interval(), 10000);
    EXPECT_TRUE(window->timer(RNLMainwindow::Timer::auto_version_check)->isActive());
}

TEST_F(AppVersionFixture, NewerVersionRepointsTheButtonToTheHandOver)
{
    // Version 1.0.1 is newer than the current 1.0.0, so the button is repointed to the direct
    // update.
    serve_app_version({ json("{\"version\": \"1.0.1\"}") });
    CapturedLog log;
    run_startup_check();
    EXPECT_EQ(log.count_containing("info", "New version available: 1.0.1 (current: 1.0.0)"), 1);
    EXPECT_EQ(log.count_containing("info",
                  "Updated button text to '发现新版本' with orange background and white text, "
                  "and connected to direct update"),
        1);
    QPushButton* b = ui().btnUpdatings;
    EXPECT_EQ(b->text(), QStringLiteral("发现新版本"));
    for (const char* part : { "background-color: #FF8C00", "color: white", "font-weight: bold",
             "border: 2px solid #FF7F00", "border-radius: 4px", "padding: 4px 8px",
             "QPushButton:hover { background-color: #FF7F00; border: 2px solid #FF6500; }",
             "QPushButton:pressed { background-color: #FF6500; }" })
        EXPECT_TRUE(b->styleSheet().contains(QLatin1String(part))) << part;

    // The click now hands over (this platform: the failure box) and no longer opens the dialog.
    prompts.answer_standard(QMessageBox::Ok);
    // A repointed button no longer opens the dialog. The hand-over's failure box is parented to
    // the main window, and no updater download is requested.
    b->click();
    ASSERT_TRUE(wait_boxes(1));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(boxes()[0].title, QStringLiteral("更新失败"));
    EXPECT_EQ(boxes()[0].standard.parent, window.get());
    EXPECT_EQ(http.request_count(kvt::UpdateServerConfig::kUpdaterPath), 0);
    // A second click starts one more hand-over, still without the dialog.
    prompts.answer_standard(QMessageBox::Ok);
    b->click();
    ASSERT_TRUE(wait_boxes(2));
    EXPECT_FALSE(dialog->isVisible());
}

// ---- the updates dialog's check ------------------------------------------------------------

struct DialogCase
{
    // `label_2` and `label_3` are the dialog's version labels. A null entry means the label must
    // keep its text from before the check.
    const char* name;
    HttpReply reply;
    const char* title;
    const char* text;
    const char* informative;
    QMessageBox::Icon icon;
    const char* label_2; // nullptr: unchanged
    const char* label_3; // nullptr: unchanged
    bool text_is_prefix = false; // Qt's own error text follows
};

class DialogAppCheck : public AppVersionFixture, public ::testing::WithParamInterface<DialogCase>
{
};

// While the check runs, the button reads "检查中..." and is disabled. After the single box the button
// is reset, and exactly one `/version` request was made, because the dialog's check does not probe
// first.
TEST_P(DialogAppCheck, ShowsItsBoxAndResetsTheButton)
{
    const DialogCase& c = GetParam();
    serve_app_version({ c.reply });
    make_window(false);
    make_dialog();
    dialog->app_version_timings = timings;
    const QString label_2 = dialog->ui->label_2->text();
    const QString label_3 = dialog->ui->label_3->text();
    dialog->show();
    // No is answered, so the "newer" case ends at its box instead of starting a hand-over.
    prompts.answer_standard(QMessageBox::No);
    QTest::mouseClick(dialog->ui->pushButton, Qt::LeftButton);
    EXPECT_EQ(dialog->ui->pushButton->text(), QStringLiteral("检查中..."));
    EXPECT_FALSE(dialog->ui->pushButton->isEnabled());
    ASSERT_TRUE(wait_boxes(1));
    const ScriptedPrompts::Shown box = boxes()[0];
    EXPECT_EQ(box.title, QString::fromUtf8(c.title));
    if (c.text_is_prefix)
        EXPECT_TRUE(box.text.startsWith(QString::fromUtf8(c.text))) << box.text.toStdString();
    else
        EXPECT_EQ(box.text, QString::fromUtf8(c.text));
    EXPECT_EQ(box.standard.informative_text, QString::fromUtf8(c.informative));
    EXPECT_EQ(box.standard.icon, c.icon);
    EXPECT_EQ(box.standard.format, Qt::PlainText);
    EXPECT_EQ(box.standard.parent, dialog.get());
    EXPECT_EQ(dialog->ui->label_2->text(), c.label_2 ? QString::fromUtf8(c.label_2) : label_2);
    EXPECT_EQ(dialog->ui->label_3->text(), c.label_3 ? QString::fromUtf8(c.label_3) : label_3);
    // The box can come up before the check's flag is cleared, so the test waits for the flag
    // before checking the reset button.
    ASSERT_TRUE(wait_for([&] { return !dialog->checking_updates; }));
    EXPECT_EQ(dialog->ui->pushButton->text(), QStringLiteral("检查更新"));
    EXPECT_TRUE(dialog->ui->pushButton->isEnabled());
    EXPECT_EQ(http.request_count("/version"), 1); // no probe
    EXPECT_EQ(http.request_count(kvt::UpdateServerConfig::kUpdaterPath), 0);
}

// A JSON reply with no delay, for the dialog's case table.
HttpReply json_reply(const char* body)
{
    return json_body(body);
}

// In NotFound only the start of the text is fixed, because Qt's own error text follows "HTTP 404".
INSTANTIATE_TEST_SUITE_P(AppVersion, DialogAppCheck,
    ::testing::Values(DialogCase { "Newer", json_reply("{\"version\": \"1.1.0\"}"), "发现新版本",
                          "检测到新版本: v1.1.0", "当前版本: v1.0.0\n\n是否更新？",
                          QMessageBox::Information, nullptr, "v1.0.0 → v1.1.0" },
        DialogCase { "UpToDate", json_reply("{\"version\": \"1.0.0\"}"), "检查更新",
            "当前已是最新版本", "当前版本: v1.0.0", QMessageBox::Information,
            "上位机版本：已是最新版本", nullptr },
        DialogCase { "Missing", json_reply("{}"), "更新检查失败",
            "检查更新时发生错误：版本信息解析失败", "", QMessageBox::Critical,
            "上位机版本：检查更新失败", nullptr },
        DialogCase { "Empty", json_reply("{\"version\": \"\"}"), "更新检查失败",
            "检查更新时发生错误：版本信息解析失败", "", QMessageBox::Critical,
            "上位机版本：检查更新失败", nullptr },
        DialogCase { "Number", json_reply("{\"version\": 2}"), "更新检查失败",
            "检查更新时发生错误：服务器版本号不是文本", "", QMessageBox::Critical,
            "上位机版本：检查更新失败", nullptr },
        DialogCase { "NotFound", HttpReply::error(404), "更新检查失败",
            "检查更新时发生错误：HTTP 404", "", QMessageBox::Critical, "上位机版本：检查更新失败",
            nullptr, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppVersionFixture, DialogBoxesShowServerTextsPlain)
{
    // The version text contains markup, and it must appear literally. The box is set to plain
    // text, so `<b>` is not rendered.
    serve_app_version({ json("{\"version\": \"<b>9</b>\"}") });
    make_window(false);
    make_dialog();
    prompts.answer_standard(QMessageBox::No);
    dialog->handle_update_button();
    ASSERT_TRUE(wait_boxes(1));
    EXPECT_EQ(boxes()[0].text, QStringLiteral("检测到新版本: v<b>9</b>"));
    EXPECT_EQ(boxes()[0].standard.format, Qt::PlainText);
    // The new-version box offers Yes and No, defaults to Yes and stays on top. The dialog then
    // records that an update is available.
    EXPECT_EQ(boxes()[0].standard.default_button, QMessageBox::Yes);
    EXPECT_EQ(boxes()[0].standard.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(boxes()[0].standard.stay_on_top);
    EXPECT_TRUE(dialog->update_available);
}

TEST_F(AppVersionFixture, SecondClickDuringACheckIsIgnored)
{
    // Holding the headers for 0.4 s keeps the first check running while the next two clicks
    // arrive. Both clicks are ignored: one box and one request.
    serve_app_version({ json("{\"version\": \"1.0.0\"}", 0.4) });
    make_window(false);
    make_dialog();
    prompts.answer_standard(QMessageBox::Ok);
    dialog->handle_update_button();
    EXPECT_TRUE(dialog->checking_updates);
    dialog->handle_update_button();
    dialog->handle_update_button();
    ASSERT_TRUE(wait_boxes(1));
    ASSERT_TRUE(wait_for([&] { return !dialog->checking_updates; }));
    // Waits a further 300 ms, so a late second box or request from the ignored clicks would still
    // be counted.
    idle(300);
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_EQ(http.request_count("/version"), 1);
    // After the reset a click checks again.
    prompts.answer_standard(QMessageBox::Ok);
    dialog->handle_update_button();
    ASSERT_TRUE(wait_boxes(2));
    EXPECT_EQ(http.request_count("/version"), 2);
}

TEST_F(AppVersionFixture, YesInTheNewVersionBoxHandsOverFromTheDialog)
{
    serve_app_version({ json("{\"version\": \"1.2\"}") });
    make_window(false);
    make_dialog();
    // Yes answers the new-version box and starts the hand-over. Ok answers the failure box that
    // follows, which is parented to the dialog rather than the main window.
    prompts.answer_standard(QMessageBox::Yes);
    prompts.answer_standard(QMessageBox::Ok);
    dialog->handle_update_button();
    ASSERT_TRUE(wait_boxes(2));
    // This platform cannot run the updater: the failure box, over the dialog, and no download.
    EXPECT_EQ(boxes()[1].title, QStringLiteral("更新失败"));
    EXPECT_EQ(boxes()[1].standard.parent, dialog.get());
    EXPECT_EQ(http.request_count(kvt::UpdateServerConfig::kUpdaterPath), 0);
}

} // namespace
