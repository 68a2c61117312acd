// The settings model: the rule of every key, the defaults, the check of the values a file
// brings, and the accessors.
#include "setting.h"

#include "data_limits.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "setting_detail.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvt {

using namespace setting_detail;

namespace {

    // How check_values tests a key: integer and number are clamped into lo..hi, boolean, text and
    // presets are checked for their JSON type only, and palette is left to repair_palette.
    enum class Kind { integer, number, boolean, text, presets, palette };

    // The lo and hi bounds are read only for the integer and number kinds; the other kinds carry
    // 0, 0.
    struct KeyRule
    {
        const char* key;
        Kind kind;
        double lo;
        double hi;
    };

    // last_iset uses -kAny..kAny, so the clamp leaves any finite value unchanged and sends an
    // infinite one to the largest finite double of its sign.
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

    // This is a linear search over the 23 rules. It throws logic_error for a key missing from
    // kRules, so every key passed to write_number or write_integer must be listed there.
    const KeyRule& rule_of(const char* key)
    {
        for (const auto& rule : kRules) {
            if (std::string_view(rule.key) == key)
                return rule;
        }
        throw std::logic_error(std::string("unknown setting ") + key);
    }

    // NaN and infinities are not whole, so they never count as integers. For example, 3.0 is whole
    // and 3.5 is not.
    bool is_whole(double v)
    {
        return std::isfinite(v) && std::floor(v) == v;
    }

} // namespace

// ordered_json keeps insertion order, so this order is the file order of a fresh settings.json.
// Integer literals stay JSON integers (921600) and floating ones stay floats (1.0), so a save
// keeps each number's kind. Each preset is a two-number array.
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

// doc_ is filled here and never released, so doc() can always dereference it.
Setting::Setting() : doc_(std::make_unique<Json>(defaults())) { }

// The copy gets its own document; later changes to either object do not reach the other.
Setting::Setting(const Setting& other)
    : doc_(std::make_unique<Json>(*other.doc_)), last_backup_(other.last_backup_)
{ }

Setting& Setting::operator=(const Setting& other)
{
    // On self-assignment the copy is skipped.
    if (this != &other) {
        *doc_ = *other.doc_;
        last_backup_ = other.last_backup_;
    }
    return *this; // no move: doc_ is never empty
}

Setting::~Setting() = default;

