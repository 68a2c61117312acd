// One colour of a palette, checked so that it is safe to paste into a style sheet.
#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace kvt {

/// One palette colour as it can be pasted into a style sheet: a colour name, a hex code, an
/// rgb()/rgba() text, an (r, g, b) triple, or "default" (no colour of its own).
class PaletteColor
{
public:
    /// Checks a palette value from the file; none when it is not a colour we accept.
    static std::optional<PaletteColor> from_json(const nlohmann::ordered_json& value);
    /// Checks a colour text; none when it is not a colour we accept.
    static std::optional<PaletteColor> from_text(const QString& text);
    static PaletteColor rgb(int r, int g, int b);

    bool is_default() const { return !triple_ && text_ == QLatin1String("default"); }

    bool is_triple() const { return triple_.has_value(); }

    /// The style-sheet form: the text as given, or "rgb(r,g,b)" for a triple.
    QString css() const;
    /// For pens and palettes; invalid for "default".
    QColor to_qcolor() const;

private:
    QString text_;
    std::optional<std::array<int, 3>> triple_;
};

} // namespace kvt
