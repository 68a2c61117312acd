/*
 * Draws the stored voltage and current history in a small QCustomPlot under the main chart,
 * thinned to about kTargetPoints points, with a SelectionRegion item marking the main chart's
 * visible X range. The strip's X axis counts from its first drawn sample (origin_), so every
 * exchange with the main chart adds or subtracts origin_. A user drag on the region emits
 * region_changed, which sets the main chart's range; a change of the main chart's range moves the
 * region; _sync_in_progress, held by a FlagGuard, keeps the two directions from feeding each
 * other. updateThumbnailChart skips copying when shows() finds the same samples and scales, and
 * skips repainting when pixel_key matches shown_key_; setting shown_key_ to 0 forces the next
 * repaint. initThumbnailChart builds everything, and several methods return early until it has
 * run.
 */
#include "overview_strip.h"

#include "chart_options.h"
#include "live_chart.h"
#include "live_plot.h"
#include "realtime_data.h"
#include "time_axis.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kvt {

namespace {

    // Pixel distance from a region edge within which a press takes hold of that edge rather than
    // the body.
    constexpr double kGripPx = 5.0;
    constexpr int kStripHeightPx = 60;
    constexpr int kMinSamples = 10; // the strip draws only from 11 samples on
    // Point budget for the thinning: the step is rows / 1000, so 25,000 rows keep every 25th
    // sample, (24999 / 25) + 1 = 1000 points.
    constexpr int kTargetPoints = 1000;

    /// Sets a flag for the lifetime of the guard, also when the guarded code throws.
    class FlagGuard
    {
    public:
        explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }

        ~FlagGuard() { flag_ = false; }

        FlagGuard(const FlagGuard&) = delete;
        FlagGuard& operator=(const FlagGuard&) = delete;

    private:
        // Held by reference, so the flag must outlive the guard.
        bool& flag_;
    };

    /// QCustomPlot refuses a range without width; a single time gets half a second each side.
    QCPRange usable_range(double lower, double upper)
    {
        if (lower > upper)
            std::swap(lower, upper);
        // Example: lower = upper = 12 gives 11.5..12.5.
        if (!(upper - lower > 0))
            return QCPRange(lower - 0.5, upper + 0.5);
        return QCPRange(lower, upper);
    }

} // namespace

SelectionRegion::SelectionRegion(QCustomPlot* plot) : QCPAbstractItem(plot)
{
    // Clips to the axis rect, which grip_at and draw also take their bounds from; both return
    // early without one.
    setClipToAxisRect(true);
}

void SelectionRegion::set_region(double lower, double upper)
{
    // Keeps lower_ <= upper_, which the body test in grip_at (strictly between left and right)
    // relies on.
    lower_ = std::min(lower, upper);
    upper_ = std::max(lower, upper);
}

double SelectionRegion::pixel(double key) const
{
    // Converts with the strip's time axis.
    return parentPlot()->xAxis->coordToPixel(key);
}

SelectionRegion::Grip SelectionRegion::grip_at(const QPointF& pos) const
{
    const QCPAxisRect* rect = clipAxisRect();
    if (!rect || !rect->rect().contains(pos.toPoint()))
        return Grip::None;
    const double left = pixel(lower_);
    const double right = pixel(upper_);
    // Upper is tested before Lower, so when the edges are within the grip zone of each other, as
    // with left 100 px and right 103 px and a press at 101 px, the upper edge is taken and the
    // region can still be widened.
    if (std::abs(pos.x() - right) <= kGripPx)
        return Grip::Upper;
    if (std::abs(pos.x() - left) <= kGripPx)
        return Grip::Lower;
    if (pos.x() > left && pos.x() < right)
        return Grip::Body;
    return Grip::None;
}

double SelectionRegion::selectTest(const QPointF& pos, bool onlySelectable, QVariant*) const
{
    if (onlySelectable && !mSelectable)
        return -1;
    // Any grip counts as a hit at distance 0; a miss returns -1.
    return grip_at(pos) == Grip::None ? -1 : 0;
}

void SelectionRegion::draw(QCPPainter* painter)
{
    const QCPAxisRect* rect = clipAxisRect();
    if (!rect)
        return;
    const double left = pixel(lower_);
    const double right = pixel(upper_);
    const QRectF area(QPointF(left, rect->top()), QPointF(right, rect->bottom()));
    painter->setPen(Qt::NoPen);
    // Alpha 100 of 255 keeps the curves underneath visible.
    painter->setBrush(QColor(128, 128, 128, 100));
    painter->drawRect(area);
    painter->setPen(QPen(QColor(0x88, 0x88, 0x88), 1));
    painter->drawLine(QLineF(left, rect->top(), left, rect->bottom()));
    painter->drawLine(QLineF(right, rect->top(), right, rect->bottom()));
}

