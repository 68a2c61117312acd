#include "data_limits.h"
#include "gui_test_util.h"
#include "setting.h"
#include "startup.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

using kvt::PaletteColor;
using kvt::Setting;
using Json = nlohmann::ordered_json;
using namespace kvt::test;

namespace {

class SettingFile : public ::testing::Test
{
protected:
    QString path() const { return dir_.filePath(QStringLiteral("settings.json")); }

    /// Writes `content` as settings.json, loads and saves it, and returns the saved document.
    Json load_and_save(const QByteArray& content)
    {
        write_file(path(), content);
        setting_.load(path());
        setting_.save(path());
        return Json::parse(read_file(path()).toStdString());
    }

    QTemporaryDir dir_;
    Setting setting_;
};

TEST_F(SettingFile, FreshFolderGetsTheDefaultFileByteForByte)
{
    setting_.load(path());
    EXPECT_EQ(read_file(path()), golden_settings());
    EXPECT_EQ(setting_.theme(), "light");

    Setting second;
    second.load(path());
    second.save(path());
    EXPECT_EQ(read_file(path()), golden_settings());
    EXPECT_EQ(
        QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "settings.json" });
}

TEST_F(SettingFile, ThemeOnlyFileCompletesEveryOtherSetting)
{
    load_and_save(R"({"theme": "dark"})");
    QByteArray expected = golden_settings();
    expected.replace(R"("theme": "light")", R"("theme": "dark")");
    EXPECT_EQ(read_file(path()), expected);
}

TEST_F(SettingFile, ExtraKeysSurviveInTheOrderFirstSeen)
{
    const Json saved =
        load_and_save(R"({"zeta": {"a": [1, 2.5, "中文"]}, "theme": "dark", "alpha": null})");
    std::vector<std::string> keys;
    for (const auto& item : saved.items())
        keys.push_back(item.key());
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys[keys.size() - 3], "color_palette");
    EXPECT_EQ(keys[keys.size() - 2], "zeta");
    EXPECT_EQ(keys.back(), "alpha");
    EXPECT_EQ(saved["zeta"].dump(), R"({"a":[1,2.5,"中文"]})");
    EXPECT_TRUE(saved["alpha"].is_null());
}

TEST_F(SettingFile, NumbersKeepTheKindTheyWereLoadedOrSetWith)
{
    load_and_save(
        R"({"graph_max_fps": 50.0, "v_cali_k": 1, "v_threshold": 0, "baudrate": 5120000})");
    setting_.set_state_fps(30);
    setting_.set_data_pts(2000);
    setting_.set_i_threshold(0.005);
    setting_.save(path());
    const QByteArray text = read_file(path());
    for (const char* expected : { R"("graph_max_fps": 50.0,)", R"("v_cali_k": 1,)",
             R"("v_threshold": 0,)", R"("baudrate": 5120000,)", R"("state_fps": 30.0,)",
             R"("data_pts": 2000,)", R"("i_threshold": 0.005,)" }) {
        EXPECT_TRUE(text.contains(expected)) << expected;
    }
    EXPECT_DOUBLE_EQ(setting_.v_threshold(), 0.0);
    EXPECT_EQ(setting_.baudrate(), 5120000);
}

TEST_F(SettingFile, NonAsciiTextIsWrittenAsIs)
{
    setting_.set_comport(QStringLiteral("串口一"));
    setting_.save(path());
    EXPECT_TRUE(read_file(path()).contains(QStringLiteral("\"comport\": \"串口一\"").toUtf8()));
}

TEST_F(SettingFile, FailedSaveThrowsAndNamesTheFile)
{
    const QString bad = dir_.filePath(QStringLiteral("missing/settings.json"));
    try {
        setting_.save(bad);
        FAIL() << "save into a missing folder succeeded";
    } catch (const kvt::SettingsError& e) {
        EXPECT_NE(std::string(e.what()).find(bad.toStdString()), std::string::npos) << e.what();
    }
    EXPECT_THROW(setting_.load(bad), kvt::SettingsError);
}

