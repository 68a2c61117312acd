#include "rnl_mainwindow.h"

#include "area_widgets.h"
#include "battery_simulation.h"
#include "compensation_controls.h"
#include "device_panels.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "kvt_protocol_clock.h"
#include "live_chart.h"
#include "mainwindow_ui.h"
#include "qi_controls.h"
#include "recorder.h"
#include "refresh_gate.h"
#include "rnl_custom.h"
#include "rnl_thread.h"
#include "theme.h"
#include "widget_helpers.h"

#include <QCloseEvent>
#include <QLabel>
#include <QTabBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

namespace {

using kvt::mainwindow_log;

const char kTabStyle[] =
    "QTabWidget::pane { border: 1px solid #c0c0c0; border-radius: 4px; margin-top: -1px; }"
    "QTabWidget::tab-bar { alignment: center; }"
    // The tabs are light in both themes, so their text is dark in both. %1: the widest title.
    "QTabBar::tab { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f0f0f0, "
    "stop:1 #e0e0e0); border: 1px solid #c0c0c0; border-bottom-color: #c2c7cb; "
    "border-top-left-radius: 3px; border-top-right-radius: 3px; min-width: 45px; "
    "max-width: %1px; min-height: 18px; padding: 1px 4px; margin-right: 1px; "
    "font-size: 10px; color: #202124; }"
    "QTabBar::tab:selected { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
    "stop:0 #ffffff, stop:1 #f8f8f8); border-color: #9B9B9B; border-bottom-color: #C2C7CB; }"
    "QTabBar::tab:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
    "stop:0 #f8f8f8, stop:1 #e8e8e8); }";

} // namespace

RNLMainwindow::RNLMainwindow(
    kvt::AppContext& context, QWidget* parent, std::function<double()> clock)
    : QMainWindow(parent), setting(context.setting), api(nullptr),
      ui(std::make_unique<Ui::MainWindow>()), data(context.setting.data_pts()), ctx(context),
      fps_counter([this] { return clock_(); }),
      clock_(clock ? std::move(clock) : std::function<double()>(&kvt::monotonic_seconds))
{
    qRegisterMetaType<kvt::ConnectionState>();
    // Samples fed before the first connect then stand at time 0 rather than at -now.
    data.restart_timing(now());
    frameless = new kvt::FramelessWindow(this);

    ui->setupUi(this); // also connects the on_<object>_<signal> slots
    if (ctx.translation_system_ready) {
        mainwindow_log().info("Translation system is ready, force retranslating UI...");
        ui->retranslateUi(this);
        mainwindow_log().info("UI retranslation completed");
    }
    // The chart connects its two quantity combos itself (by index), in initSignals' place.
    chart_ = std::make_unique<kvt::LiveChart>(
        kvt::chart_widgets(*ui), data, setting, ctx.chart_options, *this);
    initSignals();
    chart_->initGraph();
    initTimer();
    chart_->set_draw_running([this] { return draw_gate_->started(); });
    chart_->set_rate_source([this] { return fps_counter.fps(); });
    set_recorder(std::make_unique<kvt::Recorder>(
        kvt::recorder_widgets(*ui), *this, graph_record_save_timer, ctx.ARG_PATH));
    kvt::BatterySimHooks hooks;
    hooks.set_output_state = [this](bool on) { output_state(on); };
    hooks.wait_output_stable = [this](
                                   std::function<void()> cb) { wait_output_stable(std::move(cb)); };
    hooks.output_wait_pending = [this] { return stable_checker_timer->isActive(); };
    hooks.energy_counter = [this] { return continuous_energy_counter_; };
    hooks.clock = [this] { return now(); };
    set_battery_sim(std::make_unique<kvt::BatterySimulation>(
        kvt::battery_sim_widgets(*ui), *this, func_bat_sim_timer, std::move(hooks)));
    panels_ = std::make_unique<kvt::DevicePanels>(kvt::panel_widgets(*ui), data, *this);

    title_bar_ = new CustomTitleBar(this, window_title());
    title_bar_->set_theme(QStringLiteral("dark"));
    frameless->set_title_bar(title_bar_);

    set_interp(setting.interp());
    close_state_ui();
    battery_sim_->load_example_model(ctx.BAT_EXAMPLE_PATH);
    fit_graph_bar_labels();
    // Centred on the size the window will really have: its layout needs more than 920 x 800.
    const QSize needed = minimumSizeHint().expandedTo(QSize(920, 800));
    kvt::center_window(this, needed.width(), needed.height());
    frameless->raise_title_bar();
    // Load-type group, then (after compensation) the FOD slider: both in QiControls, which
    // also connects the Qi buttons of initSignals.
    qi_controls_ = std::make_unique<kvt::QiControls>(kvt::qi_widgets(*ui), *this);
    compensation_ =
        std::make_unique<kvt::CompensationControls>(kvt::compensation_widgets(*ui), *this);
    ui->doubleSpinBoxSampleRate->setValue(data_ms);

    ui->tabWidget->tabBar()->setVisible(true);
    apply_tab_style();
    ui->tabWidget->setIconSize(QSize(12, 12));
    ui->tabWidget->tabBar()->installEventFilter(this);

    rnl_thread = std::make_unique<RNLThread>([this] { return setting.baudrate(); });
    connect(
        this, &RNLMainwindow::set_data_freq_signal, rnl_thread.get(), &RNLThread::set_data_freq);
    connect(this, &RNLMainwindow::set_output_signal, rnl_thread.get(), &RNLThread::set_output);
    connect(rnl_thread.get(), &RNLThread::connection_changed_signal, this,
        &RNLMainwindow::handle_connection_change);
    connect(rnl_thread.get(), &RNLThread::setup_callbacks_signal, this,
        &RNLMainwindow::setup_kvt_callbacks);
    connect(rnl_thread.get(), &RNLThread::reconnect_failed_signal, this,
        &RNLMainwindow::handle_reconnect_failed);
    connect(this, &RNLMainwindow::full_kvt_data_signal, panels_.get(),
        &kvt::DevicePanels::update_full_kvt_data);
    connect(this, &RNLMainwindow::extended_data_signal, panels_.get(),
        &kvt::DevicePanels::update_extended_data);
    rnl_thread->start();

    auto_version_check_timer->start(10000);

    ctx.theme_hooks.add(this, [this](const kvt::ThemeChange& change) { apply_theme(change); });
}