void SelectionRegion::mousePressEvent(QMouseEvent* event, const QVariant&)
{
    // Only the left button takes hold; any other press leaves grip_ at None.
    grip_ = event->button() == Qt::LeftButton ? grip_at(event->pos()) : Grip::None;
    if (grip_ == Grip::None) {
        event->ignore(); // the strip's own pan takes it
        return;
    }
    // The press key and the region at the press are kept, so each move applies the whole delta
    // since the press rather than adding up per-event steps: a body press at key 40 on 30..50
    // dragged to key 45 gives 35..55.
    press_key_ = parentPlot()->xAxis->pixelToCoord(event->pos().x());
    press_lower_ = lower_;
    press_upper_ = upper_;
    event->accept();
}

void SelectionRegion::mouseMoveEvent(QMouseEvent* event, const QPointF&)
{
    // Moves after a release, or after a press that took nothing, do nothing.
    if (grip_ == Grip::None)
        return;
    const double key = parentPlot()->xAxis->pixelToCoord(event->pos().x());
    const double delta = key - press_key_;
    switch (grip_) {
    case Grip::Lower:
        // An edge dragged past the other is reordered by set_region: 30..50 with the lower edge
        // moved by +30 becomes 50..60.
        set_region(press_lower_ + delta, press_upper_);
        break;
    case Grip::Upper:
        set_region(press_lower_, press_upper_ + delta);
        break;
    case Grip::Body:
        set_region(press_lower_ + delta, press_upper_ + delta);
        break;
    case Grip::None:
        break;
    }
    layer()->replot();
    // The only emitter of region_changed, so only user drags reach onThumbnailRegionChanged.
    emit region_changed();
}

void SelectionRegion::mouseReleaseEvent(QMouseEvent*, const QPointF&)
{
    grip_ = Grip::None;
}

// Keeps references to the store and the options, which must outlive the strip; nothing is built
// until initThumbnailChart.
OverviewStrip::OverviewStrip(const OverviewWidgets& ui, RealtimeData& live, QCustomPlot* main_chart,
    ChartOptions& chart_options, QObject* parent)
    : QObject(parent), ui_(ui), live_(live), main_chart_(main_chart), chart_options_(chart_options)
{ }

