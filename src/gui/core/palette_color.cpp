/*
 * Accepts palette colours in four text forms or as a JSON triple, and keeps accepted text
 * unchanged so that css() can paste it back as given. to_qcolor() parses the text again with the
 * same rgb_pattern as from_text, so both read rgb()/rgba() alike.
 */
#include "palette_color.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace kvt {

namespace {

    const QRegularExpression& rgb_pattern()
    {
        // Each channel is one to three digits, so values up to 999 match here; from_text checks
        // the 255 bound afterwards. The optional fourth group is the alpha.
        static const QRegularExpression re(QStringLiteral(
            R"(^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*(?:,\s*(\d{1,3})\s*)?\)$)"));
        return re;
    }

} // namespace

std::optional<PaletteColor> PaletteColor::from_text(const QString& text)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z]+$"));
    static const QRegularExpression hex(QStringLiteral("^#[0-9A-Fa-f]{3,12}$"));
    PaletteColor color;
    color.text_ = text;
    if (text == QLatin1String("default"))
        return color;
    // Names and hex codes must pass both the strict pattern and Qt's own check, so "#12" or
    // "red;x" is refused.
    if ((name.match(text).hasMatch() || hex.match(text).hasMatch()) && QColor::isValidColor(text))
        return color;
    const auto m = rgb_pattern().match(text);
    if (m.hasMatch()) {
        const bool is_rgba = text.startsWith(QLatin1String("rgba"));
        // The function name must agree with the channel count, so "rgb(1,2,3,4)" and "rgba(1,2,3)"
        // are both refused.
        if (is_rgba != (m.capturedLength(4) > 0))
            return std::nullopt;
        for (int i = 1; i <= 4; ++i) {
            if (m.capturedLength(i) > 0 && m.captured(i).toInt() > 255)
                return std::nullopt;
        }
        return color;
    }
    return std::nullopt;
}

std::optional<PaletteColor> PaletteColor::from_json(const nlohmann::ordered_json& value)
{
    if (value.is_string())
        return from_text(QString::fromStdString(value.get<std::string>()));
    if (value.is_array() && value.size() == 3) {
        std::array<int, 3> rgb {};
        for (std::size_t i = 0; i < 3; ++i) {
            // Each element must be an integer from 0 to 255, so [10, 20.5, 30] and [10, 20, 256]
            // both give none.
            if (!value[i].is_number_integer())
                return std::nullopt;
            const auto c = value[i].get<long long>();
            if (c < 0 || c > 255)
                return std::nullopt;
            rgb[i] = static_cast<int>(c);
        }
        return PaletteColor::rgb(rgb[0], rgb[1], rgb[2]);
    }
    return std::nullopt;
}

PaletteColor PaletteColor::rgb(int r, int g, int b)
{
    PaletteColor color;
    color.triple_ = std::array<int, 3> { r, g, b };
    return color;
}

QString PaletteColor::css() const
{
    if (triple_) {
        return QStringLiteral("rgb(%1,%2,%3)")
            .arg((*triple_)[0])
            .arg((*triple_)[1])
            .arg((*triple_)[2]);
    }
    return text_;
}

QColor PaletteColor::to_qcolor() const
{
    if (triple_)
        return QColor((*triple_)[0], (*triple_)[1], (*triple_)[2]);
    if (is_default())
        return QColor();
    const auto m = rgb_pattern().match(text_);
    if (m.hasMatch()) {
        // Text without a fourth channel is opaque (alpha 255), while "rgba(10,20,30,128)" gives
        // alpha 128.
        const int alpha = m.capturedLength(4) > 0 ? m.captured(4).toInt() : 255;
        return QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), alpha);
    }
    return QColor(text_);
}

} // namespace kvt
