// The program's main window: owner of the device handle `api`, the acquisition thread object
// `rnl_thread`, the live-data store `data` and the window's timers. One class spread over files
// by concern: rnl_mainwindow.cpp (construction, wiring, wheel and close), _pipeline.cpp (the
// sample pipeline, readouts, timers, output bookkeeping), _connect.cpp (connect, disconnect,
// link loss), _updates.cpp and _version_check.cpp (what the updates windows reach). Public: what
// other windows and the start-up wiring use, the operations and slots of its given surface, and
// read-only views and seams for tests. GUI thread only; everything here, the poll tick included,
// runs there.
#pragma once

#include "app_context.h"
#include "app_version_check.h"
#include "device_handle.h"
#include "kvt_protocol.h"
#include "main_window_host.h"
#include "realtime_data.h"
#include "sample_pipeline.h"
#include "updater_handover.h"
#include "updates_host.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVector>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class CustomTitleBar;
class QPushButton;
class QTimer;
class QWheelEvent;
class RNLThread;

namespace Ui {
class MainWindow;
}

namespace kvt {
class CompensationControls;
class PDVarkel;
class DevicePanels;
class FramelessWindow;
class LiveChart;
class QiControls;
class RefreshGate;
class Recorder;
class BatterySimulation;
} // namespace kvt

class RNLMainwindow : public QMainWindow, public kvt::MainWindowHost, public kvt::UpdatesHost
{
    Q_OBJECT

public:
    /// Builds the window from the program's context (settings, paths, English mode, version).
    /// `clock` gives monotonic seconds (default: the steady clock the serial layer stamps with).
    explicit RNLMainwindow(
        kvt::AppContext& ctx, QWidget* parent = nullptr, std::function<double()> clock = {});
    /// Stops the timers, closes the handle and ends the thread object.
    ~RNLMainwindow() override;

    // ---- kvt::MainWindowHost ---------------------------------------------------------------
    std::shared_ptr<kvt::DeviceHandle> current_api() const override { return api; }

    QWidget* host_window() override { return this; }

    kvt::RealtimeData& live_data() override { return data; }

    kvt::Setting& settings() override { return setting; }

    kvt::FileNotices& file_notices() override { return ctx.file_notices; }

    double sample_interval_ms() const override { return data_ms; }

    void start_data_request(double ms) override;
    void stop_data_request() override;

    kvt::ConnectionEvents& connection_events() override { return connection_events_; }

    /// Monotonic seconds, from the window's clock.
    double now() const override { return clock_(); }

    // ---- kvt::UpdatesHost (rnl_mainwindow_updates.cpp) -------------------------------------
    std::shared_ptr<kvt::DeviceHandle> api_handle() const override { return api; }

    void set_api_handle(std::shared_ptr<kvt::DeviceHandle> handle) override;
    void stop_timers() override;
    void set_thread_api(std::shared_ptr<kvt::DeviceHandle> handle) override;
    void set_connection_label(const QString& text) override;
    void set_connection_label_color(const QString& color) override;
    void set_connection_label_style_sheet(const QString& style_sheet) override;
    void show_disconnected_title() override;
    std::optional<QString> theme_color(const QString& key) override;

    // ---- sample pipeline ------------------------------------------------------------------
    /// One live sample: calibrate, threshold, book energy, append to the rings.
    void state_callback(double volt, double curr, double timestamp, bool state);
    void startMyTimer();
    void stopMyTimer();
    /// The program is ending: a running recording or battery simulation ends as on a
    /// disconnect, and a connected tester is disconnected, its port closed.
    void end_work_for_exit();

    /// The output state as last commanded (or, before any command, as the tester reports it).
    bool output_state() const { return _output_state; }

    /// Requests the output on or off; asks first before switching on when output_warning is
    /// set. Sends only when the request differs from the last command of this connection.
    void output_state(bool value);
    /// Switches the output on and, once it is on, calls `callback` (battery simulation start).
    void wait_output_stable(std::function<void()> callback);

    // ---- state other windows and the start-up wiring use (given names) ---------------------
    kvt::Setting& setting;
    /// The device handle: a PDVarkel, a BootloaderAPI or null (disconnected).
    std::shared_ptr<kvt::DeviceHandle> api;
    std::unique_ptr<Ui::MainWindow> ui;
    std::unique_ptr<RNLThread> rnl_thread;

    /// The buttons that open the other windows, for the start-up's wiring (which then needs
    /// nothing of the form).
    struct WindowButtons
    {
        QPushButton* btnSettings;
        QPushButton* btnGraphics;
        QPushButton* ProtocolButton;
        QPushButton* btnRecordFloatWindow;
    };

    WindowButtons window_buttons() const;
    kvt::RealtimeData data;

    // ---- views for tests ---------------------------------------------------------------------
    const kvt::LiveChart& live_chart() const { return *chart_; }

