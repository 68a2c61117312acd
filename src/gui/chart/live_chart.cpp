#include "live_chart.h"

#include "chart_host.h"
#include "chart_options.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "live_plot.h"
#include "main_window_host.h"
#include "overview_strip.h"
#include "qcustomplot.h"
#include "realtime_data.h"
#include "rnl_custom.h"
#include "time_axis.h"
#include "widget_helpers.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <new>

namespace kvt {

using chart::Quantity;
using chart::Side;

namespace {

    QString tr_main(const char* text)
    {
        return QCoreApplication::translate("RNLMainwindow", text);
    }

    const QColor kVoltageGreen(0x34, 0xC7, 0x59);
    const QColor kCurrentBlue(0x00, 0x7A, 0xFF);
    const QColor kAxisGrey(0x80, 0x80, 0x80);
    const QColor kAxisText(0x33, 0x33, 0x33);
    const QColor kAxisTextOnDark(0xD0, 0xD0, 0xD0);
    constexpr int kWindowSamples = 200;

    /// Major ticks at a fixed step with one minor tick between two majors.
    class HalfStepTicker : public QCPAxisTickerFixed
    {
    protected:
        int getSubTickCount(double) override { return 1; }
    };

    /// A graph's data that can drop its oldest points in O(1), so the curves follow the store's
    /// rings by appending what is new and dropping what left.
    class RingGraphData : public QCPGraphDataContainer
    {
    public:
        void drop_front(int count)
        {
            count = std::clamp(count, 0, size());
            if (count == 0)
                return;
            mPreallocSize += count; // the block before begin() is reused or squeezed later
            // QCustomPlot lets the dropped block grow to 1.5 curves before moving the points
            // down, and the vector doubles at the back meanwhile: a full curve held three to
            // four times its points. Moving them down once the block is a quarter of the curve
            // keeps the vector within its first doubling past the ring's length.
            if (mPreallocSize > std::max(4096, size() / 4))
                squeeze(true, false);
            else if (mAutoSqueeze)
                performAutoSqueeze();
        }

        /// Appends the pairs from index `first` on.
        void append(const std::vector<double>& keys, const std::vector<double>& values, int first)
        {
            // No reserve: an exact reserve on every tick would copy the whole curve each time.
            for (size_t i = static_cast<size_t>(std::max(0, first)); i < keys.size(); ++i)
                add(QCPGraphData(keys[i], values[i]));
        }
    };

    RingGraphData* ring_data(QCPGraph* graph)
    {
        return static_cast<RingGraphData*>(graph->data().data());
    }

    QString axis_title(Quantity q)
    {
        const auto& info = chart::quantity_info(q);
        return tr_main(info.name) + QStringLiteral(" (") + QString::fromUtf8(info.unit)
            + QLatin1Char(')');
    }

    /// The time axis's text: #333333, or a light grey where the theme's window is dark and the
    /// dark grey would not read.
    QColor time_axis_text()
    {
        return QApplication::palette().color(QPalette::Window).lightness() < 128 ? kAxisTextOnDark
                                                                                 : kAxisText;
    }

    /// QCustomPlot paints opaquely: without a brush of its own old frames would show through, so
    /// it takes the theme's window colour (again on every theme switch, through update_pen).
    void paint_theme_background(QCustomPlot* plot)
    {
        if (auto* live = qobject_cast<LivePlot*>(plot))
            live->set_background(QApplication::palette().brush(QPalette::Window));
        else
            plot->setBackground(QApplication::palette().brush(QPalette::Window));
        plot->axisRect()->setBackground(Qt::NoBrush);
    }

} // namespace

void prepare_live_plot(QCustomPlot* plot)
{
    // A replot marks the widget dirty instead of repainting it at once, so the chart, the strip
    // and the readouts of one refresh reach the screen in one repaint and one flush.
    plot->setPlottingHint(QCP::phImmediateRefresh, false);
    // Each segment stroked on its own: a curve stroked as one path with joins costs several
    // times as much once the line moves on every sample (a tester on a real load), and no
    // less on a calm line (measured on both).
    plot->setPlottingHint(QCP::phFastPolylines, true);
    // Its paint fills the whole widget: nothing behind it needs painting first.
    plot->setAttribute(Qt::WA_OpaquePaintEvent, true);
    // No legend is shown; its items would still be measured on every replot's layout.
    plot->setAutoAddPlottableToLegend(false);
}

namespace {

