/*
 * Tests the startup language decision and the loading of translation files. Launch options come
 * from arguments and environment; decide_english turns them and two locale names into a yes or no
 * with reasons. setup_english_mode then looks for one translation file per group (main window,
 * updates, general) under the program folder and ARG_PATH, and can fall back to built-in copies.
 * The fixture builds a throwaway folder tree, so each case controls exactly which files exist.
 */
#include "english_mode.h"
#include "gui_test_util.h"
#include "startup.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct DecisionCase
{
    const char* name;
    QStringList args;
    std::vector<std::pair<QString, QString>> env;
    const char* ui_locale;
    const char* default_locale;
    bool english;
};

class EnglishDecision : public ::testing::TestWithParam<DecisionCase>
{
};

TEST_P(EnglishDecision, FollowsSwitchesAndLocales)
{
    const auto& c = GetParam();
    QProcessEnvironment env;
    for (const auto& [key, value] : c.env)
        env.insert(key, value);
    const auto options = kvt::read_launch_options(QStringList { "KVT-GUI" } + c.args, env);
    const auto decision = kvt::decide_english(options, c.ui_locale, c.default_locale);
    EXPECT_EQ(decision.asked, c.english);
    // Every case yields four reasons, whatever the answer.
    EXPECT_EQ(decision.reasons.size(), 4);
}

// "--english" or RNL_FORCE_ENGLISH set to exactly "1" gives English despite Chinese locales.
// Otherwise a non-Chinese UI locale or a non-Chinese default locale gives English, but a default
// locale of "C" does not.
INSTANTIATE_TEST_SUITE_P(Startup, EnglishDecision,
    ::testing::Values(DecisionCase { "ChineseSystem", {}, {}, "zh_CN", "zh_CN.UTF-8", false },
        DecisionCase { "EnglishArgument", { "--debug", "--english" }, {}, "zh_CN", "zh_CN", true },
        DecisionCase {
            "ForceEnglishOne", {}, { { "RNL_FORCE_ENGLISH", "1" } }, "zh_CN", "zh_CN", true },
        DecisionCase { "ForceEnglishTrueIsNotOne", {}, { { "RNL_FORCE_ENGLISH", "true" } }, "zh_CN",
            "zh_CN", false },
        DecisionCase {
            "ForceEnglishEmpty", {}, { { "RNL_FORCE_ENGLISH", "" } }, "zh_TW", "zh_TW", false },
        DecisionCase { "EnglishSystem", {}, {}, "en_US", "en_US.UTF-8", true },
        DecisionCase { "GermanSystem", {}, {}, "de_DE", "de_DE.UTF-8", true },
        DecisionCase { "ChineseUiEnglishDefault", {}, {}, "zh_CN", "en_GB.UTF-8", true },
        DecisionCase { "ChineseUiPlainCLocale", {}, {}, "zh_CN", "C", false },
        DecisionCase {
            "ArgumentMustMatchExactly", { "--English", "english" }, {}, "zh_CN", "zh_CN", false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchOptions, DebugBySwitchOrByTheMereVariable)
{
    QProcessEnvironment env;
    EXPECT_FALSE(kvt::read_launch_options({ "KVT-GUI" }, env).debug());
    EXPECT_TRUE(kvt::read_launch_options({ "KVT-GUI", "--debug" }, env).debug());
    // The variable counts by being present, even with an empty value.
    env.insert("RNL_ENABLE_LOG", "");
    EXPECT_TRUE(kvt::read_launch_options({ "KVT-GUI" }, env).debug());
}

// The program folder and a separate ARG_PATH, with translation files placed per case.
class TranslationFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The program folder and the data folder sit side by side under the temporary root, so
        // paths_loaded can report both relative to it.
        ctx_.ABS_PATH = root_.filePath("bin");
        ctx_.ARG_PATH = root_.filePath("data");
        QDir().mkpath(ctx_.ABS_PATH + "/resources/rnl_gui_template");
        QDir().mkpath(ctx_.ARG_PATH);
        ctx_.resources = kvt::ResourceLookup::for_executable_dir(ctx_.ABS_PATH);
        // Built-in copies are switched off, so only files a case places on disk can load.
        ctx_.resources.use_embedded = false;
    }

    // An empty but well-formed translation file.
    void put_valid(const QString& relative)
    {
        static const char magic[] =
            "\x3C\xB8\x64\x18\xCA\xEF\x9C\x95\xCD\x21\x1C\xBF\x60\xA1\xBD\xDD";
        // Exactly 16 bytes are taken, which leaves out the NUL that ends the string literal.
        kvt::test::write_file(root_.filePath(relative), QByteArray(magic, 16));
    }

    void put_corrupt(const QString& relative)
    {
        kvt::test::write_file(root_.filePath(relative), "not a qm file");
    }

    void run(const char* ui_locale = "en_US")
    {
        // Empty launch options and a default locale of "C" leave the UI locale as the only input
        // deciding English.
        kvt::setup_english_mode(ctx_, kvt::LaunchOptions {}, ui_locale, "C");
    }

    QStringList paths_loaded() const
    {
        QStringList paths;
        for (const auto& t : ctx_.app_translators)
            paths << QDir(root_.path()).relativeFilePath(t->filePath());
        return paths;
    }

    QTemporaryDir root_;
    kvt::AppContext ctx_;
};