void OverviewStrip::initThumbnailChart()
{
    thumbnail_frame = new QFrame;
    thumbnail_frame->setObjectName(QStringLiteral("thumbnailFrame"));
    thumbnail_frame->setStyleSheet(
        QStringLiteral("#thumbnailFrame { border: 1px solid #CCCCCC; border-radius: 3px; }"));
    auto* frame_layout = new QHBoxLayout(thumbnail_frame);
    frame_layout->setContentsMargins(1, 1, 1, 1);
    frame_layout->setSpacing(0);

    thumbnail_widget = new LivePlot(thumbnail_frame);
    thumbnail_widget->setObjectName(QStringLiteral("thumbnail_widget"));
    paint_theme_background();
    thumbnail_widget->setContextMenuPolicy(Qt::NoContextMenu);
    prepare_live_plot(thumbnail_widget);
    frame_layout->addWidget(thumbnail_widget);
    chart_options_.attach(thumbnail_widget);

    QCPAxisRect* rect = thumbnail_widget->axisRect();
    rect->setAutoMargins(QCP::msNone);
    // Fixed margins with auto margins off: 25 px at the bottom for the tick labels, and a plot
    // width that does not change as the labels change.
    rect->setMargins(QMargins(18, 2, 18, 25));
    const QPen axis_pen(QColor(0x66, 0x66, 0x66), 1);
    // Both Y axes are drawn as bare lines framing the plot, without ticks, labels or grid.
    for (QCPAxis* axis : { thumbnail_widget->yAxis, thumbnail_widget->yAxis2 }) {
        axis->setVisible(true);
        axis->setTicks(false);
        axis->setTickLabels(false);
        axis->setBasePen(axis_pen);
        axis->grid()->setVisible(false);
    }
    thumbnail_widget->xAxis2->setVisible(false);

    QCPAxis* time_axis = thumbnail_widget->xAxis;
    // A text ticker shows only ticks added explicitly, later from overview_ticks.
    thumbnail_time_axis = QSharedPointer<QCPAxisTickerText>::create();
    thumbnail_time_axis->setSubTickCount(0);
    time_axis->setTicker(thumbnail_time_axis);
    time_axis->grid()->setVisible(false);
    time_axis->setBasePen(axis_pen);
    time_axis->setTickPen(axis_pen);
    time_axis->setTickLength(0, 5);
    time_axis->setSubTicks(false);
    time_axis->setTickLabelFont(QFont(QStringLiteral("Arial"), 8));
    time_axis->setTickLabelPadding(3);
    time_axis->setLabel(QString());

    // Until data arrives the axis shows the time of day from now on.
    const QTime now = QTime::currentTime();
    // Ticks at 0, 10, ..., 40 labelled now, now + 10 s, ..., now + 40 s.
    for (int k = 0; k < 5; ++k)
        thumbnail_time_axis->addTick(
            k * 10, now.addSecs(k * 10).toString(QStringLiteral("HH:mm:ss")));

    // Voltage runs on the left Y axis and current on the right; updateThumbnailChart copies the
    // main chart's two Y ranges onto them.
    thumbnail_curve_voltage = new LiveGraph(time_axis, thumbnail_widget->yAxis);
    thumbnail_curve_voltage->setPen(QPen(QColor(0x34, 0xC7, 0x59), 1.5));
    thumbnail_curve_current = new LiveGraph(time_axis, thumbnail_widget->yAxis2);
    thumbnail_curve_current->setPen(QPen(QColor(0x00, 0x7A, 0xFF), 1));

    thumbnail_widget->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    rect->setRangeDrag(Qt::Horizontal);
    rect->setRangeZoom(Qt::Horizontal);

    // One paint buffer for the whole strip: the unused overlay needs none of its own.
    thumbnail_widget->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    // The region layer sits above the main layer, so the shading covers the curves.
    thumbnail_widget->addLayer(QStringLiteral("region"),
        thumbnail_widget->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    selection_region = new SelectionRegion(thumbnail_widget);
    selection_region->setLayer(QStringLiteral("region"));
    // Region and axis start at the same 0..100 until data or a main chart range arrives.
    selection_region->set_region(0, 100);
    time_axis->setRange(0, 100);

    connect(selection_region, &SelectionRegion::region_changed, this,
        &OverviewStrip::onThumbnailRegionChanged);
    // What the user does to the strip is shown at once and not known to pixel_key: the next
    // redraw always repaints.
    auto forget_shown = [this] { shown_key_ = 0; };
    connect(thumbnail_widget, &QCustomPlot::mousePress, this, forget_shown);
    connect(thumbnail_widget, &QCustomPlot::mouseMove, this, forget_shown);
    connect(thumbnail_widget, &QCustomPlot::mouseRelease, this, forget_shown);
    connect(thumbnail_widget, &QCustomPlot::mouseWheel, this, forget_shown);
    // Moves of the main chart's view move the region.
    connect(main_chart_->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
        &OverviewStrip::onMainViewRangeChanged);
    _sync_in_progress = false;

    QWidget* placeholder = ui_.widgetThumbnailPlaceholder;
    QHBoxLayout* layout = ui_.horizontalLayoutThumbnail;
    // Without a placeholder and layout the strip is still built and updated, only hidden.
    if (!placeholder || !layout) {
        thumbnail_frame->hide();
        return;
    }
    // The frame takes the placeholder's index in the layout, or is appended at the end when the
    // placeholder is not in it.
    const int index = layout->indexOf(placeholder);
    if (index >= 0)
        layout->removeWidget(placeholder);
    placeholder->hide();
    if (index >= 0)
        layout->insertWidget(index, thumbnail_frame);
    else
        layout->addWidget(thumbnail_frame);
    thumbnail_frame->setFixedHeight(kStripHeightPx);
}

void OverviewStrip::paint_theme_background()
{
    if (!thumbnail_widget)
        return;
    // QCustomPlot paints opaquely, so "no background of its own" is the theme's window colour.
    const QPalette palette = QApplication::palette();
    // The cast holds because initThumbnailChart creates the widget as a LivePlot.
    static_cast<LivePlot*>(thumbnail_widget)->set_background(palette.brush(QPalette::Window));
    thumbnail_widget->axisRect()->setBackground(Qt::NoBrush);
    // #333333 labels, or a light grey where that dark grey would not read on a dark window.
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    thumbnail_widget->xAxis->setTickLabelColor(
        dark ? QColor(0xD0, 0xD0, 0xD0) : QColor(0x33, 0x33, 0x33));
    shown_key_ = 0;
    replot_in_frame(thumbnail_widget);
}

void OverviewStrip::updateThumbnailChart()
{
    if (!thumbnail_widget)
        return;
    // Which samples the thinning would keep: the same ones on the same scales draw the same
    // strip, which is then neither copied again nor repainted.
    const Kept kept = live_.read([](const RealtimeData::State& s) {
        Kept k;
        k.rows = s.update_count();
        k.oldest = s.rings.total() - static_cast<std::uint64_t>(k.rows);
        k.step = std::max(1, k.rows / kTargetPoints);
        k.count = k.rows > 0 ? (k.rows - 1) / k.step + 1 : 0;
        return k;
    });
    // Read and cleared together, so a tick's region move is used by this redraw whichever branch
    // follows.
    const bool region_moved = std::exchange(region_moved_, false);
    if (kept.rows <= kMinSamples) {
        if (region_moved) // the region shows the main chart's window
            replot_in_frame(thumbnail_widget);
        return;
    }
    if (shows(kept)) {
        // The tick moved the region to the main chart's window: back to where it is drawn.
        set_region_quietly(shown_->region_lower, shown_->region_upper);
        return;
    }
    const RealtimeData::ThinnedRows cut = live_.thinned_rows(kTargetPoints);
    // The store can change between the two reads, so the sample count is checked again on the copy
    // itself.
    if (cut.rows <= kMinSamples)
        return;
    QVector<double> xs(cut.times.begin(), cut.times.end());
    const QVector<double> volts(cut.voltages.begin(), cut.voltages.end());
    const QVector<double> amps(cut.currents.begin(), cut.currents.end());
    // Example: times 120.0, 120.5, ... become strip keys 0, 0.5, ....
    origin_ = xs.front();
    for (double& x : xs)
        x -= origin_;
    // The last argument tells the graphs the keys are already sorted.
    thumbnail_curve_voltage->setData(xs, volts, true);
    thumbnail_curve_current->setData(xs, amps, true);

    // The strip takes the main chart's Y scales, so its curves have the same shape.
    thumbnail_widget->yAxis->setRange(main_chart_->yAxis->range());
    thumbnail_widget->yAxis2->setRange(main_chart_->yAxis2->range());

    const double first = xs.front();
    const double last = xs.back();
    const double span = last - first;
    // Example: keys 0..500 put the region on 400..500.
    set_region_quietly(std::max(first, last - 0.2 * span), last);
    thumbnail_widget->xAxis->setRange(usable_range(first, last));

    std::optional<double> first_point_x;
    // The first-point time is in main chart time and is moved into strip keys.
    if (first_point_time_)
        first_point_x = *first_point_time_ - origin_;
    const auto ticks = chart::overview_ticks(first, last, thumbnail_widget->axisRect()->width(),
        first_point_x, label_widths_.in(thumbnail_widget->xAxis->tickLabelFont()));
    // An empty result keeps the previous labels.
    if (!ticks.empty()) {
        thumbnail_time_axis->clear();
        for (const chart::AxisTick& t : ticks)
            thumbnail_time_axis->addTick(t.position, t.label);
    }
    // Recorded for shows(), including the region as placed above.
    shown_ = Shown { kept, thumbnail_widget->axisRect()->width(), main_chart_->yAxis->range(),
        main_chart_->yAxis2->range(), first_point_time_, selection_region->lower(),
        selection_region->upper() };
    // Once thousands of samples span the strip, a new one moves nothing by a whole pixel, and
    // the strip (which would look the same) is not repainted.
    const std::size_t key = pixel_key(ticks);
    if (key == shown_key_)
        return;
    shown_key_ = key;
    replot_in_frame(thumbnail_widget);
}

bool OverviewStrip::shows(const Kept& kept) const
{
    if (!shown_ || shown_key_ == 0)
        return false;
    const Shown& s = *shown_;
    // Rows are not compared: 2001 and 2002 rows both give step 2 and count 1001, so they keep the
    // same samples and draw the same strip.
    if (kept.oldest != s.kept.oldest || kept.step != s.kept.step || kept.count != s.kept.count
        || s.width != thumbnail_widget->axisRect()->width() || s.left != main_chart_->yAxis->range()
        || s.right != main_chart_->yAxis2->range())
        return false;
    if (first_point_time_.has_value() != s.first_point_time.has_value())
        return false;
    if (!first_point_time_)
        return true;
    // The star marks the tick within 0.1 s of the first-point time, which moves every tick.
    const QCPAxis* x = thumbnail_widget->xAxis;
    // Compared in whole pixels with the current origin_, so the mark counts as moved only when it
    // lands on another pixel.
    return std::llround(x->coordToPixel(*first_point_time_ - origin_))
        == std::llround(x->coordToPixel(*s.first_point_time - origin_));
}

std::size_t OverviewStrip::pixel_key(const std::vector<chart::AxisTick>& ticks) const
{
    // FNV-1a offset basis and prime.
    std::size_t key = 14695981039346656037ull;
    auto mix = [&key](long long v) {
        key ^= static_cast<std::size_t>(v);
        key *= 1099511628211ull;
    };
    // A point off the finite pixel range maps to -1.
    auto px = [](double p) { return std::isfinite(p) ? std::llround(p) : -1; };
    const QCPAxis* x = thumbnail_widget->xAxis;
    for (const QCPGraph* curve : { thumbnail_curve_voltage, thumbnail_curve_current }) {
        const QCPAxis* y = curve->valueAxis();
        // A point on the pixel of the one before it draws nothing more.
        long long last_x = -2;
        long long last_y = -2;
        for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it) {
            const long long cx = px(x->coordToPixel(it->key));
            const long long cy = px(y->coordToPixel(it->value));
            if (cx == last_x && cy == last_y)
                continue;
            mix(cx);
            mix(cy);
            last_x = cx;
            last_y = cy;
        }
        mix(-3); // between the curves
    }
    mix(px(x->coordToPixel(selection_region->lower())));
    mix(px(x->coordToPixel(selection_region->upper())));
    for (const chart::AxisTick& t : ticks) {
        mix(px(x->coordToPixel(t.position)));
        // Labels are hashed by text, so a new label at the same pixel still changes the key.
        mix(static_cast<long long>(qHash(t.label)));
    }
    const QRect rect = thumbnail_widget->axisRect()->rect();
    mix(rect.width());
    mix(rect.height());
    return key;
}