    void style_value_axis(QCPAxis* axis)
    {
        axis->grid()->setVisible(false);
        axis->setTickLength(0, 8);
        axis->setSubTickLength(0, 4);
    }

} // namespace

struct LiveChart::Snapshot
{
    bool rebuild = false;
    int fresh = 0; // rows not on the curves yet: the last `fresh` of times and values
    int first_fresh = 0; // index of the first of them
    int drop = 0;
    int rows = 0;
    std::vector<double> times;
    std::vector<double> values1;
    std::vector<double> values2;
    std::optional<double> max1;
    std::optional<double> max2;
    double window_first = 0.0;
    double window_last = 0.0;
};

LiveChart::LiveChart(const ChartWidgets& ui, RealtimeData& live, Setting& setting,
    ChartOptions& chart_options, MainWindowHost& host, QObject* parent)
    : QObject(parent), ui_(ui), live_(live), setting_(setting), chart_options_(chart_options),
      host_(host), plot_(new LivePlot(ui.widgetGraph1))
{
    // The form holds only a place for the chart; the plot lives inside it, so nothing else that
    // includes the form needs the plotting library.
    plot_->setObjectName(QStringLiteral("widgetGraph1Plot"));
    ui_.widgetGraph1->host_layout()->addWidget(plot_);
    // By index rather than by text, so a translation that words an item differently from the
    // quantity names still selects the right series.
    connect(ui_.comboGraph1Data, qOverload<int>(&QComboBox::currentIndexChanged), this,
        [this](int index) { set_graph1_data(index); });
    connect(ui_.comboGraph2Data, qOverload<int>(&QComboBox::currentIndexChanged), this,
        [this](int index) { set_graph2_data(index); });
}

LiveChart::~LiveChart() = default;

void LiveChart::initGraph()
{
    chart_options_.attach(plot_);
    paint_theme_background(plot_);
    prepare_live_plot(plot_);
    plot_->plotLayout()->setMargins(QMargins(5, 5, 5, 5));

    QCPAxis* left = plot_->yAxis;
    QCPAxis* right = plot_->yAxis2;
    QCPAxis* bottom = plot_->xAxis;
    style_value_axis(left);
    style_value_axis(right);
    left->setLabel(axis_title(Quantity::Voltage));
    right->setLabel(axis_title(Quantity::Current));
    left_ticker_ = QSharedPointer<HalfStepTicker>::create();
    left_ticker_->setTickStep(2);
    left->setTicker(left_ticker_);
    right_ticker_ = QSharedPointer<HalfStepTicker>::create();
    right_ticker_->setTickStep(1);
    right->setTicker(right_ticker_);

    time_axis_ = QSharedPointer<chart::TimeAxisTicker>::create(bottom);
    bottom->setTicker(time_axis_);
    bottom->grid()->setVisible(false);
    bottom->setSubTicks(false);
    bottom->setTickLength(0, 8);
    bottom->setTickLabelFont(QFont(QStringLiteral("Arial"), 8, QFont::Normal));
    bottom->setLabel(QString());

    for (QCPAxis* axis : { left, right, plot_->xAxis2 })
        axis->setBasePen(QPen(kAxisGrey, 1));

    pen1 = QPen(kVoltageGreen, 2);
    pen2 = QPen(kCurrentBlue, 2);
    curve1 = new LiveGraph(bottom, left);
    curve1->setData(QSharedPointer<RingGraphData>::create());
    curve1->setPen(pen1);
    right->setVisible(true);
    curve2 = new LiveGraph(bottom, right);
    curve2->setData(QSharedPointer<RingGraphData>::create());
    curve2->setPen(pen2);
    // Without a channel graph QCustomPlot fills down to the value 0 of the right axis, which
    // is the invisible zero baseline under every point of the current curve.
    curve2->setBrush(QColor(0, 122, 255, 30));

    set_graph1_data(0, true);
    set_graph2_data(1, true);
    apply_axis_pens();

    left->setRange(0, 6);
    right->setRange(0, 1);

    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot_->axisRect()->setRangeDrag(Qt::Horizontal);
    plot_->axisRect()->setRangeZoom(Qt::Horizontal);

    strip_ = new OverviewStrip(ui_.overview, live_, plot_, chart_options_, this);
    strip_->initThumbnailChart();
    if (ui_.verticalLayoutGraphContainer)
        ui_.verticalLayoutGraphContainer->setSpacing(2);

    ensureTimeAxisVisible();
    initMouseCrosshair();
    first_point_time_.reset();
    replot_in_frame(plot_);
}

LiveChart::CurveSummary LiveChart::curve1_summary() const
{
    CurveSummary s;
    if (!curve1 || curve1->data()->isEmpty())
        return s;
    s.points = curve1->data()->size();
    s.last_value = (curve1->data()->constEnd() - 1)->value;
    return s;
}

void LiveChart::initMouseCrosshair()
{
    try {
        // Every paint buffer is cleared and blended on each replot, 50 times a second while
        // data streams: the overlay (selection rectangle, unused here) shares the plot's buffer,
        // and the crosshair on top gets a buffer of its own only while it shows, so that a
        // mouse move repaints it alone (set_crosshair_shown).
        plot_->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
        plot_->addLayer(QStringLiteral("crosshair"), plot_->layer(QStringLiteral("overlay")),
            QCustomPlot::limAbove);
        crosshair_layer_ = plot_->layer(QStringLiteral("crosshair"));
        crosshair_layer_->setMode(QCPLayer::lmLogical);

        crosshair_v = new QCPItemStraightLine(plot_);
        crosshair_v->setLayer(crosshair_layer_);
        crosshair_v->setPen(QPen(QColor(0xFF, 0x6B, 0x35), 1, Qt::DashLine));
        crosshair_v->setSelectable(false);
        crosshair_v->setVisible(false);

        crosshair_label = new QCPItemText(plot_);
        crosshair_label->setLayer(crosshair_layer_);
        crosshair_label->setColor(kAxisText);
        crosshair_label->setPen(QPen(QColor(0xFF, 0x6B, 0x35), 2));
        crosshair_label->setBrush(QColor(255, 255, 255, 240));
        crosshair_label->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Bold));
        crosshair_label->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
        crosshair_label->setTextAlignment(Qt::AlignLeft);
        crosshair_label->setPadding(QMargins(6, 4, 6, 4));
        crosshair_label->setSelectable(false);
        crosshair_label->setText(QString());
        crosshair_label->setVisible(false);

