// The update chooser: the window from which a system, kernel or full firmware update is started
// and in which the running update's status, progress and log are shown. It knows nothing of
// devices or flashers: its buttons call back into the update chooser's updates, which hand it
// everything it shows, the current run's reports only. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTimer;

class AutoFirmwareProgressDialog : public QDialog
{
    Q_OBJECT

public:
    using Callback = std::function<void()>;

    /// Builds the window; its first log line already shows it.
    explicit AutoFirmwareProgressDialog(QWidget* parent = nullptr);
    ~AutoFirmwareProgressDialog() override;

    QLabel* status_label;
    QProgressBar* progress_bar;
    QTextEdit* log_text;
    /// One start button per row of the image table, in table order; start_btn and kernel_btn
    /// are the system and kernel rows' (null without such a row).
    QPushButton* start_btn = nullptr;
    QPushButton* kernel_btn = nullptr;
    QPushButton* full_update_btn;
    QPushButton* cancel_btn;
    QTimer* visibility_timer;

    /// An update started from this window goes: its creator's answer (the update's hold on the
    /// tester's reservation); false without one.
    bool is_updating() const { return update_going && update_going(); }

    bool is_completed = false;
    bool is_cancelled = false;

    /// An image's start button: the single update of that kind; set by the creator.
    std::function<void(const QString& kind)> image_callback;
    /// No update was started and the window closes: the updates dialog's cancel.
    Callback cancel_callback;
    /// The full button: the parent's full update.
    Callback full_update_callback;
    /// Yes in a stop question: the running flasher is to be stopped.
    Callback stop_callback;
    /// Whether the update started from this window goes; set by the creator.
    std::function<bool()> update_going;

    /// Shows the text in the status line and the log (re-shows a hidden window).
    void set_status(const QString& text);
    /// A value outside 0..100 leaves the bar as it is (re-shows a hidden window).
    void set_progress(int value);
    /// One time-stamped log line (re-shows a hidden window).
    void append(const QString& text);

    void show();
    void set_complete();
    void set_error(const QString& text);

    /// The start button of `kind`'s row, or null.
    QPushButton* image_button(const QString& kind) const;
    /// A click on the start button of `kind`'s row.
    void image_update_clicked(const QString& kind);
    /// The system and kernel rows' clicks.
    void start_update();
    void kernel_update_clicked();
    void full_update_clicked();
    void cancel_update();
    void reject() override;
    /// The stopped state without a question (the updates dialog is going away).
    void stop_without_question();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void reshow_if_hidden();
    bool closing_allowed() const;
    void enter_updating(QPushButton* button, const QString& busy_text);
    void mark_stopped();
    void on_visibility_tick();

    /// The image buttons that show the end states.
    void show_end_on_buttons(const QString& text, bool disable);

    std::vector<std::pair<QString, QPushButton*>> image_buttons_; // kind, button
};