void OverviewStrip::set_region_quietly(double lower, double upper)
{
    // The region signals only drags by the user, so setting it here sets nothing else off.
    selection_region->set_region(lower, upper);
}

void OverviewStrip::updateThumbnailSelection(double start, double end)
{
    // Skipped during a sync, so a region drag that sets the main chart does not set the region
    // back.
    if (_sync_in_progress || !selection_region)
        return;
    FlagGuard guard(_sync_in_progress);
    set_region_quietly(start - origin_, end - origin_);
    // Only a move made within a draw tick is recorded, for that tick's redraw.
    region_moved_ = region_moved_ || in_tick_;
}

void OverviewStrip::onThumbnailRegionChanged()
{
    if (_sync_in_progress)
        return;
    // The guard is held while the main chart's range is set, so the rangeChanged this emits
    // returns early in onMainViewRangeChanged.
    FlagGuard guard(_sync_in_progress);
    updateMainChartRange(selection_region->lower() + origin_, selection_region->upper() + origin_);
}

void OverviewStrip::updateMainChartRange(double lower, double upper)
{
    // usable_range orders the ends and widens a zero-width range.
    main_chart_->xAxis->setRange(usable_range(lower, upper));
    replot_in_frame(main_chart_);
}

void OverviewStrip::onMainViewRangeChanged(const QCPRange& range)
{
    if (_sync_in_progress || !selection_region)
        return;
    FlagGuard guard(_sync_in_progress);
    set_region_quietly(range.lower - origin_, range.upper - origin_);
    // Within a draw tick the repaint is left to updateThumbnailChart.
    if (in_tick_) {
        region_moved_ = true; // the tick's redraw decides
        return;
    }
    // Outside a tick the strip repaints at once, past the pixel_key check.
    shown_key_ = 0;
    replot_in_frame(thumbnail_widget);
}

void OverviewStrip::clear_curves()
{
    if (!thumbnail_widget)
        return;
    thumbnail_curve_voltage->data()->clear();
    thumbnail_curve_current->data()->clear();
    origin_ = 0.0; // the next samples start at the store's new 0
    // shown_ stays, but shown_key_ 0 makes shows() false, so the next update copies and draws in
    // full.
    shown_key_ = 0;
    replot_in_frame(thumbnail_widget);
}

} // namespace kvt
