#include "setting.h"

#include "data_limits.h"
#include "kvt_log.h"
#include "kvt_loggers.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <vector>

namespace kvt {

using Json = nlohmann::ordered_json;

namespace {

    enum class Kind { integer, number, boolean, text, presets, palette };

    struct KeyRule
    {
        const char* key;
        Kind kind;
        double lo;
        double hi;
    };

    constexpr double kAny = std::numeric_limits<double>::max();

    // Every setting in file order, with the range its dialog allows. The baud rate has no dialog
    // range; 1200..20,000,000 covers every speed a USB serial line offers.
    constexpr KeyRule kRules[] = {
        { "presets", Kind::presets, 0, 0 },
        { "baudrate", Kind::integer, 1200, 20'000'000 },
        { "comport", Kind::text, 0, 0 },
        { "data_pts", Kind::integer, kMinDataPts, kMaxDataPts },
        { "display_pts", Kind::integer, kMinDataPts, kMaxDataPts },
        { "graph_max_fps", Kind::number, kMinRateHz, kMaxRateHz },
        { "state_fps", Kind::number, kMinRateHz, kMaxRateHz },
        { "interp", Kind::integer, 0, 3 },
        { "opengl", Kind::boolean, 0, 0 },
        { "antialias", Kind::boolean, 0, 0 },
        { "bitadjust", Kind::boolean, 0, 0 },
        { "last_iset", Kind::number, -kAny, kAny },
        { "v_threshold", Kind::number, 0.0, 1.0 },
        { "i_threshold", Kind::number, 0.0, 1.0 },
        { "use_cali", Kind::boolean, 0, 0 },
        { "v_cali_k", Kind::number, -100.0, 100.0 },
        { "v_cali_b", Kind::number, -100.0, 100.0 },
        { "i_cali_k", Kind::number, -100.0, 100.0 },
        { "i_cali_b", Kind::number, -100.0, 100.0 },
        { "output_warning", Kind::boolean, 0, 0 },
        { "lock_when_output", Kind::boolean, 0, 0 },
        { "theme", Kind::text, 0, 0 },
        { "color_palette", Kind::palette, 0, 0 },
    };

    const KeyRule& rule_of(const char* key)
    {
        for (const auto& rule : kRules) {
            if (std::string_view(rule.key) == key)
                return rule;
        }
        throw std::logic_error(std::string("unknown setting ") + key);
    }

    constexpr const char* kDark = "dark";
    constexpr const char* kLight = "light";
    constexpr const char* kTemplate = "modify_this_to_add_your_custom_theme";
    constexpr const char* kBaseKey = "based_on_dark_or_light";

    bool is_builtin_entry(const std::string& name)
    {
        return name == kDark || name == kLight || name == kTemplate;
    }

    Json default_palette()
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

        Json sample = Json::object();
        sample[kBaseKey] = "dark";
        sample["any_other_item"] = "any_other_color";

        Json palette = Json::object();
        palette[kDark] = std::move(dark);
        palette[kLight] = std::move(light);
        palette[kTemplate] = std::move(sample);
        return palette;
    }

    bool is_whole(double v)
    {
        return std::isfinite(v) && std::floor(v) == v;
    }

    QString dump_short(const Json& value)
    {
        return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }

    const QRegularExpression& rgb_pattern()
    {
        static const QRegularExpression re(QStringLiteral(
            R"(^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*(?:,\s*(\d{1,3})\s*)?\)$)"));
        return re;
    }

    /// Walks a document without building it and stops at the first thing no settings file
    /// holds: nesting past kMaxSettingsDepth, an object of more than kMaxSettingsMembers keys,
    /// more than kMaxSettingsValues values in all. Linear in the text, constant in memory.
    class ShapeCheck : public nlohmann::json_sax<Json>
    {
    public:
        QString problem; ///< empty when the shape is fine (or the text is not JSON)
        bool syntax_error = false;

        bool null() override { return value(); }

        bool boolean(bool) override { return value(); }

        bool number_integer(number_integer_t) override { return value(); }

        bool number_unsigned(number_unsigned_t) override { return value(); }

        bool number_float(number_float_t, const string_t&) override { return value(); }

        bool string(string_t&) override { return value(); }

        bool binary(binary_t&) override { return value(); }