        plot_->setMouseTracking(true);
        connect(plot_, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { onMouseMoved(event->localPos()); });
        plot_->installEventFilter(this);
    } catch (const std::exception& e) {
        gui_chart_log().warning("Crosshair initialization failed: {}", e.what());
    }
}

bool LiveChart::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == plot_ && event->type() == QEvent::Leave)
        onMouseLeave();
    return QObject::eventFilter(watched, event);
}

void LiveChart::set_draw_timer(QTimer* timer)
{
    const QPointer<QTimer> watched(timer);
    draw_running_ = [watched] { return watched && watched->isActive(); };
}

bool LiveChart::draw_timer_running() const
{
    return draw_running_ && draw_running_();
}

void LiveChart::update_fps_label(double fps)
{
    const QString text = QString::number(fps, 'f', 1) + QStringLiteral("Hz");
    set_live_text(ui_.labelFps, text);
}

void LiveChart::take_snapshot(std::optional<Quantity> q1, std::optional<Quantity> q2, Snapshot& s)
{
    auto column = [](std::optional<Quantity> q) -> std::optional<SampleRings::Column> {
        if (!q)
            return std::nullopt;
        const int c = chart::quantity_info(*q).column;
        if (c < 0)
            return std::nullopt;
        return static_cast<SampleRings::Column>(c);
    };
    const auto column1 = column(q1);
    const auto column2 = column(q2);
    // Changed quantities draw everything afresh, as does a store cleared since the last tick.
    std::optional<RealtimeData::FeedMark> since;
    if (feed_.valid && q1 == feed_.q1 && q2 == feed_.q2)
        since = feed_.mark;
    RealtimeData::NewestRows rows = live_.newest_rows(since, kWindowSamples, column1, column2);
    const int n = rows.rows;
    s.rows = n;
    s.rebuild = rows.rebuild;
    s.fresh = rows.fresh;
    s.drop = s.rebuild ? 0 : std::max(0, feed_.rows + s.fresh - n);
    s.first_fresh = static_cast<int>(rows.times.size()) - s.fresh;
    if (n > 0) {
        const size_t count = rows.times.size();
        const size_t w = static_cast<size_t>(std::min(kWindowSamples, n));
        s.window_first = rows.times[count - w];
        s.window_last = rows.times[count - 1];
        auto window_max = [&](const std::vector<double>& v) {
            return *std::max_element(v.end() - static_cast<std::ptrdiff_t>(w), v.end());
        };
        if (column1)
            s.max1 = window_max(rows.values1);
        if (column2)
            s.max2 = window_max(rows.values2);
    }
    s.times = std::move(rows.times);
    s.values1 = std::move(rows.values1);
    s.values2 = std::move(rows.values2);
    feed_ = FeedState { true, rows.mark, q1, q2, n };
}

