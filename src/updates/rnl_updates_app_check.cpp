// The updates dialog's check of the program's own version (pushButton "检查更新") and its
// updater hand-over. The request is asynchronous; every box runs on the GUI thread.
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "prompts.h"
#include "rnl_updates.h"
#include "updates_ui.h"
#include "version_compare.h"

#include <QCoreApplication>
#include <QPushButton>

namespace {

using kvt::updates_log;

} // namespace

// Static so callers can compare versions without a dialog instance; the ordering rule itself is
// kvt::compare_versions.
bool RNLUpdates::compare_versions(const QString& current, const QString& latest)
{
    return kvt::compare_versions(current, latest);
}

void RNLUpdates::handle_update_button()
{
    check_updates();
}

void RNLUpdates::check_updates()
{
    // A second press while a check runs is dropped; only reset_check_button clears the flag again,
    // once the check has reported.
    if (checking_updates)
        return;
    checking_updates = true;
    ui->pushButton->setText(QStringLiteral("检查中..."));
    ui->pushButton->setEnabled(false);
    // The check is parented to this dialog; app_check_ is a QPointer, so it reads null once the
    // check object is deleted.
    app_check_ = new kvt::AppVersionCheck(server_, app_version_timings, current_version, false,
        QStringLiteral("版本信息解析失败"), this);
    connect(
        app_check_, &kvt::AppVersionCheck::finished, this, [this](const kvt::AppVersionOutcome& o) {
            // Deletion is deferred because the check is still inside its own finished signal; the
            // QPointer guard skips a check already gone.
            if (app_check_)
                app_check_->deleteLater();
            try {
                switch (o.kind) {
                case kvt::AppVersionOutcome::Kind::newer:
                    update_available = true;
                    show_update_available(QStringLiteral("v") + o.latest);
                    break;
                case kvt::AppVersionOutcome::Kind::up_to_date:
                    show_no_update();
                    break;
                // Every outcome other than newer or up_to_date is handled as a failure: logged,
                // then its error text shown.
                default:
                    updates_log().warning("Update check failed: {}", o.error);
                    show_update_error(o.error);
                    break;
                }
            } catch (const std::exception& e) {
                updates_log().error("Update check failed: {}", e.what());
            }
            // Runs after every outcome, including a caught exception, so the button never stays on
            // its busy text.
            reset_check_button();
        });
    app_check_->start();
}

void RNLUpdates::show_update_available(const QString& new_version)
{
    ui->label_3->setText(current_version + QStringLiteral(" → ") + new_version);
    kvt::StandardBoxRequest r;
    r.parent = this;
    r.icon = QMessageBox::Information;
    r.title = QStringLiteral("发现新版本");
    r.text = QStringLiteral("检测到新版本: ") + new_version;
    r.informative_text =
        QStringLiteral("当前版本: ") + current_version + QStringLiteral("\n\n是否更新？");
    r.buttons = QMessageBox::Yes | QMessageBox::No;
    r.default_button = QMessageBox::Yes;
    r.stay_on_top = true;
    // Raised and activated first so the stay-on-top question comes up over this dialog.
    raise();
    activateWindow();
    // Only Yes starts the updater hand-over; No leaves label_3 showing both versions.
    if (kvt::prompts().standard_box(r) == QMessageBox::Yes)
        start_update_process();
}

void RNLUpdates::show_no_update()
{
    ui->label_2->setText(QStringLiteral("上位机版本：已是最新版本"));
    kvt::StandardBoxRequest r;
    r.parent = this;
    r.icon = QMessageBox::Information;
    r.title = QStringLiteral("检查更新");
    r.text = QStringLiteral("当前已是最新版本");
    r.informative_text = QStringLiteral("当前版本: ") + current_version;
    r.stay_on_top = true;
    raise();
    activateWindow();
    kvt::prompts().standard_box(r);
}

void RNLUpdates::show_update_error(const QString& error)
{
    ui->label_2->setText(QStringLiteral("上位机版本：检查更新失败"));
    kvt::StandardBoxRequest r;
    r.parent = this;
    r.icon = QMessageBox::Critical;
    r.title = QStringLiteral("更新检查失败");
    r.text = QStringLiteral("检查更新时发生错误：") + error;
    kvt::prompts().standard_box(r);
}

void RNLUpdates::reset_check_button()
{
    checking_updates = false;
    ui->pushButton->setText(QStringLiteral("检查更新"));
    ui->pushButton->setEnabled(true);
}

void RNLUpdates::start_update_process()
{
    // handover_ is a QPointer cleared by the finished handler below or when the object is deleted;
    // while it is set, another Yes does nothing.
    if (handover_)
        return; // one hand-over at a time
    kvt::HandoverSetup setup;
    // A provider's setup is used as given; without one, the folder is the executable's, the server
    // is this dialog's, and a flash counts as running while the tester reservation is lent.
    if (handover_setup_provider) {
        setup = handover_setup_provider();
    } else {
        setup.program_folder = QCoreApplication::applicationDirPath();
        setup.server = server_;
        setup.flash_running = [this] { return reservation_.lent(); };
    }
    auto* h = new kvt::UpdaterHandover(this, setup);
    handover_ = h;
    // Clearing on finished lets a later start_update_process build a new hand-over.
    connect(h, &kvt::UpdaterHandover::finished, this, [this] { handover_ = nullptr; });
    h->start();
}