// Each damaged file is moved aside untouched, and a default file takes its place.
TEST_F(SettingFile, DamagedFileIsBackedUpAndReplacedByDefaults)
{
    const std::vector<std::pair<const char*, QByteArray>> cases {
        { "not json", "{\"theme\": \"dark\"," },
        { "empty", "" },
        { "array", "[1, 2, 3]" },
        { "string", "\"dark\"" },
        { "invalid utf-8", "{\"comport\": \"\xff\xfe\"}" },
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.json"));
        write_file(file, content);
        Setting setting;
        LogCapture log;
        setting.load(file);
        EXPECT_EQ(log.count("warning", "damaged"), 1);
        ASSERT_FALSE(setting.last_backup().isEmpty());
        EXPECT_TRUE(setting.last_backup().startsWith(file + ".bad-"));
        EXPECT_EQ(read_file(setting.last_backup()), content);
        EXPECT_EQ(read_file(file), golden_settings());
    }
}

// What cannot be a settings file is refused before it is parsed, moved aside like any damaged
// file, and the defaults take its place; none of these may stall or end the start.
TEST_F(SettingFile, RefusesWhatCannotBeASettingsFileBeforeParsingIt)
{
    auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    auto keys = [](int count) {
        QByteArray text = "{";
        for (int k = 0; k < count; ++k)
            text += (k ? ",\"k" : "\"k") + QByteArray::number(k) + "\":0";
        return text + "}";
    };
    auto values = [](int count) {
        QByteArray text = "{\"extra\": [0";
        for (int k = 1; k < count; ++k)
            text += ",0";
        return text + "]}";
    };

    struct Case
    {
        const char* name;
        std::function<bool(const QString&)> make; // puts the file in place
        const char* reason;
    };

    const Case cases[] = {
        { "20 KB of nested arrays",
            [&](const QString& p) { return write_file(p, nested(10000)), true; }, "nested" },
        { "200 KB of nested arrays",
            [&](const QString& p) { return write_file(p, nested(100000)), true; }, "nested" },
        { "nested objects one level past the cap",
            [](const QString& p) {
                QByteArray text;
                for (int k = 0; k <= kvt::kMaxSettingsDepth; ++k)
                    text += "{\"a\":";
                text += "0";
                for (int k = 0; k <= kvt::kMaxSettingsDepth; ++k)
                    text += "}";
                return write_file(p, text), true;
            },
            "nested" },
        { "100,000 keys (2 MB)",
            [&](const QString& p) { return write_file(p, keys(100000)), true; }, "larger" },
        { "5,000 keys in one object",
            [&](const QString& p) { return write_file(p, keys(5000)), true; }, "keys" },
        { "30,000 values", [&](const QString& p) { return write_file(p, values(30000)), true; },
            "values" },
        { "a FIFO", [](const QString& p) { return mkfifo(p.toLocal8Bit().constData(), 0600) == 0; },
            "regular" },
        { "a link to /dev/zero",
            [](const QString& p) { return QFile::link(QStringLiteral("/dev/zero"), p); },
            "regular" },
        { "a folder", [](const QString& p) { return QDir().mkdir(p); }, "regular" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.json"));
        ASSERT_TRUE(c.make(file));
        Setting setting;
        LogCapture log;
        setting.load(file);
        EXPECT_EQ(log.count("warning", "damaged"), 1);
        EXPECT_EQ(log.count("warning", c.reason), 1);
        ASSERT_FALSE(setting.last_backup().isEmpty());
        EXPECT_TRUE(QFileInfo(setting.last_backup()).exists()
            || QFileInfo(setting.last_backup()).isSymLink());
        EXPECT_EQ(read_file(file), golden_settings());
        setting.save(file);
        EXPECT_EQ(read_file(file), golden_settings());
    }
}

TEST_F(SettingFile, ExtraKeysWithinTheCapsAreKept)
{
    // Nested as deep as the cap allows, with an object of the most keys allowed.
    QByteArray deep = "0";
    for (int k = 1; k < kvt::kMaxSettingsDepth; ++k)
        deep = "{\"a\":" + deep + "}";
    QByteArray wide = "{";
    for (int k = 0; k < kvt::kMaxSettingsMembers; ++k)
        wide += (k ? ",\"k" : "\"k") + QByteArray::number(k) + "\":1";
    wide += "}";
    const Json saved = load_and_save("{\"deep\": " + deep + ", \"wide\": " + wide + "}");
    EXPECT_TRUE(setting_.last_backup().isEmpty());
    EXPECT_EQ(saved["deep"].dump(), Json::parse(deep.toStdString()).dump());
    EXPECT_EQ(saved["wide"].size(), static_cast<size_t>(kvt::kMaxSettingsMembers));
}

// The program folder is not writable (ARG_PATH is the per-user folder): an existing file
// beside the program is read, the settings are saved per user, and both are logged.
TEST(SettingStartup, ReadOnlyProgramFolderReadsItsFileAndSavesPerUser)
{
    QTemporaryDir program;
    QTemporaryDir per_user;
    kvt::AppContext ctx;
    ctx.ABS_PATH = program.path();
    ctx.ARG_PATH = per_user.path();
    ctx.SETTING_FILE = per_user.filePath(QStringLiteral("settings.json"));
    const QString beside = program.filePath(QStringLiteral("settings.json"));
    write_file(beside, "{\"theme\": \"dark\", \"baudrate\": 115200}");
    {
        LogCapture log;
        kvt::load_settings(ctx);
        EXPECT_EQ(log.count("warning", "not writable"), 1);
    }
    EXPECT_EQ(ctx.setting.theme(), QStringLiteral("dark"));
    EXPECT_EQ(ctx.setting.baudrate(), 115200);
    EXPECT_EQ(read_file(beside), QByteArray("{\"theme\": \"dark\", \"baudrate\": 115200}"));
    EXPECT_EQ(Json::parse(read_file(ctx.SETTING_FILE).toStdString())["baudrate"], 115200);

    // Once the per-user file exists it holds the settings; the one beside the program is not
    // read, and the log says so.
    kvt::AppContext next;
    next.ABS_PATH = ctx.ABS_PATH;
    next.ARG_PATH = ctx.ARG_PATH;
    next.SETTING_FILE = ctx.SETTING_FILE;
    write_file(beside, "{\"theme\": \"light\"}");
    LogCapture log;
    kvt::load_settings(next);
    EXPECT_EQ(log.count("warning", "is not read"), 1);
    EXPECT_EQ(next.setting.theme(), QStringLiteral("dark"));
}

struct ValueCase
{
    const char* name;
    const char* file;
    const char* key;
    const char* expect; // the saved value, as compact JSON
};

class SettingValues : public SettingFile, public ::testing::WithParamInterface<ValueCase>
{
};

TEST_P(SettingValues, TakeTheDefaultOrTheNearestAllowedValue)
{
    const auto& c = GetParam();
    const Json saved = load_and_save(c.file);
    EXPECT_EQ(saved[c.key].dump(), c.expect);
}

INSTANTIATE_TEST_SUITE_P(Setting, SettingValues,
    ::testing::Values(
        ValueCase { "IntegerZeroThresholdStays", R"({"v_threshold": 0})", "v_threshold", "0" },
        ValueCase { "ThresholdAboveRange", R"({"i_threshold": 5})", "i_threshold", "1" },
        ValueCase { "NegativeThreshold", R"({"v_threshold": -0.5})", "v_threshold", "0.0" },
        ValueCase {
            "DataPtsOfTheDialogsMaximum", R"({"data_pts": 999999999})", "data_pts", "5000000" },
        ValueCase { "DataPtsBelowMinimum", R"({"data_pts": 5})", "data_pts", "100" },
        ValueCase { "DataPtsFraction", R"({"data_pts": 1500.6})", "data_pts", "1501" },
        ValueCase { "DataPtsText", R"({"data_pts": "many"})", "data_pts", "100000" },
        ValueCase { "ZeroChartRate", R"({"graph_max_fps": 0})", "graph_max_fps", "1" },
        ValueCase { "FastReadoutRate", R"({"state_fps": 200.5})", "state_fps", "120.0" },
        ValueCase { "RateAsBoolean", R"({"state_fps": true})", "state_fps", "10" },
        ValueCase { "InterpTooLarge", R"({"interp": 7})", "interp", "3" },
        ValueCase { "BooleanAsNumber", R"({"antialias": 0})", "antialias", "true" },
        ValueCase { "PortAsNumber", R"({"comport": 3})", "comport", R"("")" },
        ValueCase { "FastBaudRateKept", R"({"baudrate": 5120000})", "baudrate", "5120000" },
        ValueCase { "NegativeBaudRate", R"({"baudrate": -5})", "baudrate", "1200" },
        ValueCase { "CalibrationFactor", R"({"v_cali_k": 1000})", "v_cali_k", "100" },
        ValueCase { "DisplayLongerThanData", R"({"data_pts": 1000, "display_pts": 5000})",
            "display_pts", "1000" },
        ValueCase { "UnknownTheme", R"({"theme": "neon"})", "theme", R"("light")" },
        ValueCase { "ThemeNotText", R"({"theme": 1})", "theme", R"("light")" },
        ValueCase { "CustomThemeKept", R"({"theme": "mine", "color_palette": {"mine": {}}})",
            "theme", R"("mine")" },
        ValueCase { "PresetsNotObject", R"({"presets": [1, 2]})", "presets",
            R"({"1":[3.3,2],"2":[3.3,5],"3":[5,2],"4":[5,5],"5":[9,5],"6":[12,5],"7":[20,5],"8":[24,10],"9":[30,10]})" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingSetters, HoldValuesToTheAllowedRanges)
{
    Setting s;
    s.set_data_pts(999'999'999);
    EXPECT_EQ(s.data_pts(), kvt::kMaxDataPts);
    s.set_display_pts(kvt::kMaxDataPts);
    s.set_data_pts(500);
    EXPECT_EQ(s.display_pts(), 500);
    s.set_graph_max_fps(0.0);
    EXPECT_DOUBLE_EQ(s.graph_max_fps(), 1.0);
    s.set_interp(-1);
    EXPECT_EQ(s.interp(), 0);
}

TEST(RateInterval, RoundsHalvesToEvenAndNeverDividesByZero)
{
    const std::vector<std::pair<double, int>> cases { { 50, 20 }, { 30, 33 }, { 80, 12 },
        { 0, 1000 }, { -3, 1000 }, { 120, 8 } };
    for (const auto& [rate, ms] : cases) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(kvt::rate_interval_ms(rate), ms);
    }
}

struct PaletteCase
{
    const char* name;
    const char* file;
    const char* entry;
    std::size_t keys; // expected size of the entry
    std::vector<std::pair<const char*, const char*>> values; // key and compact JSON, or "absent"
};

class PaletteRepair : public SettingFile, public ::testing::WithParamInterface<PaletteCase>
{
};

TEST_P(PaletteRepair, RepairsBuiltinEntriesAndChecksColours)
{
    const auto& c = GetParam();
    const Json saved = load_and_save(c.file);
    const Json& palette = saved["color_palette"];
    ASSERT_TRUE(palette.contains(c.entry));
    const Json& entry = palette[c.entry];
    EXPECT_EQ(entry.size(), c.keys);
    for (const auto& [key, value] : c.values) {
        SCOPED_TRACE(key);
        if (std::string(value) == "absent")
            EXPECT_FALSE(entry.contains(key));
        else
            EXPECT_EQ(entry.contains(key) ? entry[key].dump() : "absent", value);
    }
    for (const char* builtin : { "dark", "light", "modify_this_to_add_your_custom_theme" })
        EXPECT_TRUE(palette.contains(builtin)) << builtin;
}

INSTANTIATE_TEST_SUITE_P(Setting, PaletteRepair,
    ::testing::Values(
        PaletteCase { "DarkWithThreeKeys",
            R"({"color_palette": {"dark": {"line1": "red", "cv": "blue", "off": "white"}}})",
            "dark", 16,
            { { "line1", R"("red")" }, { "cv", R"("blue")" }, { "off", R"("white")" },
                { "line2", R"("turquoise")" } } },
        PaletteCase { "DarkWithMisspeltKey",
            R"({"color_palette": {"dark": {"off": "khaki", "on": "lightgreen", "cv": "skyblue", "cc": "tomato",
                        "lcd_voltag": "red", "lcd_current": "default", "lcd_power": "default", "lcd_energy": "default",
                        "lcd_avg_power": "default", "lcd_resistance": "default", "general_green": "mediumaquamarine",
                        "general_red": "orangered", "general_yellow": "yellow", "general_blue": "lightblue",
                        "line1": "salmon", "line2": "turquoise"}}})",
            "dark", 16, { { "lcd_voltage", "absent" }, { "lcd_voltag", R"("red")" } } },
        PaletteCase { "TemplateMissing", R"({"color_palette": {}})",
            "modify_this_to_add_your_custom_theme", 2,
            { { "based_on_dark_or_light", R"("dark")" },
                { "any_other_item", R"("any_other_color")" } } },
        PaletteCase { "PaletteNotAnObject", R"({"color_palette": "pink"})", "light", 16,
            { { "line1", R"("orangered")" } } },
        PaletteCase { "EntryNotAnObject", R"({"color_palette": {"light": 5}})", "light", 16,
            { { "cc", R"("darkred")" } } },
        PaletteCase { "StyleSheetInjection",
            R"j({"color_palette": {"dark": {"line1": "red; background: url(x.png)"}}})j", "dark",
            16, { { "line1", R"("salmon")" } } },
        PaletteCase { "CustomThemeColours",
            R"j({"color_palette": {"mine": {"line1": "}{", "line2": "#00ff00", "cv": [255, 165, 0],
                        "cc": [300, 0, 0], "on": "rgb(1, 2, 3)", "off": "nocolour", "based_on_dark_or_light": "purple"}}})j",
            "mine", 4,
            { { "line1", "absent" }, { "cc", "absent" }, { "off", "absent" },
                { "line2", R"("#00ff00")" }, { "cv", "[255,165,0]" },
                { "on", R"j("rgb(1, 2, 3)")j" }, { "based_on_dark_or_light", R"("dark")" } } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingFile, CustomThemeTakesMissingColoursFromItsBase)
{
    load_and_save(R"({"theme": "mine", "color_palette": {"mine": {"line1": "red"},
                     "sunny": {"based_on_dark_or_light": "light", "cv": [255, 165, 0]}}})");
    EXPECT_EQ(setting_.custom_themes(), (QStringList { "mine", "sunny" }));
    EXPECT_EQ(setting_.base_style("mine"), "dark");
    EXPECT_EQ(setting_.get_color("line1")->css(), "red");
    EXPECT_EQ(setting_.get_color("cv")->css(), "skyblue");
    EXPECT_EQ(setting_.base_style("sunny"), "light");
    EXPECT_EQ(setting_.get_color("cv", "sunny")->css(), "rgb(255,165,0)");
    EXPECT_EQ(setting_.get_color("cc", "sunny")->css(), "darkred");

    setting_.save(path());
    const Json saved = Json::parse(read_file(path()).toStdString());
    EXPECT_EQ(saved["color_palette"]["mine"].dump(),
        R"({"line1":"red","based_on_dark_or_light":"dark"})");
}