void LiveChart::draw_graph()
{
    if (rate_source_)
        update_fps_label(rate_source_());
    if (graph_keep_flag || !curve1)
        return;

    const auto q1 = chart::quantity_at(ui_.comboGraph1Data->currentIndex());
    const auto q2 = chart::quantity_at(ui_.comboGraph2Data->currentIndex());
    Snapshot s;
    take_snapshot(q1, q2, s);
    // Nothing new and the view where the last tick left it: the chart and the strip would be
    // drawn exactly as they are, so neither is repainted (at slow rates most ticks are so).
    const QCPRange shown = plot_->xAxis->range();
    if (!s.rebuild && s.fresh == 0 && last_x_range_ && shown.lower == last_x_range_->lower
        && shown.upper == last_x_range_->upper)
        return;

    auto feed = [&](QCPGraph* curve, const std::vector<double>& values, bool has_data) {
        RingGraphData* data = ring_data(curve);
        if (!has_data) {
            data->clear();
            return;
        }
        if (s.rebuild)
            data->clear();
        else
            data->drop_front(s.drop);
        data->append(s.times, values, s.first_fresh);
    };
    const bool has1 = s.max1.has_value();
    const bool has2 = s.max2.has_value();
    feed(curve1, s.values1, has1);
    feed(curve2, s.values2, has2);

    apply_y_rule(Side::Left, q1, s.max1);
    apply_y_rule(Side::Right, q2, s.max2);
    apply_axis_pens();

    first_point_time_ = has1 ? std::optional<double>(s.window_first) : std::nullopt;
    time_axis_->set_first_point_time(first_point_time_);
    strip_->set_first_point_time(first_point_time_);
    {
        const OverviewStrip::DrawTick tick(*strip_);
        if (has1) {
            const chart::Range r = chart::window_x_range(s.window_first, s.window_last);
            plot_->xAxis->setRange(r.lower, r.upper);
            strip_->updateThumbnailSelection(s.window_first, s.window_last);
        }
        strip_->updateThumbnailChart();
    }
    replot_in_frame(plot_);
    last_x_range_ = chart::Range { plot_->xAxis->range().lower, plot_->xAxis->range().upper };
}