TEST_F(TranslationFiles, NoFileAnywhereKeepsChinese)
{
    kvt::test::LogCapture log;
    run();
    // English was asked for but nothing loaded, so ENGLISH stays false and each failure is logged
    // once.
    EXPECT_FALSE(ctx_.ENGLISH);
    EXPECT_FALSE(ctx_.translation_system_ready);
    EXPECT_EQ(
        log.count("warning", "Failed to load any translation file, using default language"), 1);
    EXPECT_EQ(log.count("warning", "No mainwindow translation file could be loaded"), 1);
}

TEST_F(TranslationFiles, EachGroupTakesItsFirstLoadableFile)
{
    put_valid("bin/mainwindow_en.qm");
    put_valid("bin/resources/rnl_gui_template/mainwindow_en.qm");
    put_valid("data/updates_en.qm");
    put_valid("bin/resources/en_US.qm");
    put_valid("data/en_US.qm");
    run();
    EXPECT_TRUE(ctx_.ENGLISH);
    EXPECT_TRUE(ctx_.translation_system_ready);
    // The main window group tries the program folder before its template folder, and updates are
    // found under ARG_PATH. The general group tries bin/resources before ARG_PATH. Each group
    // stops at its first hit, and groups load in this order.
    EXPECT_EQ(paths_loaded(),
        (QStringList { "bin/mainwindow_en.qm", "data/updates_en.qm", "bin/resources/en_US.qm" }));
}

TEST_F(TranslationFiles, CorruptFileIsLoggedAndTheNextCandidateTried)
{
    put_corrupt("bin/mainwindow_en.qm");
    put_valid("bin/resources/rnl_gui_template/mainwindow_en.qm");
    put_corrupt("data/en_US.qm");
    kvt::test::LogCapture log;
    run();
    EXPECT_EQ(paths_loaded(), (QStringList { "bin/resources/rnl_gui_template/mainwindow_en.qm" }));
    // One loaded group is enough for ENGLISH, even though the general group found no usable file.
    EXPECT_TRUE(ctx_.ENGLISH);
    const std::string corrupt = "Translation file exists but failed to load: "
        + root_.filePath("bin/mainwindow_en.qm").toStdString();
    EXPECT_EQ(log.count("warning", corrupt), 1);
    EXPECT_EQ(
        log.count("warning", "failed to load: " + root_.filePath("data/en_US.qm").toStdString()),
        1);
    EXPECT_EQ(log.count("warning", "No general translation file could be loaded"), 1);
}

TEST_F(TranslationFiles, ChineseSystemTouchesNoFile)
{
    put_valid("bin/mainwindow_en.qm");
    // A Chinese UI locale leaves even a valid file on disk unloaded.
    run("zh_CN");
    EXPECT_FALSE(ctx_.ENGLISH);
    EXPECT_FALSE(ctx_.translation_system_ready);
    EXPECT_TRUE(ctx_.app_translators.empty());
}

// Qt's own texts (the standard buttons, the file dialogs) follow the program's language: Chinese
// from the system's Qt translations in Chinese mode, Qt's English otherwise.
TEST_F(TranslationFiles, QtsOwnTextsFollowTheLanguage)
{
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    // The Chinese half needs Qt's own Chinese catalogue from the Qt installation.
    if (!QFileInfo::exists(folder + "/qtbase_zh_CN.qm"))
        GTEST_SKIP() << "no Qt translations installed (scripts/deps.sh installs them)";

    struct Case
    {
        const char* ui_locale;
        const char* cancel;
        const char* file_name;
    };

    for (const Case& c :
        { Case { "zh_CN", "取消", "文件名称(&N)：" }, Case { "en_US", "Cancel", "File &name:" } }) {
        SCOPED_TRACE(c.ui_locale);
        // Each locale gets a fresh context pointed at the fixture's empty folders.
        kvt::AppContext ctx;
        ctx.ABS_PATH = ctx_.ABS_PATH;
        ctx.ARG_PATH = ctx_.ARG_PATH;
        ctx.resources = ctx_.resources;
        kvt::setup_english_mode(ctx, kvt::LaunchOptions {}, c.ui_locale, "C");
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString(c.cancel));
        EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:"), QString(c.file_name));
    }
}

} // namespace

// A program copied away from its .qm files still starts in English from the built-in copies;
// a file found on disk still wins over them.
TEST_F(TranslationFiles, BuiltInCopiesComeAfterEveryFileOnDisk)
{
    // Makes the built-in copies reachable under the ":/resources/translations" paths expected
    // below.
    kvt::register_embedded_data_files();
    ctx_.resources.use_embedded = true;
    put_valid("data/updates_en.qm");
    run();
    EXPECT_TRUE(ctx_.ENGLISH);
    QStringList loaded;
    for (const auto& t : ctx_.app_translators)
        loaded << t->filePath();
    // Built-in copies fill the main window and general groups, while the updates group takes the
    // file from ARG_PATH instead.
    EXPECT_EQ(loaded,
        (QStringList { ":/resources/translations/mainwindow_en.qm",
            root_.filePath("data/updates_en.qm"), ":/resources/translations/en_US.qm" }));
    // The built-in copy is a real translation, not an empty file.
    EXPECT_NE(QCoreApplication::translate("MainWindow", "KVT-01 无线充电测试仪上位机"),
        QString::fromUtf8("KVT-01 无线充电测试仪上位机"));
}
