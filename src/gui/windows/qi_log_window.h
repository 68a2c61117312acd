// The Qi protocol analyser window (instance DialogQiLog): a coloured log of the Qi traffic
// between charger and tester mixed with the window's own entries, a button that starts and
// stops the traffic stream, clearing and saving. It reaches the device only through the main
// window (MainWindowHost). GUI thread only: traffic lines arrive inside the poll tick.
#pragma once

#include "main_window_host.h"

#include <QDialog>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class CustomTitleBar;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kvt {
class DeviceHandle;
class FramelessWindow;
} // namespace kvt

class QiLogWindow : public QDialog
{
    Q_OBJECT

public:
    /// Queued entries are written into the view at most this often.
    static constexpr int kFlushIntervalMs = 50;

    explicit QiLogWindow(kvt::MainWindowHost& host, QWidget* parent = nullptr);
    ~QiLogWindow() override;

    /// Shows a hidden window at 800 x 600 in the middle of the primary screen (with the two
    /// start entries); raises a visible one.
    void show_log_window();
    void toggle_protocol_analysis();
    void start_protocol_analysis();
    void stop_protocol_analysis();
    /// One traffic line from the protocol object's output callback.
    void on_protocol_data(const QString& line);
    /// One entry stamped with the present local time.
    void add_log(const QString& message, const QString& level = QStringLiteral("INFO"));
    /// One entry with the given time text.
    void _add_log_with_timestamp(const QString& message, const QString& level, const QString& time);
    void clear_log();
    void save_log();

    /// Writes the queued entries into the view now (they are batched otherwise).
    void flush_log();

    /// The colour of a level ("#ffffff" for levels it does not know).
    static QString level_color(const QString& level);

    /// Entries since start or the last clear, queued ones included.
    int log_lines() const { return log_lines_; }

    bool protocol_analysis_active() const { return protocol_analysis_active_; }

    CustomTitleBar* title_bar;
    QPushButton* btn_clear;
    QPushButton* btn_save;
    QCheckBox* checkbox_auto_scroll;
    QPushButton* btn_start_protocol;
    QPlainTextEdit* log_text;
    QLabel* status_label;
    QLabel* line_count_label;

private:
    struct Entry
    {
        QString time;
        QString level;
        QString message;
    };

    void handle_connection_state_changed(kvt::ConnectionState state);
    void set_analysis_active(bool active);
    /// Takes the traffic callback and the update flag back from the handle they were given to.
    void release_analysed_handle();

    kvt::MainWindowHost& host_;
    kvt::FramelessWindow* frameless_;
    std::vector<Entry> pending_;
    QTimer flush_timer_;
    int log_lines_ = 0;
    bool protocol_analysis_active_ = false;
    std::weak_ptr<kvt::DeviceHandle> analysed_handle_;
};