    /// The window's timers (Qt children of the window).
    enum class Timer {
        draw_graph,
        state_lcd,
        update_state,
        stable_checker,
        graph_record_save,
        func_bat_sim,
        auto_version_check
    };
    QTimer* timer(Timer which) const;

    /// The title bar (`CustomTitleBar` elsewhere; C++ cannot name a member like its class).
    CustomTitleBar* title_bar() const { return title_bar_; }

    /// Joules since the program started, never reset (what the battery simulation books).
    double continuous_energy_counter() const { return continuous_energy_counter_; }

    const kvt::Recorder* recorder() const { return recorder_.get(); }

    /// A recording is running.
    bool graph_record_flag() const;

    /// A normal-mode connect is between its steps (the tester settling after the open, then
    /// after the start command); the button or a close ends it.
    bool connect_pending() const { return pending_connect_ != nullptr; }

    /// How long a connect lets the tester settle after the open and after the start command.
    static constexpr int kConnectOpenSettleMs = 50;
    static constexpr int kConnectStartSettleMs = 100;

    /// The connect box's text for a failed connect: a refused open of the port's device node
    /// names the port and what to do; other failures keep their own texts.
    QString connect_error_text(const std::exception& error) const;

    /// The last output command sent on this connection; none until one is sent.
    std::optional<bool> last_output_command() const { return last_output_command_; }

    /// Replace the recording and battery helpers (tests build them on their own clocks). The
    /// battery simulation's result signals are forwarded as the window's own.
    void set_recorder(std::unique_ptr<kvt::Recorder> recorder);
    void set_battery_sim(std::unique_ptr<kvt::BatterySimulation> battery_sim);

    // ---- program version check and updater hand-over (rnl_mainwindow_version_check.cpp) -----
    /// The update server of the start-up check and the hand-over; tests point it at loopback.
    void set_update_server(const kvt::UpdateServerConfig& server) { update_server_ = server; }

    void set_app_version_timings(const kvt::AppVersionTimings& t) { app_version_timings_ = t; }

    /// How the updater is verified, started and the program quit; tests replace it.
    const kvt::HandoverPlatform& handover_platform() const { return handover_platform_; }

    void set_handover_platform(kvt::HandoverPlatform platform)
    {
        handover_platform_ = std::move(platform);
    }

    /// Whether the tester is lent to a flash: the updates dialog's reservation (set where the
    /// dialog is wired).
    void set_update_flash_running(std::function<bool()> running)
    {
        update_flash_running_ = std::move(running);
    }

    /// The same rule as the updates dialog's.
    static bool compare_versions_startup(const QString& current, const QString& latest);
    /// What a hand-over from this window or the updates dialog uses: the executable's folder,
    /// the platform, the quit refused during a flash, a recording ended before the quit.
    kvt::HandoverSetup handover_setup();

    /// The running hand-over, or null.
    kvt::UpdaterHandover* handover() const { return handover_; }

    /// The running start-up check, or null.
    kvt::AppVersionCheck* startup_check() const { return startup_check_; }

public slots:
    void update_state_lcd();
    void update_state();
    void stable_checker();
    void set_interp(int interp);
    void set_data_fps(double val);
    void set_graph_max_fps(double ignored);
    void set_state_fps(double ignored);
    void set_data_length(int length);
    void handle_connection_change(bool connected);
    /// Slot of auto_version_check_timer: the silent start-up check of the program's version.
    void check_version_on_startup();
    /// btnUpdatings becomes the direct update button (the start-up check found a newer version).
    void update_button_text_for_new_version();
    /// The updater hand-over with this window as the parent of its boxes.
    void start_direct_update();

    // Connected by name when the form is set up.
    void on_btnConnect_clicked();
    void on_btnRecordClear_clicked();
    void on_btnGraphClear_clicked();
    void on_btnGraphKeep_clicked();
    void on_btnGraphAutoScale_clicked();
    void on_btnGraphRecord_clicked();
    void on_btnGraphDump_clicked();
    void on_btnBatSimLoad_clicked();
    void on_btnBatSimPreview_clicked();
    void on_btnBatSim_clicked();

signals:
    void uip_values_signal(double volt, double curr, double power);
    void display_data_signal(const QVector<double>& x, const QVector<double>& y,
        const QString& x_label, const QString& y_label, const QString& x_unit,
        const QString& y_unit, const QString& title, bool flag);
    void highlight_point_signal(double x, double y);
    void full_kvt_data_signal(const kvt::FullData& data);
    void extended_data_signal(const kvt::KVTExtendedData& data);
    void set_output_signal(bool on);
    void set_data_freq_signal(double ms);
    void close_signal();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void initTimer();
    void initSignals();
    void apply_tab_style();
    /// Gives the sample-interval and rate labels the width their texts need.
    void fit_graph_bar_labels();
    void apply_theme(const kvt::ThemeChange& change);
    /// The wheel rule over the tab bar; `window_pos` in window coordinates. True when the
    /// event lay over the tab bar with a handle set (it is then taken).
    bool step_tab_for_wheel(const QPointF& window_pos, int delta_y);
    QString window_title() const;
    void emit_connection_state(kvt::ConnectionState state);
    void close_state_ui();
    void open_state_ui();
    /// Registers the realtime bridge on the handle's protocol object.
    void setup_kvt_callbacks(std::shared_ptr<kvt::DeviceHandle> handle);
    /// The reconnection after a loss failed: show the tester as disconnected.
    void handle_reconnect_failed();

