// The main window's live chart: two quantities on a plot inside widgetGraph1 (left axis green,
// right axis blue with a fill), the Y range steps, the time axis, the crosshair readout and the
// overview strip. The main window owns it, runs draw_graph on its draw timer and forwards the
// chart buttons' by-name slots here. GUI thread only; the store's lock is held only to copy
// samples.
#pragma once

#include "chart_math.h"
#include "chart_widgets.h"
#include "realtime_data.h"

#include <QObject>
#include <QPen>
#include <QPointer>
#include <QSharedPointer>

#include <cstdint>
#include <functional>
#include <optional>

class QCPAxis;
class QCPAxisTickerFixed;
class QCPGraph;
class QCPItemStraightLine;
class QCPItemText;
class QCPLayer;
class QCustomPlot;
class QTimer;

namespace kvt {

class ChartOptions;
class MainWindowHost;

/// The drawing set-up both live plots share (the chart and the overview strip).
void prepare_live_plot(QCustomPlot* plot);
class OverviewStrip;
class Setting;

namespace chart {
    class TimeAxisTicker;
}

class LiveChart : public QObject
{
    Q_OBJECT
public:
    /// Creates the plot inside `ui.widgetGraph1` and connects the two quantity combos (by
    /// index). Builds nothing else yet: initGraph does.
    LiveChart(const ChartWidgets& ui, RealtimeData& live, Setting& setting,
        ChartOptions& chart_options, MainWindowHost& host, QObject* parent = nullptr);
    ~LiveChart() override;

    /// Builds the chart, its time axis, crosshair and the overview strip. Call once.
    void initGraph();

    /// The draw tick: the rate label, then (unless paused) the new samples onto the curves,
    /// the Y rules, the newest 200 samples in view and the strip.
    void draw_graph();

    /// The quantity of a combo index on the left (1) or right (2) side. "无" on the left hides
    /// the chart, on the right the right axis. Unless `skip_update`, and only while the draw
    /// timer runs, the left range restarts from 0 and a draw tick runs at once.
    void set_graph1_data(int index, bool skip_update = false);
    void set_graph2_data(int index, bool skip_update = false);

    /// btnGraphClear: asks, then empties the store (all ten rings) and every curve.
    void handle_clear_clicked();
    /// The same without the question (connect, new buffer length): the one road that clears the
    /// store, at the host's clock. The store is rebuilt at `new_length` when given, else at its
    /// length. False (store and curves untouched, logged) when memory runs out.
    bool clear_without_question(std::optional<int> new_length = std::nullopt);
    /// btnGraphKeep: pauses or resumes drawing.
    void handle_keep_clicked();
    /// btnGraphAutoScale: automatic or manual scaling (only the mouse rule differs).
    void handle_auto_scale_clicked();

    /// Re-applies the time axis colours and shows it.
    void ensureTimeAxisVisible();
    /// Rebuilds both pens (fixed colours) and applies them; for the theme switch.
    void update_pen();
    /// labelFps: the sample rate with one decimal and "Hz".
    void update_fps_label(double fps);

    /// Where draw_graph reads the sample rate for labelFps (the main window's rate counter).
    void set_rate_source(std::function<double()> fps) { rate_source_ = std::move(fps); }

    /// Whether drawing runs (a quantity change redraws at once only then): while `timer` is
    /// active, or as `running` says.
    void set_draw_timer(QTimer* timer);

    void set_draw_running(std::function<bool()> running) { draw_running_ = std::move(running); }

    /// Crosshair: `pos` in widgetGraph1 pixels. Outside the plot area it acts as leaving.
    void onMouseMoved(const QPointF& pos);
    void onMouseLeave();

    struct SampleReadout
    {
        double voltage;
        double current;
        double time; ///< the store's seconds
        QString time_text; ///< local time of day, HH:MM:SS.mmm
    };

    /// The stored sample nearest to `x` (the store's seconds), the earliest on a tie; none for
    /// an empty store. Takes the store's lock.
    std::optional<SampleReadout> getDataAtPosition(double x);

    bool graph_keep_flag = false;

    bool graph_auto_scale_flag() const { return _graph_auto_scale_flag; }

    std::optional<double> first_point_time() const { return first_point_time_; }

    QCustomPlot* plot() const { return plot_; }

    /// What the left curve holds, for callers that do not include the plotting library.
    struct CurveSummary
    {
        int points = 0;
        std::optional<double> last_value;
    };

    CurveSummary curve1_summary() const;

    OverviewStrip* overview() const { return strip_; }

    // The chart's items, as the main window and tests reach them.
    QCPGraph* curve1 = nullptr;
    QCPGraph* curve2 = nullptr;
    QCPItemStraightLine* crosshair_v = nullptr;
    QCPItemText* crosshair_label = nullptr;
    QPen pen1;
    QPen pen2;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Snapshot;

    /// Rows of the store already on the curves, so that a tick copies only what is new.
    struct FeedState
    {
        bool valid = false;
        RealtimeData::FeedMark mark;
        std::optional<chart::Quantity> q1;
        std::optional<chart::Quantity> q2;
        int rows = 0;
    };

    void take_snapshot(
        std::optional<chart::Quantity> q1, std::optional<chart::Quantity> q2, Snapshot& s);
    void apply_y_rule(
        chart::Side side, std::optional<chart::Quantity> q, std::optional<double> window_max);
    void apply_axis_pens();
    void apply_mouse_rule();
    /// Empties the curves, crosshair and first-point marker once the store was cleared.
    void reset_after_store_clear();
    void hide_crosshair();
    void initMouseCrosshair();
    bool draw_timer_running() const;

    ChartWidgets ui_;
    RealtimeData& live_;
    Setting& setting_;
    ChartOptions& chart_options_;
    MainWindowHost& host_;

    QCustomPlot* plot_ = nullptr;
    OverviewStrip* strip_ = nullptr;
    QSharedPointer<chart::TimeAxisTicker> time_axis_;
    QSharedPointer<QCPAxisTickerFixed> left_ticker_;
    QSharedPointer<QCPAxisTickerFixed> right_ticker_;
    QCPLayer* crosshair_layer_ = nullptr;
    bool _graph_auto_scale_flag = true;
    std::optional<double> first_point_time_;
    FeedState feed_;
    std::optional<chart::Range> last_x_range_; // the X range the last drawing tick left
    std::function<double()> rate_source_;
    std::function<bool()> draw_running_;
};

} // namespace kvt
