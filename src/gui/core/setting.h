// The settings model: every user setting and the colour palettes, persisted in settings.json.
// The document is an ordered JSON object so that key order, unknown keys and the kind of each
// number (921600 stays an integer, 1.0 stays a float) survive a load and a save.
// GUI thread only; no lock. The file's reading and writing are in setting_file.cpp, the palettes
// and themes in setting_palettes.cpp.
#pragma once

#include "file_write.h"
#include "palette_color.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>

namespace kvt {

/// A failure to read or write the settings file; what() names the file and the cause.
class SettingsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;

    SettingsError(const std::string& what, files::WriteError write)
        : std::runtime_error(what), write_error(std::move(write))
    { }

    /// Why the file could not be written (Cause::none for a file that could not be read).
    files::WriteError write_error;
};

/// What a settings file may be; anything beyond is taken as damaged before it is parsed. The
/// default file is about 2.5 KB with ~90 values, 23 keys at the top and 4 levels of nesting:
/// the caps leave room for many custom themes and extra keys while keeping a load, and the
/// save that follows it at every start, to a few milliseconds and a file of a few MB at most.
constexpr qint64 kMaxSettingsFileBytes = 256 * 1024;
constexpr int kMaxSettingsDepth = 8;
constexpr int kMaxSettingsMembers = 1000; ///< keys of any one object
constexpr int kMaxSettingsValues = 20000; ///< values in the whole document

class Setting
{
public:
    /// Every setting at its default, in file order.
    Setting();
    Setting(const Setting& other);
    Setting& operator=(const Setting& other);
    ~Setting();

    /// The default document, as a fresh folder's settings.json holds it.
    static nlohmann::ordered_json defaults();

    /// Reads `path` over the current values. A missing file is written with the current values.
    /// A file that cannot be read or parsed, that is not a regular file, that breaks one of the
    /// caps above, or whose top level is not an object, is renamed to "<path>.bad-<time>" and
    /// the defaults are used and written; wrong types and out-of-range values take their
    /// defaults or are clamped (each with a warning).
    /// Throws SettingsError only when the file cannot be backed up or written.
    void load(const QString& path);
    /// The same, reading `path` and writing what load writes (defaults) to `save_path`; a
    /// damaged `path` that cannot be moved aside is then left in place.
    void load(const QString& path, const QString& save_path);

    /// Writes the whole document to `path` through a temporary file renamed into place:
    /// UTF-8, four-space indent, no final line break. Throws SettingsError on failure and then
    /// leaves the old file as it was.
    void save(const QString& path) const;

    /// The document as save() writes it.
    QByteArray to_json() const;
    /// "Setting({...})", for logging.
    QString to_string() const;

    const nlohmann::ordered_json& document() const { return *doc_; }

    /// The backup made by the last load of a damaged file, or empty.
    QString last_backup() const { return last_backup_; }

    int baudrate() const;
    void set_baudrate(int value);
    QString comport() const;
    void set_comport(const QString& value);
    /// Clamped to kMinDataPts..kMaxDataPts.
    int data_pts() const;
    void set_data_pts(int value);
    int display_pts() const;
    void set_display_pts(int value);
    /// Clamped to kMinRateHz..kMaxRateHz, so 1000 / rate is always defined.
    double graph_max_fps() const;
    void set_graph_max_fps(double value);
    double state_fps() const;
    void set_state_fps(double value);
    /// 0..3 extra readout digits.
    int interp() const;
    void set_interp(int value);
    bool opengl() const;
    void set_opengl(bool value);
    bool antialias() const;
    void set_antialias(bool value);
    bool bitadjust() const;
    void set_bitadjust(bool value);
    double last_iset() const;
    void set_last_iset(double value);
    double v_threshold() const;
    void set_v_threshold(double value);
    double i_threshold() const;
    void set_i_threshold(double value);
    bool use_cali() const;
    void set_use_cali(bool value);
    double v_cali_k() const;
    void set_v_cali_k(double value);
    double v_cali_b() const;
    void set_v_cali_b(double value);
    double i_cali_k() const;
    void set_i_cali_k(double value);
    double i_cali_b() const;
    void set_i_cali_b(double value);
    bool output_warning() const;
    void set_output_warning(bool value);
    bool lock_when_output() const;
    void set_lock_when_output(bool value);

    QString theme() const;
    /// Stores the theme name; a name without a palette entry stores "light" (with a warning).
    /// Returns the name stored. The theme switch itself is set_theme() in theme.h.
    QString set_theme_name(const QString& name);

    /// True when `name` is an entry of color_palette.
    bool has_theme(const QString& name) const;
    /// Palette entries other than "dark", "light" and the template, in file order.
    QStringList custom_themes() const;
    /// "dark" or "light": the theme itself for those two, else the entry's base ("dark" when
    /// the entry has none).
    QString base_style(const QString& theme) const;

    /// The colour of a palette key for `theme` (default: the current theme); none when neither
    /// the palette nor, for a custom theme, its base holds the key, or when the value is not a
    /// colour. A custom entry without a base gets "dark" written into it.
    std::optional<PaletteColor> get_color(const QString& key, const QString& theme = QString());

private:
    void repair_palette();
    void check_values();

    nlohmann::ordered_json& doc() { return *doc_; }

    const nlohmann::ordered_json& doc() const { return *doc_; }

    // Held by pointer so that the many files that include this one need only the JSON
    // library's declarations; a copy copies the document.
    std::unique_ptr<nlohmann::ordered_json> doc_;
    QString last_backup_;
};

} // namespace kvt