    /// The disconnect's zero sample: voltage, current and power read 0 and the rate 0.0Hz; the
    /// store, the chart and a recording get no row for it.
    void show_zero_readouts();
    /// The connection label as disconnected.
    void show_disconnected_label();
    void _kvt_realtime_data_callback(int vout, int vrect, int isence, int mode, double frame_time);
    void connect_device();
    void connect_bootloader(const QString& port);
    void connect_normal(const QString& port);
    /// The connect's steps after each settle; a step of a connect ended meanwhile does nothing.
    void connect_normal_start(std::uint64_t serial);
    void connect_normal_finish(std::uint64_t serial);
    void fail_pending_connect(const std::exception& e);
    /// Ends a connect between its steps. Its handle is closed unless it is `api` already;
    /// then whoever ends the connect deals with `api` (the disconnect closes it, the port
    /// hand-over takes it).
    void cancel_pending_connect();
    void disconnect_device();
    /// Undoes a connect that failed halfway: no handle, no timers, shown disconnected.
    void rollback_connect();
    void show_connect_error(const std::exception& error);
    void clear_buffer();
    void detach_callbacks(const std::shared_ptr<kvt::DeviceHandle>& handle);
    /// Detaches, closes and drops `api` (if any); a failing close is logged with the text.
    void drop_handle(const char* failure_text);
    int draw_interval_ms() const;
    int lcd_interval_ms() const;
    /// The chart, readout and output-state refreshes: started on connect, stopped on a loss.
    void start_refreshes();
    void stop_refreshes();

    kvt::AppContext& ctx;
    kvt::FramelessWindow* frameless = nullptr; // Qt child, like the title bar and the timers
    CustomTitleBar* title_bar_ = nullptr;
    double data_ms = 20.0;
    bool _output_state = false;
    bool _output_state_cache = false;
    QString output_state_str;
    double open_r = 10000000.0;
    double continuous_energy_counter_ = 0.0;
    FPSCounter fps_counter;
    int interp = 1;

    QTimer* draw_graph_timer = nullptr;
    QTimer* state_lcd_timer = nullptr;
    QTimer* update_state_timer = nullptr;
    QTimer* stable_checker_timer = nullptr;
    QTimer* graph_record_save_timer = nullptr;
    QTimer* func_bat_sim_timer = nullptr;
    QTimer* auto_version_check_timer = nullptr;
    // Each runs its timer's refresh only when samples have arrived (Qt children of the window).
    kvt::RefreshGate* draw_gate_ = nullptr;
    kvt::RefreshGate* lcd_gate_ = nullptr;
    kvt::RefreshGate* update_state_gate_ = nullptr;
    QTimer* samples_quiet_timer_ = nullptr; // single shot: the samples have stopped
    bool samples_flowing_ = false; // the last readout refresh had samples

    kvt::UpdateServerConfig update_server_;
    kvt::AppVersionTimings app_version_timings_;
    kvt::HandoverPlatform handover_platform_ = kvt::native_handover_platform();
    std::function<bool()> update_flash_running_;

    std::function<double()> clock_;
    kvt::ConnectionEvents connection_events_;
    std::optional<bool> last_output_command_;
    std::shared_ptr<kvt::PDVarkel> pending_connect_; // the connect between its steps
    std::uint64_t connect_serial_ = 0; // counts connects; a step runs only for the latest
    bool rebase_energy_ = false; // the next sample books no time (the link was down before it)
    std::uint64_t state_callback_count_ = 0;
    std::uint64_t lcd_count_ = 0;
    std::uint64_t realtime_count_ = 0;
    std::function<void()> stable_callback_;
    double stable_start_time_ = 0.0;
    QPointer<kvt::AppVersionCheck> startup_check_;
    QPointer<kvt::UpdaterHandover> handover_;

    // The helpers that work the form's areas. Owned here and nowhere else (no Qt parent), and
    // declared after everything of the window they use (form, store, handle, clock), so they go
    // before it; the destructor resets them first anyway, the recording first of all.
    std::unique_ptr<kvt::LiveChart> chart_; // chart, time axis, crosshair, overview strip
    std::unique_ptr<kvt::DevicePanels> panels_; // status grid, protocol page, SN/version queries
    std::unique_ptr<kvt::QiControls> qi_controls_; // load type, FOD, protocol, power, packets
    std::unique_ptr<kvt::CompensationControls> compensation_; // online compensation
    std::unique_ptr<kvt::Recorder> recorder_; // recording CSV and buffer dump
    std::unique_ptr<kvt::BatterySimulation> battery_sim_; // battery page
};