TEST(SettingColors, KeyThatNoPaletteHoldsGivesNone)
{
    Setting s;
    EXPECT_FALSE(s.get_color("general_orange", "dark").has_value());
    EXPECT_FALSE(s.get_color("general_orange", "light").has_value());
    EXPECT_EQ(s.get_color("general_green", "dark")->css(), "mediumaquamarine");
    EXPECT_TRUE(s.get_color("lcd_voltage")->is_default());
}

TEST(PaletteColor, AcceptsOnlyStyleSheetSafeColours)
{
    const std::vector<std::pair<const char*, bool>> cases {
        { "red", true },
        { "MediumAquamarine", true },
        { "#fff", true },
        { "#36ff8888", true },
        { "rgb(1,2,3)", true },
        { "rgba(1, 2, 3, 4)", true },
        { "default", true },
        { "rgb(256,0,0)", false },
        { "rgba(1,2,3)", false },
        { "notacolour", false },
        { "red;", false },
        { "#ggg", false },
        { "", false },
        { "red }", false },
        { "url(x)", false },
    };
    for (const auto& [text, ok] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PaletteColor::from_text(QString::fromLatin1(text)).has_value(), ok);
    }
    EXPECT_EQ(PaletteColor::from_text("rgb(1,2,3)")->to_qcolor(), QColor(1, 2, 3));
    EXPECT_EQ(PaletteColor::rgb(255, 165, 0).to_qcolor(), QColor(255, 165, 0));
}

} // namespace