// This runs after load has merged a file over the current document and after repair_palette.
// doc()[rule.key] inserts null for a missing key, and null fails every type test, so a key absent
// from the file takes its default.
void Setting::check_values()
{
    const Json fallback = defaults();
    for (const auto& rule : kRules) {
        Json& value = doc()[rule.key];
        bool ok = true;
        switch (rule.kind) {
        case Kind::integer:
        case Kind::number: {
            if (!value.is_number()) {
                ok = false;
                break;
            }
            const double v = value.get<double>();
            // For example, interp = 2.6 stays 2.6 after the clamp to 0..3, then rounds to 3.
            // baudrate = 50 is clamped to 1200.
            double fixed = std::clamp(v, rule.lo, rule.hi);
            if (rule.kind == Kind::integer && !is_whole(fixed))
                fixed = std::nearbyint(fixed);
            // Values already in range and of the right form are left untouched, with no warning.
            if (fixed != v) {
                gui_log().warning("Setting {} = {} is out of range, using {}", rule.key,
                    dump_short(value), QString::number(fixed, 'g', 17));
                // Integer kinds are always stored as JSON integers. Number kinds stay integers
                // only when the file had an integer and the result is whole. For example,
                // v_threshold = 2 becomes the integer 1, while 2.5 becomes 1.0.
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
            // Only the container shape is tested: an empty object passes, and the array contents
            // are not checked.
            for (const auto& item : value.items())
                ok = ok && item.value().is_array();
            break;
        case Kind::palette:
            // repair_palette has already run in load, so nothing is done here.
            break; // repaired on its own
        }
        // Any failed type test replaces the value with the matching entry of defaults().
        if (!ok) {
            gui_log().warning("Setting {} has the wrong type ({}), using the default {}", rule.key,
                dump_short(value), dump_short(fallback[rule.key]));
            value = fallback[rule.key];
        }
    }

    // The cross-key rule comes after the per-key pass so that both values are already in range.
    // For example, data_pts 300 with display_pts 400 sets display_pts to 300.
    if (display_pts() > data_pts()) {
        gui_log().warning(
            "Setting display_pts = {} exceeds data_pts, using {}", display_pts(), data_pts());
        doc()["display_pts"] = data_pts();
    }
    // By now the palette is repaired and still holds "light", so falling back to it always names
    // an existing entry.
    const QString name = theme();
    if (!has_theme(name)) {
        gui_log().warning("Theme {} has no palette, using light", name);
        doc()["theme"] = kLight;
    }
}

// dump_short writes one line with no indent, and invalid UTF-8 is replaced rather than thrown.
QString Setting::to_string() const
{
    return QStringLiteral("Setting(") + dump_short(doc()) + QLatin1Char(')');
}

namespace {

    // If a value is not a number, the default is returned. This builds the whole defaults()
    // document each time, and is valid only for keys whose default is a number.
    double read_number(const Json& doc, const char* key)
    {
        const Json& v = doc[key];
        return v.is_number() ? v.get<double>() : Setting::defaults()[key].get<double>();
    }

    // llround rounds halves away from zero, so 2.5 reads as 3. Every integer rule's range fits in
    // an int.
    int read_integer(const Json& doc, const char* key)
    {
        return static_cast<int>(std::llround(read_number(doc, key)));
    }

    bool read_flag(const Json& doc, const char* key)
    {
        const Json& v = doc[key];
        return v.is_boolean() ? v.get<bool>() : Setting::defaults()[key].get<bool>();
    }

    // Unlike the number and flag readers, a non-string gives an empty string, not the default.
    QString read_text(const Json& doc, const char* key)
    {
        const Json& v = doc[key];
        return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
    }

    // Setters clamp to the same ranges as load(), and store the kind they are given.
    void write_number(Json& doc, const char* key, double value)
    {
        const auto& rule = rule_of(key);
        // NaN cannot be clamped, so it stores the rule's lower bound. For example, v_threshold =
        // NaN stores 0.0. The value is stored as a double, so it is saved in float form.
        doc[key] = std::isnan(value) ? rule.lo : std::clamp(value, rule.lo, rule.hi);
    }

    // The clamp is done in long long with the double bounds converted, so the int arguments of the
    // setters never overflow.
    void write_integer(Json& doc, const char* key, long long value)
    {
        const auto& rule = rule_of(key);
        doc[key] =
            std::clamp(value, static_cast<long long>(rule.lo), static_cast<long long>(rule.hi));
    }

} // namespace

int Setting::baudrate() const
{
    return read_integer(doc(), "baudrate");
}

// Clamped to 1200..20,000,000, so 300 stores 1200.
void Setting::set_baudrate(int value)
{
    write_integer(doc(), "baudrate", value);
}

QString Setting::comport() const
{
    return read_text(doc(), "comport");
}

void Setting::set_comport(const QString& value)
{
    // The port name is stored as UTF-8 without any check.
    doc()["comport"] = value.toStdString();
}

int Setting::data_pts() const
{
    return read_integer(doc(), "data_pts");
}

// Lowering data_pts pulls display_pts down with it. For example, data_pts 200 with display_pts 400
// leaves both at 200.
void Setting::set_data_pts(int value)
{
    write_integer(doc(), "data_pts", value);
    if (display_pts() > data_pts())
        doc()["display_pts"] = data_pts();
}

int Setting::display_pts() const
{
    return read_integer(doc(), "display_pts");
}

void Setting::set_display_pts(int value)
{
    // The upper bound is the current data_pts, so when raising both values, set data_pts first or
    // display_pts is cut short.
    doc()["display_pts"] = std::clamp(value, kMinDataPts, data_pts());
}

double Setting::graph_max_fps() const
{
    return read_number(doc(), "graph_max_fps");
}

void Setting::set_graph_max_fps(double value)
{
    write_number(doc(), "graph_max_fps", value);
}

double Setting::state_fps() const
{
    return read_number(doc(), "state_fps");
}

void Setting::set_state_fps(double value)
{
    write_number(doc(), "state_fps", value);
}

int Setting::interp() const
{
    return read_integer(doc(), "interp");
}

void Setting::set_interp(int value)
{
    // Stored within 0..3, so 7 becomes 3.
    write_integer(doc(), "interp", value);
}

bool Setting::opengl() const
{
    return read_flag(doc(), "opengl");
}

void Setting::set_opengl(bool value)
{
    // Flags need no range and are stored as given.
    doc()["opengl"] = value;
}

bool Setting::antialias() const
{
    return read_flag(doc(), "antialias");
}

void Setting::set_antialias(bool value)
{
    doc()["antialias"] = value;
}

bool Setting::bitadjust() const
{
    return read_flag(doc(), "bitadjust");
}

void Setting::set_bitadjust(bool value)
{
    doc()["bitadjust"] = value;
}

double Setting::last_iset() const
{
    return read_number(doc(), "last_iset");
}

void Setting::set_last_iset(double value)
{
    // Only NaN is changed here, since the range spans every finite double.
    write_number(doc(), "last_iset", value);
}

double Setting::v_threshold() const
{
    return read_number(doc(), "v_threshold");
}

void Setting::set_v_threshold(double value)
{
    // Clamped to 0..1.
    write_number(doc(), "v_threshold", value);
}

double Setting::i_threshold() const
{
    return read_number(doc(), "i_threshold");
}

void Setting::set_i_threshold(double value)
{
    write_number(doc(), "i_threshold", value);
}

bool Setting::use_cali() const
{
    return read_flag(doc(), "use_cali");
}

void Setting::set_use_cali(bool value)
{
    doc()["use_cali"] = value;
}

double Setting::v_cali_k() const
{
    return read_number(doc(), "v_cali_k");
}

void Setting::set_v_cali_k(double value)
{
    // All four calibration terms are clamped to -100..100.
    write_number(doc(), "v_cali_k", value);
}

double Setting::v_cali_b() const
{
    return read_number(doc(), "v_cali_b");
}

void Setting::set_v_cali_b(double value)
{
    write_number(doc(), "v_cali_b", value);
}

double Setting::i_cali_k() const
{
    return read_number(doc(), "i_cali_k");
}

void Setting::set_i_cali_k(double value)
{
    write_number(doc(), "i_cali_k", value);
}

double Setting::i_cali_b() const
{
    return read_number(doc(), "i_cali_b");
}

void Setting::set_i_cali_b(double value)
{
    write_number(doc(), "i_cali_b", value);
}

bool Setting::output_warning() const
{
    return read_flag(doc(), "output_warning");
}

void Setting::set_output_warning(bool value)
{
    doc()["output_warning"] = value;
}

bool Setting::lock_when_output() const
{
    return read_flag(doc(), "lock_when_output");
}

void Setting::set_lock_when_output(bool value)
{
    doc()["lock_when_output"] = value;
}

QString Setting::theme() const
{
    // Empty when the value is not a string. After check_values it names a palette entry.
    return read_text(doc(), "theme");
}

} // namespace kvt
