// The start-up check of the program's own version (once, on auto_version_check_timer), the
// update button it re-points, and the updater hand-over started from the main window.
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "mainwindow_ui.h"
#include "rnl_mainwindow.h"
#include "version_compare.h"

#include <QPushButton>

#include <exception>

namespace {

using kvt::mainwindow_log;

// Passed to AppVersionCheck as its parse-failure message, then compared with o.error in the
// finished handler so that this case logs as the bare warning rather than as "Automatic version
// check failed".
const char kParseWarning[] = "Failed to parse version information from server";

} // namespace

bool RNLMainwindow::compare_versions_startup(const QString& current, const QString& latest)
{
    // Forwards unchanged to kvt::compare_versions, which does the whole comparison.
    return kvt::compare_versions(current, latest);
}

void RNLMainwindow::check_version_on_startup()
{
    try {
        // The pointer stays set after the check finishes, so every later call returns here too.
        if (startup_check_)
            return; // the check runs once
        startup_check_ = new kvt::AppVersionCheck(update_server_, app_version_timings_, ctx.VERSION,
            true, QString::fromLatin1(kParseWarning), this);
        connect(startup_check_, &kvt::AppVersionCheck::finished, this,
            [this](const kvt::AppVersionOutcome& o) {
                // deleteLater defers the deletion to the event loop, so the check object is not
                // destroyed while it is still emitting this finished signal.
                if (startup_check_)
                    startup_check_->deleteLater();
                switch (o.kind) {
                case kvt::AppVersionOutcome::Kind::newer:
                    mainwindow_log().info(
                        "New version available: {} (current: {})", o.latest, o.current);
                    update_button_text_for_new_version();
                    break;
                case kvt::AppVersionOutcome::Kind::up_to_date:
                    mainwindow_log().info("Current version is up to date: {}", o.current);
                    break;
                case kvt::AppVersionOutcome::Kind::no_network:
                    break; // logged by the probe
                case kvt::AppVersionOutcome::Kind::failed:
                    // The parse failure is recognised only by its text matching the warning handed
                    // in at construction.
                    if (o.error == QLatin1String(kParseWarning))
                        mainwindow_log().warning(kParseWarning);
                    else
                        mainwindow_log().warning("Automatic version check failed: {}", o.error);
                    break;
                }
            });
        startup_check_->start();
    } catch (const std::exception& e) {
        // Failures are logged, not rethrown; if start() threw after startup_check_ was stored,
        // later calls do not retry.
        mainwindow_log().error("Error in check_version_on_startup: {}", e.what());
    }
}

void RNLMainwindow::update_button_text_for_new_version()
{
    try {
        QPushButton* button = ui->btnUpdatings;
        button->setText(QStringLiteral("发现新版本"));
        button->setStyleSheet(QStringLiteral(
            "QPushButton { background-color: #FF8C00; color: white; font-weight: bold; "
            "border: 2px solid #FF7F00; border-radius: 4px; padding: 4px 8px; }"
            "QPushButton:hover { background-color: #FF7F00; border: 2px solid #FF6500; }"
            "QPushButton:pressed { background-color: #FF6500; }"));
        // From now on the button hands over to the updater; the updates dialog no longer opens.
        disconnect(button, &QPushButton::clicked, nullptr, nullptr);
        // The disconnect above removes every receiver of clicked, including the dialog-opening one
        // from connect_updates_dialog, so a click now reaches only start_direct_update, and a
        // repeat call still leaves a single connection.
        connect(button, &QPushButton::clicked, this, &RNLMainwindow::start_direct_update);
        mainwindow_log().info(
            "Updated button text to '发现新版本' with orange background and white text, "
            "and connected to direct update");
    } catch (const std::exception& e) {
        mainwindow_log().error("Error updating button text: {}", e.what());
    }
}

kvt::HandoverSetup RNLMainwindow::handover_setup()
{
    kvt::HandoverSetup setup;
    setup.program_folder = ctx.ABS_PATH;
    setup.server = update_server_;
    setup.platform = handover_platform_;
    // Reads false until connect_updates_dialog installs a predicate; after that it asks whether
    // the updates dialog's reservation is lent.
    setup.flash_running = [this] { return update_flash_running_ && update_flash_running_(); };
    // A running recording writes its rows and ends as on a disconnect.
    setup.prepare_quit = [this] { stopMyTimer(); };
    return setup;
}

void RNLMainwindow::start_direct_update()
{
    // handover_ is cleared only by the finished signal connected below, so clicks before that
    // return here.
    if (handover_)
        return; // one hand-over at a time
    // With the window as parent, Qt's parent-child ownership deletes the hand-over along with the
    // window; handover_ only marks that one is running.
    auto* h = new kvt::UpdaterHandover(this, handover_setup());
    handover_ = h;
    connect(h, &kvt::UpdaterHandover::finished, this, [this] { handover_ = nullptr; });
    h->start();
}