RNLMainwindow::WindowButtons RNLMainwindow::window_buttons() const
{
    return { ui->btnSettings, ui->btnGraphics, ui->ProtocolButton, ui->btnRecordFloatWindow };
}

void RNLMainwindow::fit_graph_bar_labels()
{
    // The form's minimum widths fit the Chinese texts; the layout squeezes a label down to its
    // minimum, which clipped "Period" and a rate of four digits.
    QLabel* period = ui->label_29;
    period->setMinimumWidth(std::max(period->minimumWidth(), period->sizeHint().width()));
    QLabel* rate = ui->labelFps;
    const int widest = rate->fontMetrics().horizontalAdvance(QStringLiteral("00000.0Hz"));
    rate->setMinimumWidth(std::max(rate->minimumWidth(), widest + 2 * rate->margin() + 6));
}

RNLMainwindow::~RNLMainwindow()
{
    cancel_pending_connect();
    // Timers first, so nothing polls or redraws while the handle and the thread go away.
    if (draw_gate_)
        stop_refreshes();
    for (QTimer* t : { draw_graph_timer, state_lcd_timer, update_state_timer, stable_checker_timer,
             graph_record_save_timer, func_bat_sim_timer, auto_version_check_timer }) {
        if (t)
            t->stop();
    }
    // The helpers go before the handle and the thread; a running recording appends its held
    // rows as it goes.
    recorder_.reset();
    battery_sim_.reset();
    compensation_.reset();
    qi_controls_.reset();
    panels_.reset(); // takes its bridges off the handle's protocol object
    chart_.reset();
    if (rnl_thread)
        rnl_thread->set_api(nullptr);
    drop_handle("Closing the device at shutdown failed");
    rnl_thread.reset(); // joins the idle thread
}

QString RNLMainwindow::window_title() const
{
    const QString name =
        ctx.ENGLISH ? tr(" KVT Wireless Charging Tester GUI") : tr(" KVT 无线充电测试仪 上位机");
    return name + QLatin1Char(' ') + ctx.VERSION;
}

void RNLMainwindow::initSignals()
{
    connect(ui->doubleSpinBoxSampleRate, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
        &RNLMainwindow::set_data_fps);
    // The chart combos, the Qi buttons and the compensation buttons are connected by their
    // helpers (LiveChart, QiControls, CompensationControls).
    // btnBatSim -> the start/stop handler: connected by the battery simulation.
}

void RNLMainwindow::apply_tab_style()
{
    // At most 60 px a tab, unless a title needs more (the English ones): never elided. The
    // tab bar keeps some of that width for its own spacing around the text.
    QFont font = ui->tabWidget->tabBar()->font();
    font.setPixelSize(10);
    const QFontMetrics metrics(font);
    int widest = 0;
    for (int i = 0; i < ui->tabWidget->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(ui->tabWidget->tabText(i)));
    const int max_width = std::max(60, widest + 24);
    ui->tabWidget->setStyleSheet(QString::fromLatin1(kTabStyle).arg(max_width));
}

