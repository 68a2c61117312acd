// The overview strip under the main chart: the whole stored voltage and current history,
// thinned to about a thousand points, with a draggable region that follows the main chart's
// visible X range and moves it when dragged. Built and redrawn by LiveChart. GUI thread only.
#pragma once

#include "chart_widgets.h"
#include "qcustomplot.h"
#include "time_axis.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <optional>

class QFrame;

namespace kvt {

class ChartOptions;
class RealtimeData;

/// A shaded stretch of the strip's X axis between two values, spanning the plot's height.
/// Its edges and its body can be dragged; only drags by the user emit region_changed.
class SelectionRegion : public QCPAbstractItem
{
    Q_OBJECT
public:
    explicit SelectionRegion(QCustomPlot* plot);

    double lower() const { return lower_; }

    double upper() const { return upper_; }

    /// Moves the region without emitting region_changed; the two values may come in any order.
    void set_region(double lower, double upper);

    double selectTest(
        const QPointF& pos, bool onlySelectable, QVariant* details = nullptr) const override;

signals:
    void region_changed();

protected:
    void draw(QCPPainter* painter) override;
    void mousePressEvent(QMouseEvent* event, const QVariant& details) override;
    void mouseMoveEvent(QMouseEvent* event, const QPointF& startPos) override;
    void mouseReleaseEvent(QMouseEvent* event, const QPointF& startPos) override;

private:
    enum class Grip { None, Lower, Upper, Body };

    /// What a press at `pos` would take hold of.
    Grip grip_at(const QPointF& pos) const;
    double pixel(double key) const;

    double lower_ = 0.0;
    double upper_ = 100.0;
    Grip grip_ = Grip::None;
    double press_key_ = 0.0;
    double press_lower_ = 0.0;
    double press_upper_ = 0.0;
};

class OverviewStrip : public QObject
{
    Q_OBJECT
public:
    /// Stores are only read; `main_chart` is the chart whose X range the region follows.
    OverviewStrip(const OverviewWidgets& ui, RealtimeData& live, QCustomPlot* main_chart,
        ChartOptions& chart_options, QObject* parent = nullptr);

    /// Builds the strip and puts it in place of the form's placeholder (hidden without one).
    void initThumbnailChart();
    /// Redraws from the store, under its lock while copying; only with more than 10 samples,
    /// and only when the samples the thinning keeps, the scales, the size or the first-point
    /// mark have changed since the last drawing (else it would draw the same strip).
    void updateThumbnailChart();

    /// For the lifetime of one, moves of the main chart's range (the draw tick's own) only
    /// move the region: the tick's updateThumbnailChart then decides whether to repaint.
    class DrawTick
    {
    public:
        explicit DrawTick(OverviewStrip& strip) : strip_(strip) { strip_.in_tick_ = true; }

        ~DrawTick() { strip_.in_tick_ = false; }

        DrawTick(const DrawTick&) = delete;
        DrawTick& operator=(const DrawTick&) = delete;

    private:
        OverviewStrip& strip_;
    };

    /// Sets the region to the main chart's times `start`..`end`.
    void updateThumbnailSelection(double start, double end);
    /// The user dragged the region: the main chart shows its times.
    void onThumbnailRegionChanged();
    /// Sets the main chart's X range (main chart times) without margin.
    void updateMainChartRange(double lower, double upper);
    /// The main chart's view moved: the region follows.
    void onMainViewRangeChanged(const QCPRange& range);
    /// Takes the theme's window colour as background (at build and on theme switches).
    void paint_theme_background();
    /// Empties both curves (the buffer clear).
    void clear_curves();

    /// The first point's time in the main chart's base, for the star on the axis labels.
    void set_first_point_time(std::optional<double> t) { first_point_time_ = t; }

    QCustomPlot* thumbnail_widget = nullptr;
    QCPGraph* thumbnail_curve_voltage = nullptr;
    QCPGraph* thumbnail_curve_current = nullptr;
    QSharedPointer<QCPAxisTickerText> thumbnail_time_axis;
    SelectionRegion* selection_region = nullptr;
    /// The frame around the strip, which takes the placeholder's place.
    QFrame* thumbnail_frame = nullptr;

    /// Main chart time of the strip's 0: the first stored sample at the last redraw. The strip
    /// counts from its first sample while the main chart counts from the store's start, which
    /// differ once the rings have overflowed.
    double origin() const { return origin_; }

private:
    /// The samples the thinning keeps: every step-th of `rows` from the oldest (its number).
    struct Kept
    {
        int rows = 0;
        std::uint64_t oldest = 0;
        int step = 1;
        int count = 0;
    };

    /// What the strip was last drawn from.
    struct Shown
    {
        Kept kept;
        int width = 0; ///< the strip's plot width, px
        QCPRange left;
        QCPRange right;
        std::optional<double> first_point_time;
        double region_lower = 0.0;
        double region_upper = 0.0;
    };

    /// Whether the strip already shows `kept` as it would draw it now.
    bool shows(const Kept& kept) const;
    void set_region_quietly(double lower, double upper);
    std::size_t pixel_key(const std::vector<chart::AxisTick>& ticks) const;

    OverviewWidgets ui_;
    RealtimeData& live_;
    QCustomPlot* main_chart_;
    ChartOptions& chart_options_;
    bool _sync_in_progress = false;
    double origin_ = 0.0;
    std::optional<double> first_point_time_;
    chart::LabelWidths label_widths_;
    /// What the strip showed at its last replot, in whole pixels: a redraw that would move
    /// no curve point, region edge or tick by a pixel is not repainted.
    std::size_t shown_key_ = 0;
    std::optional<Shown> shown_;
    bool in_tick_ = false;
    bool region_moved_ = false; // by the draw tick, since the strip was drawn
};

} // namespace kvt