void LiveChart::apply_y_rule(Side side, std::optional<Quantity> q, std::optional<double> m)
{
    if (!q || !m)
        return;
    const bool left = side == Side::Left;
    QCPAxis* axis = left ? plot_->yAxis : plot_->yAxis2;
    QCPAxisTickerFixed* ticker = left ? left_ticker_.data() : right_ticker_.data();
    const bool temperature = chart::is_temperature(*q);
    const char* failure = nullptr;
    if (*q == Quantity::Power)
        failure = left ? "功率轴调整失败: " : "右侧功率轴调整失败: ";
    else if (temperature)
        failure = left ? "温度轴调整失败: " : "右侧温度轴调整失败: ";
    else if (!left && *q == Quantity::Current)
        failure = "电流轴调整失败: ";
    try {
        const double top = axis->range().upper;
        const auto change = chart::y_range_rule(side, *q, m, top);
        if (!change)
            return;
        switch (change->kind) {
        case chart::RuleKind::Power:
            if (left)
                gui_chart_log().info(
                    "功率轴调整: {:.1f}W -> {:.1f}W (当前功率: {:.2f}W)", top, change->target, *m);
            else
                gui_chart_log().info("右侧功率轴调整: {:.1f}W -> {:.1f}W (当前功率: {:.2f}W)", top,
                    change->target, *m);
            break;
        case chart::RuleKind::Temperature:
            if (left)
                gui_chart_log().info("温度轴调整: {:.1f}°C -> {:.1f}°C (当前温度: {:.1f}°C)", top,
                    change->target, *m);
            else
                gui_chart_log().info("右侧温度轴调整: {:.1f}°C -> {:.1f}°C (当前温度: {:.1f}°C)",
                    top, change->target, *m);
            break;
        case chart::RuleKind::Current:
            gui_chart_log().info(
                "电流轴调整: {:.2f}A -> {:.2f}A (当前电流: {:.2f}A)", top, change->target, *m);
            break;
        case chart::RuleKind::Voltage:
            break;
        }
        axis->setRange(0, change->target);
        ticker->setTickStep(change->major);
    } catch (const std::exception& e) {
        if (failure)
            gui_chart_log().warning("{}{}", failure, e.what());
    }
}

void LiveChart::apply_axis_pens()
{
    auto apply = [](QCPAxis* axis, const QPen& pen) {
        axis->setBasePen(pen);
        QColor tick = pen.color();
        tick.setAlpha(180);
        axis->setTickPen(QPen(tick, 1));
        axis->setSubTickPen(QPen(tick, 1));
        axis->setTickLabelColor(pen.color());
        axis->setLabelColor(pen.color());
    };
    apply(plot_->yAxis, pen1);
    apply(plot_->yAxis2, pen2);
}

void LiveChart::update_pen()
{
    pen1 = QPen(kVoltageGreen, 2);
    pen2 = QPen(kCurrentBlue, 2);
    if (!curve1)
        return;
    paint_theme_background(plot_);
    strip_->paint_theme_background();
    curve1->setPen(pen1);
    curve2->setPen(pen2);
    apply_axis_pens();
    ensureTimeAxisVisible(); // its text colour follows the theme
    replot_in_frame(plot_);
}

void LiveChart::set_graph1_data(int index, bool skip_update)
{
    const auto q = chart::quantity_at(index);
    if (q == Quantity::None) {
        ui_.widgetGraph1->hide();
        return;
    }
    ui_.widgetGraph1->show();
    if (q)
        plot_->yAxis->setLabel(axis_title(*q));
    if (!skip_update && draw_timer_running()) {
        const chart::Range r =
            chart::collapsed_range({ plot_->yAxis->range().lower, plot_->yAxis->range().upper });
        plot_->yAxis->setRange(r.lower, r.upper);
        draw_graph();
    }
}