void RNLMainwindow::apply_theme(const kvt::ThemeChange& change)
{
    if (title_bar_)
        title_bar_->set_theme(change.base);
    if (api)
        kvt::set_color(ui->labelConnectState, setting.get_color(QStringLiteral("general_green")));
    if (chart_)
        chart_->update_pen();
    kvt::apply_readout_colors(this, setting);
}

void RNLMainwindow::on_btnGraphClear_clicked()
{
    chart_->handle_clear_clicked();
}

void RNLMainwindow::on_btnGraphKeep_clicked()
{
    chart_->handle_keep_clicked();
}

void RNLMainwindow::on_btnGraphAutoScale_clicked()
{
    chart_->handle_auto_scale_clicked();
}

void RNLMainwindow::on_btnGraphRecord_clicked()
{
    recorder_->handle_record_clicked();
}

void RNLMainwindow::on_btnGraphDump_clicked()
{
    recorder_->handle_dump_clicked();
}

void RNLMainwindow::on_btnBatSimLoad_clicked()
{
    battery_sim_->handle_load_clicked();
}

void RNLMainwindow::on_btnBatSimPreview_clicked()
{
    battery_sim_->handle_preview_clicked();
}

void RNLMainwindow::on_btnBatSim_clicked()
{
    battery_sim_->handle_bat_sim_clicked();
}

bool RNLMainwindow::graph_record_flag() const
{
    return recorder_ && recorder_->graph_record_flag();
}

void RNLMainwindow::set_recorder(std::unique_ptr<kvt::Recorder> recorder)
{
    recorder_ = std::move(recorder);
}

void RNLMainwindow::set_battery_sim(std::unique_ptr<kvt::BatterySimulation> battery_sim)
{
    battery_sim_ = std::move(battery_sim);
    if (!battery_sim_)
        return;
    connect(battery_sim_.get(), &kvt::BatterySimulation::display_data_signal, this,
        &RNLMainwindow::display_data_signal);
    connect(battery_sim_.get(), &kvt::BatterySimulation::highlight_point_signal, this,
        &RNLMainwindow::highlight_point_signal);
}

QTimer* RNLMainwindow::timer(Timer which) const
{
    switch (which) {
    case Timer::draw_graph:
        return draw_graph_timer;
    case Timer::state_lcd:
        return state_lcd_timer;
    case Timer::update_state:
        return update_state_timer;
    case Timer::stable_checker:
        return stable_checker_timer;
    case Timer::graph_record_save:
        return graph_record_save_timer;
    case Timer::func_bat_sim:
        return func_bat_sim_timer;
    case Timer::auto_version_check:
        return auto_version_check_timer;
    }
    return nullptr;
}

void RNLMainwindow::start_data_request(double ms)
{
    rnl_thread->start_data_request(ms);
}

void RNLMainwindow::stop_data_request()
{
    rnl_thread->stop_data_request();
}

void RNLMainwindow::emit_connection_state(kvt::ConnectionState state)
{
    emit connection_events_.connection_state_changed(state);
}

bool RNLMainwindow::step_tab_for_wheel(const QPointF& window_pos, int delta_y)
{
    if (!api)
        return false;
    QTabBar* bar = ui->tabWidget->tabBar();
    const QRect bar_rect(bar->mapTo(this, QPoint(0, 0)), bar->size());
    if (!bar_rect.contains(window_pos.toPoint()))
        return false;
    const int index = ui->tabWidget->currentIndex();
    if (delta_y > 0) {
        if (index > 0)
            ui->tabWidget->setCurrentIndex(index - 1);
    } else if (index + 1 < ui->tabWidget->count()) {
        ui->tabWidget->setCurrentIndex(index + 1);
    }
    return true;
}

void RNLMainwindow::wheelEvent(QWheelEvent* event)
{
    if (step_tab_for_wheel(event->position(), event->angleDelta().y()))
        event->accept();
    else
        event->ignore();
}

bool RNLMainwindow::eventFilter(QObject* watched, QEvent* event)
{
    // The tab bar would step through the tabs on its own (also while disconnected) and then
    // pass the event up, which would step twice: the window's rule alone decides.
    if (event->type() == QEvent::Wheel && watched == ui->tabWidget->tabBar()) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint pos = ui->tabWidget->tabBar()->mapTo(this, wheel->position().toPoint());
        step_tab_for_wheel(pos, wheel->angleDelta().y());
        wheel->accept();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void RNLMainwindow::closeEvent(QCloseEvent* event)
{
    cancel_pending_connect(); // no step of it runs while the program ends
    emit close_signal();
    ctx.file_notices.save_settings(setting, ctx.SETTING_FILE, this);
    QMainWindow::closeEvent(event);
}
