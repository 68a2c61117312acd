// Shared by the settings model's source files: the document type, the names of the palette
// entries the program itself knows, the built-in palettes and a value's one-line form for log
// lines. Internal to setting*.cpp.
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace kvt::setting_detail {

using Json = nlohmann::ordered_json;

constexpr const char* kDark = "dark";
constexpr const char* kLight = "light";
constexpr const char* kTemplate = "modify_this_to_add_your_custom_theme";
constexpr const char* kBaseKey = "based_on_dark_or_light";

/// The palettes a fresh file holds: dark, light and the sample for a custom theme.
Json default_palette();

inline QString dump_short(const Json& value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace kvt::setting_detail
