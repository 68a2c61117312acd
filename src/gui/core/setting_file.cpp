// The settings file: its caps checked before it is parsed, its reading over the current values,
// the backup of a damaged file, and the writing that leaves the old file whole on failure.
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "setting.h"
#include "setting_detail.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <vector>

namespace kvt {

using namespace setting_detail;

namespace {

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
        doc() = defaults();
        save(save_path);
        return;
    }

    for (auto& item : parsed.items())
        doc()[item.key()] = std::move(item.value());
    repair_palette();
    check_values();
    gui_log().trace("Settings read from {}", path);
}

QByteArray Setting::to_json() const
{
    const std::string text = doc().dump(4, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<int>(text.size()));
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

} // namespace kvt
