/*
 * Checks how the application font is chosen: from the families a font file yields, else from a
 * fallback family found among the installed ones, else no family at all, with a log message for
 * each outcome. It also checks that loading a missing or unreadable file on this machine ends at
 * the application's default font.
 */
#include "app_font.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct FontCase
{
    const char* name;
    // nullopt stands for a file that failed to load; an empty list stands for one that loaded but
    // named no family.
    std::optional<QStringList> file_families;
    QStringList installed;
    QString family;
    bool from_file;
    const char* message_part;
};

TEST(AppFont, FontFileFirstThenTheFirstInstalledFallback)
{
    const std::vector<FontCase> cases {
        { "file names a family", QStringList { "PingFang SC", "Other" }, { "SimHei" },
            "PingFang SC", true, "Custom font loaded" },
        { "file missing, SimHei only", std::nullopt, { "DejaVu Sans", "SimHei", "Arial" }, "SimHei",
            false, "Failed to load custom font from /x/PingFang Bold.ttf, using default font" },
        { "file without families", QStringList {}, { "Arial", "SimSun" }, "SimSun", false,
            "Custom font loaded but no families found, using default font" },
        { "order of the fallbacks wins", std::nullopt, { "Arial", "Microsoft YaHei" },
            "Microsoft YaHei", false, "fallback" },
        { "nothing installed", std::nullopt, { "DejaVu Sans" }, "", false,
            "no fallback family installed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto choice =
            kvt::choose_app_font("/x/PingFang Bold.ttf", c.file_families, c.installed);
        EXPECT_EQ(choice.family, c.family);
        EXPECT_EQ(choice.from_file, c.from_file);
        EXPECT_TRUE(choice.message.contains(c.message_part)) << choice.message.toStdString();
    }
}

TEST(AppFont, MissingOrBrokenFileGivesTheDefaultFontHere)
{
    QTemporaryDir dir;
    const QString broken = dir.filePath("PingFang Bold.ttf");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a font");
    f.close();
    // A path that does not exist and a file holding plain text must both end at the same default.
    for (const QString& path : { dir.filePath("missing.ttf"), broken }) {
        SCOPED_TRACE(path.toStdString());
        const QFont font = kvt::load_app_font(path);
        // None of the fallback families is installed on the test machines.
        EXPECT_EQ(font.family(), QApplication::font().family());
    }
}

} // namespace
