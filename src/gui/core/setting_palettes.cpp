// The settings' colour palettes: the built-in ones, the repair of what a file holds, the theme
// entries and the colour look-up with a custom theme's fall-back to its base.
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "setting.h"
#include "setting_detail.h"

#include <vector>

namespace kvt {

using namespace setting_detail;

namespace {

    // These are the program's own palette entries. custom_themes leaves them out, and
    // repair_palette restores them and resets their bad colours instead of dropping them.
    bool is_builtin_entry(const std::string& name)
    {
        return name == kDark || name == kLight || name == kTemplate;
    }

} // namespace

// dark and light hold the same 16 keys in different orders. ordered_json keeps each order as
// written to a fresh file.
Json setting_detail::default_palette()
{
    Json dark = Json::object();
    dark["off"] = "khaki";
    dark["on"] = "lightgreen";
    dark["cv"] = "skyblue";
    dark["cc"] = "tomato";
    dark["lcd_voltage"] = "default";
    dark["lcd_current"] = "default";
    dark["lcd_power"] = "default";
    dark["lcd_energy"] = "default";
    dark["lcd_avg_power"] = "default";
    dark["lcd_resistance"] = "default";
    dark["general_green"] = "mediumaquamarine";
    dark["general_red"] = "orangered";
    dark["general_yellow"] = "yellow";
    dark["general_blue"] = "lightblue";
    dark["line1"] = "salmon";
    dark["line2"] = "turquoise";

    Json light = Json::object();
    light["lcd_voltage"] = "default";
    light["lcd_current"] = "default";
    light["lcd_power"] = "default";
    light["lcd_energy"] = "default";
    light["lcd_avg_power"] = "default";
    light["lcd_resistance"] = "default";
    light["off"] = "darkgoldenrod";
    light["on"] = "darkgreen";
    light["cv"] = "darkblue";
    light["cc"] = "darkred";
    light["general_green"] = "forestgreen";
    light["general_red"] = "firebrick";
    light["general_yellow"] = "goldenrod";
    light["general_blue"] = "darkblue";
    light["line1"] = "orangered";
    light["line2"] = "darkcyan";

    // This entry is a sample for users. repair_palette skips its colour check, so the placeholder
    // value survives.
    Json sample = Json::object();
    sample[kBaseKey] = "dark";
    sample["any_other_item"] = "any_other_color";

    Json palette = Json::object();
    palette[kDark] = std::move(dark);
    palette[kLight] = std::move(light);
    palette[kTemplate] = std::move(sample);
    return palette;
}

// Called by load before check_values, so has_theme there sees the repaired palette.
void Setting::repair_palette()
{
    const Json defaults_palette = default_palette();
    Json& palette = doc()["color_palette"];
    // A palette that is not an object is replaced whole by the built-in palettes.
    if (!palette.is_object()) {
        gui_log().warning("Setting color_palette is not an object ({}), using the default palettes",
            dump_short(palette));
        palette = defaults_palette;
        return;
    }

    // Names are collected first and erased afterwards, because erasing inside the items() loop
    // would invalidate the iteration.
    std::vector<std::string> not_objects;
    for (const auto& item : palette.items()) {
        if (!item.value().is_object())
            not_objects.push_back(item.key());
    }
    for (const auto& name : not_objects) {
        gui_log().warning("Palette {} is not an object, dropped", name);
        palette.erase(name);
    }

    // A missing built-in entry is added. One with fewer keys than its default is merged over the
    // default, so the user's values win. For example, a dark with 3 keys grows to 16.
    for (const char* name : { kDark, kLight, kTemplate }) {
        const Json& fallback = defaults_palette[name];
        if (!palette.contains(name)) {
            palette[name] = fallback;
        } else if (palette[name].size() < fallback.size()) {
            Json merged = fallback;
            for (const auto& item : palette[name].items())
                merged[item.key()] = item.value();
            palette[name] = std::move(merged);
        }
    }

    // Palette values end up inside style sheets, so only real colours may stay.
    for (auto& entry : palette.items()) {
        const std::string& name = entry.key();
        if (name == kTemplate)
            continue; // a sample for users; its placeholder values are no theme's colours
        // For built-in entries a bad colour goes back to its default. For custom entries it is
        // dropped.
        const bool builtin = is_builtin_entry(name);
        std::vector<std::string> dropped;
        for (auto& item : entry.value().items()) {
            // The base key is special only in custom entries. A base other than "dark" or "light",
            // for example "blue", becomes "dark".
            if (item.key() == kBaseKey && !builtin) {
                if (item.value() != kDark && item.value() != kLight) {
                    gui_log().warning("Palette {}: base {} is neither dark nor light, using dark",
                        name, dump_short(item.value()));
                    item.value() = kDark;
                }
                continue;
            }
            if (PaletteColor::from_json(item.value()))
                continue;
            // Only keys the default holds have a default. An unknown key with a bad value in dark
            // or light is dropped.
            if (builtin && defaults_palette[name].contains(item.key())) {
                gui_log().warning("Palette {}: {} is not a colour ({}), using the default", name,
                    item.key(), dump_short(item.value()));
                item.value() = defaults_palette[name][item.key()];
            } else {
                gui_log().warning("Palette {}: {} is not a colour ({}), dropped", name, item.key(),
                    dump_short(item.value()));
                dropped.push_back(item.key());
            }
        }
        // Keys are erased after the loop for the same reason as the entries above.
        for (const auto& key : dropped)
            entry.value().erase(key);
    }
}

QString Setting::set_theme_name(const QString& name)
{
    QString stored = name;
    // The same fallback as in check_values, so the stored theme always has an entry once the
    // palette is repaired.
    if (!has_theme(name)) {
        gui_log().warning("Theme {} has no palette, using light", name);
        stored = QString::fromLatin1(kLight);
    }
    doc()["theme"] = stored.toStdString();
    return stored;
}

bool Setting::has_theme(const QString& name) const
{
    const Json& palette = doc()["color_palette"];
    // The object test guards contains() against a palette replaced by a non-object.
    return palette.is_object() && palette.contains(name.toStdString());
}

QStringList Setting::custom_themes() const
{
    // Names come in palette order, which is file order.
    QStringList names;
    for (const auto& item : doc()["color_palette"].items()) {
        if (!is_builtin_entry(item.key()))
            names << QString::fromStdString(item.key());
    }
    return names;
}

QString Setting::base_style(const QString& theme) const
{
    if (theme == QLatin1String(kDark) || theme == QLatin1String(kLight))
        return theme;
    // An unknown theme takes light, the same fallback as set_theme_name.
    if (!has_theme(theme))
        return QString::fromLatin1(kLight);
    const Json& entry = doc()["color_palette"][theme.toStdString()];
    // Any base other than "light", or no base at all, gives dark.
    if (entry.contains(kBaseKey) && entry[kBaseKey] == kLight)
        return QString::fromLatin1(kLight);
    return QString::fromLatin1(kDark);
}

// This is not const because it may write a missing base key into a custom entry. For example,
// theme "mine" based on light and lacking "cv" returns light's "cv".
std::optional<PaletteColor> Setting::get_color(const QString& key, const QString& theme)
{
    const std::string name = (theme.isEmpty() ? this->theme() : theme).toStdString();
    const std::string k = key.toStdString();
    Json& palette = doc()["color_palette"];
    const Json* found = nullptr;
    // dark and light skip this step; base_style returns the theme itself, so they are looked up
    // directly below.
    if (name != kDark && name != kLight && palette.contains(name)) {
        Json& entry = palette[name];
        if (!entry.contains(kBaseKey))
            entry[kBaseKey] = kDark;
        // The base key is never returned as a colour from a custom entry.
        if (k != kBaseKey && entry.contains(k))
            found = &entry[k];
    }
    // If the entry lacks the key, the base palette is tried.
    if (!found) {
        const std::string base = base_style(QString::fromStdString(name)).toStdString();
        if (palette.contains(base) && palette[base].contains(k))
            found = &palette[base][k];
    }
    if (!found)
        return std::nullopt;
    auto color = PaletteColor::from_json(*found);
    // A value that is not a colour is logged, and the empty result is returned.
    if (!color)
        gui_log().warning("Palette {}: {} is not a colour ({})", name, k, dump_short(*found));
    return color;
}

} // namespace kvt