        bool start_object(std::size_t) override { return open(true); }

        bool key(string_t&) override
        {
            if (++members_.back() <= kMaxSettingsMembers)
                return true;
            problem = QStringLiteral("an object with more than %1 keys").arg(kMaxSettingsMembers);
            return false;
        }

        bool end_object() override { return close(); }

        bool start_array(std::size_t) override { return open(false); }

        bool end_array() override { return close(); }

        bool parse_error(
            std::size_t, const std::string&, const nlohmann::detail::exception&) override
        {
            syntax_error = true;
            return false;
        }

    private:
        bool value()
        {
            if (++values_ <= kMaxSettingsValues)
                return true;
            problem = QStringLiteral("more than %1 values").arg(kMaxSettingsValues);
            return false;
        }

        bool open(bool object)
        {
            if (!value())
                return false;
            if (static_cast<int>(members_.size()) >= kMaxSettingsDepth) {
                problem = QStringLiteral("nested deeper than %1 levels").arg(kMaxSettingsDepth);
                return false;
            }
            members_.push_back(object ? 0 : -1);
            return true;
        }

        bool close()
        {
            members_.pop_back();
            return true;
        }

        std::vector<int> members_; // per open container: keys so far (arrays count none)
        int values_ = 0;
    };

    /// Why `path` cannot be a settings file, or empty with its bytes in `bytes`.
    QString read_settings_file(const QString& path, QByteArray& bytes)
    {
        // A FIFO would block the start and a link to a device could read for ever: only a
        // regular file of a settings file's size is opened.
        const QFileInfo info(path);
        if (!info.isFile())
            return QStringLiteral("not a regular file");
        if (info.size() > kMaxSettingsFileBytes)
            return QStringLiteral("larger than %1 bytes").arg(kMaxSettingsFileBytes);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot be read: %1").arg(file.errorString());
        bytes = file.read(kMaxSettingsFileBytes + 1);
        if (bytes.size() > kMaxSettingsFileBytes)
            return QStringLiteral("larger than %1 bytes").arg(kMaxSettingsFileBytes);
        ShapeCheck shape;
        Json::sax_parse(bytes.begin(), bytes.end(), &shape);
        if (shape.syntax_error)
            return QStringLiteral("not valid JSON");
        return shape.problem;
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
    if ((name.match(text).hasMatch() || hex.match(text).hasMatch()) && QColor::isValidColor(text))
        return color;
    const auto m = rgb_pattern().match(text);
    if (m.hasMatch()) {
        const bool is_rgba = text.startsWith(QLatin1String("rgba"));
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

std::optional<PaletteColor> PaletteColor::from_json(const Json& value)
{
    if (value.is_string())
        return from_text(QString::fromStdString(value.get<std::string>()));
    if (value.is_array() && value.size() == 3) {
        std::array<int, 3> rgb {};
        for (std::size_t i = 0; i < 3; ++i) {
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
        const int alpha = m.capturedLength(4) > 0 ? m.captured(4).toInt() : 255;
        return QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), alpha);
    }
    return QColor(text_);
}

Json Setting::defaults()
{
    Json doc = Json::object();
    Json presets = Json::object();
    presets["1"] = Json::array({ 3.3, 2 });
    presets["2"] = Json::array({ 3.3, 5 });
    presets["3"] = Json::array({ 5, 2 });
    presets["4"] = Json::array({ 5, 5 });
    presets["5"] = Json::array({ 9, 5 });
    presets["6"] = Json::array({ 12, 5 });
    presets["7"] = Json::array({ 20, 5 });
    presets["8"] = Json::array({ 24, 10 });
    presets["9"] = Json::array({ 30, 10 });
    doc["presets"] = std::move(presets);
    doc["baudrate"] = 921600;
    doc["comport"] = "";
    doc["data_pts"] = 100000;
    doc["display_pts"] = 400;
    doc["graph_max_fps"] = 50;
    doc["state_fps"] = 10;
    doc["interp"] = 1;
    doc["opengl"] = true;
    doc["antialias"] = true;
    doc["bitadjust"] = false;
    doc["last_iset"] = 2;
    doc["v_threshold"] = 0.002;
    doc["i_threshold"] = 0.002;
    doc["use_cali"] = false;
    doc["v_cali_k"] = 1.0;
    doc["v_cali_b"] = 0.0;
    doc["i_cali_k"] = 1.0;
    doc["i_cali_b"] = 0.0;
    doc["output_warning"] = false;
    doc["lock_when_output"] = false;
    doc["theme"] = "light";
    doc["color_palette"] = default_palette();
    return doc;
}

Setting::Setting() : doc_(defaults()) { }

void Setting::load(const QString& path)
{
    load(path, path);
}

void Setting::load(const QString& path, const QString& save_path)
{
    last_backup_.clear();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        gui_log().info("No settings file at {}, writing the defaults", path);
        save(save_path);
        return;
    }

    QByteArray bytes;
    QString damage = read_settings_file(path, bytes);
    Json parsed;
    if (damage.isEmpty()) {
        parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (parsed.is_discarded())
            damage = QStringLiteral("not valid JSON");
        else if (!parsed.is_object())
            damage = QStringLiteral("not a JSON object");
    }

    if (!damage.isEmpty()) {
        const QString stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString backup = path + QStringLiteral(".bad-") + stamp;
        for (int n = 1; QFileInfo::exists(backup) || QFileInfo(backup).isSymLink(); ++n)
            backup = path + QStringLiteral(".bad-") + stamp + QLatin1Char('-') + QString::number(n);
        if (QFile::rename(path, backup)) {
            last_backup_ = backup;
            gui_log().warning("Settings file {} is damaged ({}); kept as {}, using the defaults",
                path, damage, backup);
        } else if (path != save_path) {
            // Read from a folder we may not write: it stays as it is, the defaults go elsewhere.
            gui_log().warning("Settings file {} is damaged ({}); left in place, using the defaults",
                path, damage);
        } else {
            throw SettingsError(
                QStringLiteral("Settings file %1 is damaged (%2) and cannot be moved aside")
                    .arg(path, damage)
                    .toStdString());
        }
        doc_ = defaults();
        save(save_path);
        return;
    }

    for (auto& item : parsed.items())
        doc_[item.key()] = std::move(item.value());
    repair_palette();
    check_values();
    gui_log().trace("Settings read from {}", path);
}

void Setting::repair_palette()
{
    const Json defaults_palette = default_palette();
    Json& palette = doc_["color_palette"];
    if (!palette.is_object()) {
        gui_log().warning("Setting color_palette is not an object ({}), using the default palettes",
            dump_short(palette));
        palette = defaults_palette;
        return;
    }

    std::vector<std::string> not_objects;
    for (const auto& item : palette.items()) {
        if (!item.value().is_object())
            not_objects.push_back(item.key());
    }
    for (const auto& name : not_objects) {
        gui_log().warning("Palette {} is not an object, dropped", name);
        palette.erase(name);
    }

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
        const bool builtin = is_builtin_entry(name);
        std::vector<std::string> dropped;
        for (auto& item : entry.value().items()) {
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
        for (const auto& key : dropped)
            entry.value().erase(key);
    }
}

void Setting::check_values()
{
    const Json fallback = defaults();
    for (const auto& rule : kRules) {
        Json& value = doc_[rule.key];
        bool ok = true;
        switch (rule.kind) {
        case Kind::integer:
        case Kind::number: {
            if (!value.is_number()) {
                ok = false;
                break;
            }
            const double v = value.get<double>();
            double fixed = std::clamp(v, rule.lo, rule.hi);
            if (rule.kind == Kind::integer && !is_whole(fixed))
                fixed = std::nearbyint(fixed);
            if (fixed != v) {
                gui_log().warning("Setting {} = {} is out of range, using {}", rule.key,
                    dump_short(value), QString::number(fixed, 'g', 17));
                if (rule.kind == Kind::integer || (value.is_number_integer() && is_whole(fixed)))
                    value = static_cast<long long>(fixed);
                else
                    value = fixed;
            }
            break;
        }
        case Kind::boolean:
            ok = value.is_boolean();
            break;
        case Kind::text:
            ok = value.is_string();
            break;
        case Kind::presets:
            ok = value.is_object();
            for (const auto& item : value.items())
                ok = ok && item.value().is_array();
            break;
        case Kind::palette:
            break; // repaired on its own
        }
        if (!ok) {
            gui_log().warning("Setting {} has the wrong type ({}), using the default {}", rule.key,
                dump_short(value), dump_short(fallback[rule.key]));
            value = fallback[rule.key];
        }
    }

    if (display_pts() > data_pts()) {
        gui_log().warning(
            "Setting display_pts = {} exceeds data_pts, using {}", display_pts(), data_pts());
        doc_["display_pts"] = data_pts();
    }
    const QString name = theme();
    if (!has_theme(name)) {
        gui_log().warning("Theme {} has no palette, using light", name);
        doc_["theme"] = kLight;
    }
}

QByteArray Setting::to_json() const
{
    const std::string text = doc_.dump(4, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

QString Setting::to_string() const
{
    return QStringLiteral("Setting(") + dump_short(doc_) + QLatin1Char(')');
}

void Setting::save(const QString& path) const
{
    // Written beside and renamed over only when every byte is on the disk: a full disk or a
    // refused write leaves the old file whole.
    const files::WriteError e = files::replace_file(path, to_json());
    if (e.failed())
        throw SettingsError(QStringLiteral("Cannot write settings file %1: %2")
                                .arg(path, e.log_text())
                                .toStdString(),
            e);
}

namespace {

    double read_number(const Json& doc, const char* key)
    {
        const Json& v = doc[key];
        return v.is_number() ? v.get<double>() : Setting::defaults()[key].get<double>();
    }

    int read_integer(const Json& doc, const char* key)
    {
        return static_cast<int>(std::llround(read_number(doc, key)));
    }

    bool read_flag(const Json& doc, const char* key)
    {
        const Json& v = doc[key];
        return v.is_boolean() ? v.get<bool>() : Setting::defaults()[key].get<bool>();
    }

    QString read_text(const Json& doc, const char* key)
    {
        const Json& v = doc[key];
        return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
    }

    // Setters clamp to the same ranges as load(), and store the kind they are given.
    void write_number(Json& doc, const char* key, double value)
    {
        const auto& rule = rule_of(key);
        doc[key] = std::isnan(value) ? rule.lo : std::clamp(value, rule.lo, rule.hi);
    }

    void write_integer(Json& doc, const char* key, long long value)
    {
        const auto& rule = rule_of(key);
        doc[key] =
            std::clamp(value, static_cast<long long>(rule.lo), static_cast<long long>(rule.hi));
    }

} // namespace

int Setting::baudrate() const
{
    return read_integer(doc_, "baudrate");
}

void Setting::set_baudrate(int value)
{
    write_integer(doc_, "baudrate", value);
}

QString Setting::comport() const
{
    return read_text(doc_, "comport");
}

void Setting::set_comport(const QString& value)
{
    doc_["comport"] = value.toStdString();
}

int Setting::data_pts() const
{
    return read_integer(doc_, "data_pts");
}

void Setting::set_data_pts(int value)
{
    write_integer(doc_, "data_pts", value);
    if (display_pts() > data_pts())
        doc_["display_pts"] = data_pts();
}

int Setting::display_pts() const
{
    return read_integer(doc_, "display_pts");
}

void Setting::set_display_pts(int value)
{
    doc_["display_pts"] = std::clamp(value, kMinDataPts, data_pts());
}

double Setting::graph_max_fps() const
{
    return read_number(doc_, "graph_max_fps");
}

void Setting::set_graph_max_fps(double value)
{
    write_number(doc_, "graph_max_fps", value);
}

double Setting::state_fps() const
{
    return read_number(doc_, "state_fps");
}

void Setting::set_state_fps(double value)
{
    write_number(doc_, "state_fps", value);
}

int Setting::interp() const
{
    return read_integer(doc_, "interp");
}

void Setting::set_interp(int value)
{
    write_integer(doc_, "interp", value);
}

bool Setting::opengl() const
{
    return read_flag(doc_, "opengl");
}

void Setting::set_opengl(bool value)
{
    doc_["opengl"] = value;
}

bool Setting::antialias() const
{
    return read_flag(doc_, "antialias");
}

void Setting::set_antialias(bool value)
{
    doc_["antialias"] = value;
}

bool Setting::bitadjust() const
{
    return read_flag(doc_, "bitadjust");
}

void Setting::set_bitadjust(bool value)
{
    doc_["bitadjust"] = value;
}

double Setting::last_iset() const
{
    return read_number(doc_, "last_iset");
}

void Setting::set_last_iset(double value)
{
    write_number(doc_, "last_iset", value);
}

double Setting::v_threshold() const
{
    return read_number(doc_, "v_threshold");
}

void Setting::set_v_threshold(double value)
{
    write_number(doc_, "v_threshold", value);
}

double Setting::i_threshold() const
{
    return read_number(doc_, "i_threshold");
}

void Setting::set_i_threshold(double value)
{
    write_number(doc_, "i_threshold", value);
}

bool Setting::use_cali() const
{
    return read_flag(doc_, "use_cali");
}

void Setting::set_use_cali(bool value)
{
    doc_["use_cali"] = value;
}

double Setting::v_cali_k() const
{
    return read_number(doc_, "v_cali_k");
}

void Setting::set_v_cali_k(double value)
{
    write_number(doc_, "v_cali_k", value);
}

double Setting::v_cali_b() const
{
    return read_number(doc_, "v_cali_b");
}

void Setting::set_v_cali_b(double value)
{
    write_number(doc_, "v_cali_b", value);
}

double Setting::i_cali_k() const
{
    return read_number(doc_, "i_cali_k");
}

void Setting::set_i_cali_k(double value)
{
    write_number(doc_, "i_cali_k", value);
}

double Setting::i_cali_b() const
{
    return read_number(doc_, "i_cali_b");
}

void Setting::set_i_cali_b(double value)
{
    write_number(doc_, "i_cali_b", value);
}

bool Setting::output_warning() const
{
    return read_flag(doc_, "output_warning");
}

void Setting::set_output_warning(bool value)
{
    doc_["output_warning"] = value;
}

bool Setting::lock_when_output() const
{
    return read_flag(doc_, "lock_when_output");
}

void Setting::set_lock_when_output(bool value)
{
    doc_["lock_when_output"] = value;
}

QString Setting::theme() const
{
    return read_text(doc_, "theme");
}

QString Setting::set_theme_name(const QString& name)
{
    QString stored = name;
    if (!has_theme(name)) {
        gui_log().warning("Theme {} has no palette, using light", name);
        stored = QString::fromLatin1(kLight);
    }
    doc_["theme"] = stored.toStdString();
    return stored;
}

bool Setting::has_theme(const QString& name) const
{
    const Json& palette = doc_["color_palette"];
    return palette.is_object() && palette.contains(name.toStdString());
}

QStringList Setting::custom_themes() const
{
    QStringList names;
    for (const auto& item : doc_["color_palette"].items()) {
        if (!is_builtin_entry(item.key()))
            names << QString::fromStdString(item.key());
    }
    return names;
}

QString Setting::base_style(const QString& theme) const
{
    if (theme == QLatin1String(kDark) || theme == QLatin1String(kLight))
        return theme;
    if (!has_theme(theme))
        return QString::fromLatin1(kLight);
    const Json& entry = doc_["color_palette"][theme.toStdString()];
    if (entry.contains(kBaseKey) && entry[kBaseKey] == kLight)
        return QString::fromLatin1(kLight);
    return QString::fromLatin1(kDark);
}

std::optional<PaletteColor> Setting::get_color(const QString& key, const QString& theme)
{
    const std::string name = (theme.isEmpty() ? this->theme() : theme).toStdString();
    const std::string k = key.toStdString();
    Json& palette = doc_["color_palette"];
    const Json* found = nullptr;
    if (name != kDark && name != kLight && palette.contains(name)) {
        Json& entry = palette[name];
        if (!entry.contains(kBaseKey))
            entry[kBaseKey] = kDark;
        if (k != kBaseKey && entry.contains(k))
            found = &entry[k];
    }
    if (!found) {
        const std::string base = base_style(QString::fromStdString(name)).toStdString();
        if (palette.contains(base) && palette[base].contains(k))
            found = &palette[base][k];
    }
    if (!found)
        return std::nullopt;
    auto color = PaletteColor::from_json(*found);
    if (!color)
        gui_log().warning("Palette {}: {} is not a colour ({})", name, k, dump_short(*found));
    return color;
}

} // namespace kvt