void LiveChart::set_graph2_data(int index, bool skip_update)
{
    const auto q = chart::quantity_at(index);
    if (q == Quantity::None) {
        plot_->yAxis2->setVisible(false);
        replot_in_frame(plot_);
        return;
    }
    plot_->yAxis2->setVisible(true);
    if (q)
        plot_->yAxis2->setLabel(axis_title(*q));
    if (!skip_update && draw_timer_running()) {
        const chart::Range r =
            chart::collapsed_range({ plot_->yAxis->range().lower, plot_->yAxis->range().upper });
        plot_->yAxis->setRange(r.lower, r.upper);
        draw_graph();
    }
    replot_in_frame(plot_);
}

void LiveChart::handle_clear_clicked()
{
    if (!CustomMessageBox::question(
            host_.host_window(), tr_main("警告"), tr_main("确定要清空数据缓冲区吗？")))
        return;
    clear_without_question();
}

bool LiveChart::clear_without_question(std::optional<int> new_length)
{
    const int length = new_length ? *new_length : live_.data_length();
    try {
        // All ten rings, temperatures included: their rows belong to the samples cleared.
        live_.clear(length, host_.now());
    } catch (const std::bad_alloc&) {
        gui_chart_log().error("Buffer clear failed: out of memory for {} points; keeping {}",
            length, live_.data_length());
        return false;
    }
    reset_after_store_clear();
    return true;
}

void LiveChart::reset_after_store_clear()
{
    feed_ = FeedState {};
    last_x_range_.reset();
    if (!curve1)
        return;
    ring_data(curve1)->clear();
    ring_data(curve2)->clear();
    strip_->clear_curves();
    hide_crosshair();
    first_point_time_.reset();
    time_axis_->set_first_point_time(std::nullopt);
    strip_->set_first_point_time(std::nullopt);
    replot_in_frame(plot_);
}

void LiveChart::handle_keep_clicked()
{
    graph_keep_flag = !graph_keep_flag;
    ui_.btnGraphKeep->setText(graph_keep_flag ? tr_main("继续") : tr_main("暂停"));
    ui_.comboGraph1Data->setEnabled(!graph_keep_flag);
    ui_.comboGraph2Data->setEnabled(!graph_keep_flag);
    apply_mouse_rule();
}

void LiveChart::handle_auto_scale_clicked()
{
    _graph_auto_scale_flag = !_graph_auto_scale_flag;
    ui_.btnGraphAutoScale->setText(_graph_auto_scale_flag ? tr_main("适应") : tr_main("手动"));
    apply_mouse_rule();
}

void LiveChart::apply_mouse_rule()
{
    // Panning along X is offered while the view is not being moved by the draw tick.
    const bool x_on = graph_keep_flag || !_graph_auto_scale_flag;
    plot_->setInteraction(QCP::iRangeDrag, x_on);
    plot_->setInteraction(QCP::iRangeZoom, x_on);
}

void LiveChart::ensureTimeAxisVisible()
{
    try {
        QCPAxis* bottom = plot_->xAxis;
        const QPen grey(kAxisGrey, 1);
        const QColor text = time_axis_text();
        // Called every 100th sample: a repaint only when something had really changed.
        if (bottom->tickLabelColor() == text && bottom->basePen() == grey
            && bottom->tickPen() == grey && bottom->visible())
            return;
        bottom->setTickLabelColor(text);
        bottom->setBasePen(grey);
        bottom->setTickPen(grey);
        bottom->setVisible(true);
        replot_in_frame(plot_);
    } catch (const std::exception& e) {
        gui_chart_log().warning("Time axis visibility setup failed: {}", e.what());
    }
}

} // namespace kvt
