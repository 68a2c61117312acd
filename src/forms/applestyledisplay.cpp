/*
 * A fixed-size rounded panel widget showing one number with an optional unit, coloured by a theme.
 * setValue and setIntValue accept strings or numbers, store a double, and value_text formats it
 * with the current precision. An object name set on the widget picks the unit and theme until
 * setUnit is called. Painting reuses a cached panel pixmap and cached static-text layouts, and
 * records what it drew so update_if_changed can skip repaints when nothing visible changed.
 */
#include "applestyledisplay.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

// Size limits in pixels: from 200x50 up to 280x60, with the text inset 12 px on each side.
constexpr int kMinWidth = 200;
constexpr int kMinHeight = 50;
constexpr int kMaxWidth = 280;
constexpr int kMaxHeight = 60;
constexpr int kTextInset = 12;
constexpr int kValuePointSize = 22;

// Where a number overflowed or underflowed: the decimal order of its first significant digit.
// Positive means too large (infinity), otherwise too small (zero).
long long decimal_order(const std::string& number)
{
    // Example: "123.4e5" has 3 whole digits and exponent 5, giving 8; "0.004e-2" has two leading
    // fractional zeros and exponent -2, giving -4.
    std::string mantissa = number;
    long long exponent = 0;
    const auto e = mantissa.find_first_of("eE");
    if (e != std::string::npos) {
        const std::string exp_text = mantissa.substr(e + 1);
        mantissa.resize(e);
        const char* begin = exp_text.data();
        if (!exp_text.empty() && *begin == '+')
            ++begin;
        // An exponent too large for long long becomes half the limit with its sign, so adding a
        // digit count cannot overflow.
        const auto r = std::from_chars(begin, exp_text.data() + exp_text.size(), exponent);
        if (r.ec == std::errc::result_out_of_range)
            exponent = exp_text.find('-') == std::string::npos
                ? std::numeric_limits<long long>::max() / 2
                : std::numeric_limits<long long>::min() / 2;
    }
    const auto point = mantissa.find('.');
    const std::string whole = mantissa.substr(0, point);
    // Signs and leading zeros of the whole part are skipped.
    const auto first_whole = whole.find_first_not_of("+-0");
    if (first_whole != std::string::npos)
        return exponent + static_cast<long long>(whole.size() - first_whole);
    // No point and only zeros, as in "000", counts as too small.
    if (point == std::string::npos)
        return std::numeric_limits<long long>::min() / 2; // all zeros
    const std::string fraction = mantissa.substr(point + 1);
    const auto first_fraction = fraction.find_first_not_of('0');
    if (first_fraction == std::string::npos)
        return std::numeric_limits<long long>::min() / 2;
    return exponent - static_cast<long long>(first_fraction);
}

// Out-of-range matches become infinity or zero according to decimal_order; any other parse failure
// gives 0.
double number_from(const QString& matched)
{
    const std::string text = matched.toStdString();
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars takes no leading '+'.
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        ++begin;
    double result = 0.0;
    const auto r = std::from_chars(begin, end, result, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range)
        result = decimal_order(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    else if (r.ec != std::errc())
        result = 0.0;
    return negative ? -result : result;
}

QFont choose_value_font()
{
    // Falls back to Arial when the font database resolves the requested family to something else.
    QFont font(QStringLiteral("SF Pro Display"), kValuePointSize, QFont::Medium);
    if (QFontInfo(font).family() != QLatin1String("SF Pro Display"))
        font = QFont(QStringLiteral("Arial"), kValuePointSize, QFont::Medium);
    return font;
}

} // namespace

AppleStyleDisplay::AppleStyleDisplay(QWidget* parent) : QWidget(parent)
{
    // The widget is held between the minimum and maximum sizes above.
    setMinimumSize(kMinWidth, kMinHeight);
    setMaximumSize(kMaxWidth, kMaxHeight);
    // Generated forms call the non-virtual QObject::setObjectName, so follow the signal.
    connect(this, &QObject::objectNameChanged, this, &AppleStyleDisplay::apply_object_name);
}

// NaN and infinities give 0; finite values truncate toward zero and clamp to int, so 3e10 gives
// INT_MAX and -2.7 gives -2.
int AppleStyleDisplay::intValue() const
{
    if (!std::isfinite(value_))
        return 0;
    const double t = std::trunc(value_);
    if (t >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (t <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(t);
}

QString AppleStyleDisplay::value_text() const
{
    if (std::isnan(value_))
        return QStringLiteral("nan");
    if (std::isinf(value_))
        return value_ > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Precision 0 truncates rather than rounds: 2.9 shows "2", and -0.4 truncates to -0.0, which
    // is replaced by 0 so no "-0" appears.
    if (precision_ == 0) {
        const double whole = std::trunc(value_);
        return QString::number(whole == 0.0 ? 0.0 : whole, 'f', 0);
    }
    // Rounding to precision_ digits is left to QString::number.
    return QString::number(value_, 'f', precision_);
}

QFont AppleStyleDisplay::value_font() const
{
    // Chosen once on first use and shared by every instance.
    static const QFont font = choose_value_font();
    return font;
}

// Any other theme name, "default" included, gets the grey pair; only background and border differ
// between themes.
AppleStyleDisplay::Theme AppleStyleDisplay::theme_colours(const QString& theme)
{
    const QColor text(255, 255, 255, 255);
    const QColor unit(255, 255, 255, 200);
    if (theme == QLatin1String("voltage"))
        return { QColor(52, 199, 89, 200), QColor(46, 179, 79, 255), text, unit };
    if (theme == QLatin1String("current"))
        return { QColor(0, 122, 255, 200), QColor(0, 108, 230, 255), text, unit };
    if (theme == QLatin1String("power"))
        return { QColor(255, 59, 48, 200), QColor(230, 45, 38, 255), text, unit };
    return { QColor(72, 72, 74, 255), QColor(60, 60, 62, 255), text, unit };
}

double AppleStyleDisplay::parse_text(const QString& text)
{
    // Finds the first number anywhere in the text, so "12.5 V" gives 12.5 and "abc" gives 0; "5."
    // and ".5" also match.
    static const QRegularExpression number(
        QStringLiteral("[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?"));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0.0;
    const QRegularExpressionMatch m = number.match(trimmed);
    if (!m.hasMatch())
        return 0.0;
    return number_from(m.captured(0));
}

// Strings go through parse_text; other types use QVariant's double conversion, and a null, invalid
// or unconvertible value gives 0.
void AppleStyleDisplay::setValue(const QVariant& value)
{
    double parsed = 0.0;
    if (!value.isValid() || value.isNull()) {
        parsed = 0.0;
    } else if (value.userType() == QMetaType::QString) {
        parsed = parse_text(value.toString());
    } else {
        bool ok = false;
        parsed = value.toDouble(&ok);
        if (!ok)
            parsed = 0.0;
    }
    value_ = parsed;
    update_if_changed();
}

void AppleStyleDisplay::setIntValue(const QVariant& value)
{
    // Reduces the input to a whole number first, then hands it to setValue as a double.
    long long whole = 0;
    if (value.isValid() && !value.isNull()) {
        switch (value.userType()) {
        case QMetaType::QString: {
            // A whole-number text only: "12.5" does not convert and gives 0.
            const std::string text = value.toString().trimmed().toStdString();
            const char* begin = text.data();
            const char* end = begin + text.size();
            if (begin != end && *begin == '+')
                ++begin;
            long long parsed = 0;
            const auto r = std::from_chars(begin, end, parsed);
            // The whole trimmed text must be consumed: "12abc" gives 0, as does an integer out of
            // long long range.
            if (r.ec == std::errc() && r.ptr == end && begin != end)
                whole = parsed;
            break;
        }
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = value.toDouble();
            // Magnitudes from about 9.2e18 up would overflow long long, so they give 0, as do NaN
            // and infinities.
            if (std::isfinite(d) && std::fabs(d) < 9.2e18)
                whole = static_cast<long long>(std::trunc(d));
            break;
        }
        default: {
            bool ok = false;
            const qlonglong n = value.toLongLong(&ok);
            whole = ok ? n : 0;
            break;
        }
        }
    }
    // Integers above 2^53 may round in the conversion to double.
    setValue(static_cast<double>(whole));
}

void AppleStyleDisplay::setPrecision(int count)
{
    // Negative counts are clamped to 0.
    precision_ = std::max(0, count);
    update_if_changed();
}

void AppleStyleDisplay::setUnit(const QString& text)
{
    unit_ = text;
    // An explicit unit stops apply_object_name from overriding the unit and theme.
    auto_unit_ = false;
    update_if_changed();
}

// Compares against what paintEvent recorded; a precision change is caught because it changes
// value_text.
void AppleStyleDisplay::update_if_changed()
{
    // Until the first paint there is nothing to compare with.
    if (drawn_ && drawn_text_ == value_text() && drawn_unit_ == unit_ && drawn_theme_ == theme_)
        return;
    update();
}

void AppleStyleDisplay::setDigitCount(int count)
{
    // Up to 4 digits gives 1 decimal, 5 or 6 give 2, more give 3.
    if (count <= 4)
        setPrecision(1);
    else if (count <= 6)
        setPrecision(2);
    else
        setPrecision(3);
}

QSize AppleStyleDisplay::sizeHint() const
{
    // Both hints are the minimum size.
    return { kMinWidth, kMinHeight };
}

QSize AppleStyleDisplay::minimumSizeHint() const
{
    return { kMinWidth, kMinHeight };
}

void AppleStyleDisplay::apply_object_name(const QString& name)
{
    if (!auto_unit_)
        return;

    struct Rule
    {
        const char* needle;
        const char* unit;
        const char* theme;
    };

    // First match wins: a name holding both "Power" and "Voltage" is a voltage.
    static const Rule rules[] = {
        { "Voltage", "V", "voltage" },
        { "Current", "A", "current" },
        { "Power", "W", "power" },
        { "AvgPower", "W", "power" },
        { "Energe", "J", "default" },
        { "Resistence", "Wh", "default" },
    };
    // Case-sensitive substring search; a name matching no rule leaves unit and theme as they were.
    for (const Rule& r : rules) {
        if (name.contains(QLatin1String(r.needle), Qt::CaseSensitive)) {
            unit_ = QString::fromLatin1(r.unit);
            theme_ = QString::fromLatin1(r.theme);
            update_if_changed();
            return;
        }
    }
}

void AppleStyleDisplay::lay_out(LaidOutText& cache, const QString& text, const QFont& font)
{
    // Re-laid out only when the text changes; the font is not part of the key, and each cache here
    // is only ever used with one font.
    if (cache.ready && cache.text == text)
        return;
    const QFontMetricsF metrics(font);
    cache.ready = true;
    cache.text = text;
    cache.layout.setTextFormat(Qt::PlainText);
    cache.layout.setText(text);
    cache.layout.prepare(QTransform(), font);
    // advance is the fractional width used for centring; box_width is the whole-pixel width used
    // to size the boxes.
    cache.advance = metrics.horizontalAdvance(text);
    cache.box_width = QFontMetrics(font).horizontalAdvance(text);
    cache.height = metrics.ascent() + metrics.descent();
}

const QPixmap& AppleStyleDisplay::panel()
{
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels with the ratio set, so it stays sharp on high-DPI screens and still
    // draws at logical size.
    const QSize pixels = size() * ratio;
    // The cached pixmap is rebuilt only when pixel size, device pixel ratio or theme changes.
    if (panel_.size() == pixels && panel_.devicePixelRatio() == ratio && panel_theme_ == theme_)
        return panel_;
    const Theme colours = theme_colours(theme_);
    panel_ = QPixmap(pixels);
    panel_.setDevicePixelRatio(ratio);
    panel_.fill(Qt::transparent);
    panel_theme_ = theme_;
    QPainter p(&panel_);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRect area = rect();
    p.setPen(Qt::NoPen);
    p.setBrush(colours.background);
    p.drawRoundedRect(area, 12, 12);
    p.setPen(QPen(colours.border, 1));
    p.setBrush(Qt::NoBrush);
    // The border is inset 1 px with radius 11 so the 1 px pen stays inside the filled shape.
    p.drawRoundedRect(area.adjusted(1, 1, -1, -1), 11, 11);
    return panel_;
}

void AppleStyleDisplay::paintEvent(QPaintEvent*)
{
    const Theme colours = theme_colours(theme_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.drawPixmap(0, 0, panel());

    const QFont font = value_font();
    const QString text = value_text();
    // Records what is drawn so update_if_changed can skip identical repaints.
    drawn_ = true;
    drawn_text_ = text;
    drawn_unit_ = unit_;
    drawn_theme_ = theme_;
    const QRect text_area = rect().adjusted(kTextInset, 0, -kTextInset, 0);
    lay_out(value_layout_, text, font);

    // Each text sits where drawText centres it in its box: its advance and its line height
    // (ascent + descent) centred.
    auto draw_centred = [&p](const LaidOutText& t, const QRectF& box, const QFont& f) {
        p.setFont(f);
        const QPointF top_left(
            box.x() + (box.width() - t.advance) / 2, box.y() + (box.height() - t.height) / 2);
        p.drawStaticText(top_left, t.layout);
    };

    if (unit_.isEmpty()) {
        p.setPen(colours.text);
        draw_centred(value_layout_, text_area, font);
        return;
    }

    QFont unit_font = font;
    // The unit is 4 points smaller but at least 16; with the 22-point value font it is 18.
    unit_font.setPointSize(std::max(16, font.pointSize() - 4));
    // A leading space separates the unit from the value.
    const QString unit_text = QLatin1Char(' ') + unit_;
    // The unit box is as wide as the unit measured in the value font; the unit is drawn in the
    // smaller font centred in it.
    lay_out(unit_in_value_font_, unit_text, font);
    lay_out(unit_layout_, unit_text, unit_font);
    const int value_width = value_layout_.box_width;
    const int unit_width = unit_in_value_font_.box_width;
    const double centre = text_area.x() + text_area.width() / 2.0;
    // Value and unit boxes are centred together as one run: centre 140, value 80 and unit 30 give
    // left 85.
    const int left = static_cast<int>(std::floor(centre - (value_width + unit_width) / 2.0));

    p.setPen(colours.text);
    draw_centred(value_layout_, QRectF(left, text_area.y(), value_width, text_area.height()), font);
    p.setPen(colours.unit);
    draw_centred(unit_layout_,
        QRectF(left + value_width, text_area.y(), unit_width, text_area.height()), unit_font);
}
