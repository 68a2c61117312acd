/*
 * Checks how `kvt::set_theme` changes an AppContext and the application: the theme name it stores,
 * the Fusion style, and the palette and style sheet of the chosen base. It also checks the order
 * in which theme hooks run and when they go away, and the colours that reach readout labels and a
 * plot. Custom palettes come from a JSON file that `load` writes to a temporary folder and hands
 * to the context's settings before `set_theme` reads them. `TearDown` puts back the
 * application-wide style sheet and palette, which `set_theme` changes for the whole process and
 * which would otherwise leak into the next test.
 */
#include "app_context.h"
#include "gui_test_util.h"
#include "qcustomplot.h"
#include "theme.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class Theme : public ::testing::Test
{
protected:
    void TearDown() override
    {
        qApp->setStyleSheet(QString());
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    // Must run before `set_theme`, so that custom theme names in the JSON are known when the theme
    // is chosen.
    void load(const QByteArray& json)
    {
        const QString path = dir_.filePath("settings.json");
        kvt::test::write_file(path, json);
        ctx_.setting.load(path);
    }

    QTemporaryDir dir_;
    kvt::AppContext ctx_;
};

TEST_F(Theme, BaseStyleGivesFusionItsPaletteAndStyleSheet)
{
    // "sunny" names "light" as its base; "night" names no base, and the cases below expect "dark"
    // for it.
    load(
        R"({"color_palette": {"sunny": {"based_on_dark_or_light": "light"}, "night": {"line1": "red"}}})");

    struct Case
    {
        const char* theme;
        const char* stored;
        const char* base;
        const char* rule;
    };

    // Each row gives the name passed in, the name stored afterwards, the base whose palette and
    // sheet must be in use, and one rule the sheet must contain. An unknown name is stored as
    // "light".
    const std::vector<Case> cases {
        { "dark", "dark", "dark", "QSlider::add-page:horizontal { background: #36ff8888; }" },
        { "light", "light", "light", "QSlider::sub-page:horizontal { background: #36000088; }" },
        { "sunny", "sunny", "light", "background-color: white" },
        { "night", "night", "dark", "border: 1px solid rgb(63, 64, 66)" },
        { "no such theme", "light", "light", "color: rgb(32, 33, 36)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme);
        kvt::set_theme(ctx_, c.theme);
        EXPECT_EQ(ctx_.setting.theme(), c.stored);
        ASSERT_FALSE(ctx_.theme_style.isNull());
        // The base style is Fusion whatever the theme.
        EXPECT_EQ(ctx_.theme_style->objectName().toLower(), "fusion");
        EXPECT_EQ(QApplication::palette().color(QPalette::Window),
            kvt::theme_palette(c.base).color(QPalette::Window));
        EXPECT_EQ(qApp->styleSheet(), kvt::theme_style_sheet(c.base));
        EXPECT_TRUE(qApp->styleSheet().contains(c.rule));
    }
    // Guards the window-colour checks above: if both bases shared a Window colour, those checks
    // would not tell them apart.
    EXPECT_NE(kvt::theme_palette("dark").color(QPalette::Window),
        kvt::theme_palette("light").color(QPalette::Window));
}

TEST_F(Theme, HooksRunInOrderUntilTheirOwnerGoes)
{
    std::vector<std::string> calls;
    auto owner = std::make_unique<QObject>();
    // The hook with a null owner stays for good. The owned hook is dropped once its owner is
    // destroyed, so after the `reset` the second `set_theme` calls only the first hook and one
    // hook remains.
    ctx_.theme_hooks.add(nullptr,
        [&](const kvt::ThemeChange& c) { calls.push_back("first " + c.base.toStdString()); });
    ctx_.theme_hooks.add(owner.get(),
        [&](const kvt::ThemeChange& c) { calls.push_back("owned " + c.name.toStdString()); });
    kvt::set_theme(ctx_, "dark");
    owner.reset();
    kvt::set_theme(ctx_, "light");
    EXPECT_EQ(calls, (std::vector<std::string> { "first dark", "owned dark", "first light" }));
    EXPECT_EQ(ctx_.theme_hooks.size(), 1u);
}

TEST_F(Theme, ReadoutsTakeTheirPaletteColours)
{
    // Only voltage and power get colours, one as a name and one as an RGB triple. The triple is
    // written as "rgb(255,165,0)", without spaces.
    load(R"({"color_palette": {"mine": {"lcd_voltage": "red", "lcd_power": [255, 165, 0]}}})");
    QWidget root;
    std::map<std::string, QLabel*> readouts;
    for (const auto& key : kvt::readout_color_keys()) {
        auto* label = new QLabel(&root);
        label->setObjectName(key.object_name);
        // A blue style is set first, so a readout with no palette colour must show its style sheet
        // cleared to "", not left as it was.
        label->setStyleSheet("color: blue");
        readouts[key.object_name] = label;
    }
    ctx_.theme_hooks.add(
        &root, [&](const kvt::ThemeChange&) { kvt::apply_readout_colors(&root, ctx_.setting); });
    kvt::set_theme(ctx_, "mine");
    EXPECT_EQ(readouts["lcdVoltage"]->styleSheet(), "color: red");
    EXPECT_EQ(readouts["lcdPower"]->styleSheet(), "color: rgb(255,165,0)");
    EXPECT_EQ(readouts["lcdCurrent"]->styleSheet(), "");
    EXPECT_EQ(readouts["lcdResistence"]->styleSheet(), "");
}

} // namespace

namespace {

// Same fixture in a second anonymous namespace. The pixel at (1,1) lies in the plot's background
// and must match the theme's Window colour, and the tick labels must use its WindowText colour.
TEST_F(Theme, PlotShowsTheThemeInsteadOfBlack)
{
    QCustomPlot plot;
    for (const char* base : { "dark", "light" }) {
        SCOPED_TRACE(base);
        kvt::set_theme(ctx_, base);
        kvt::apply_theme_background(&plot);
        const QImage image = plot.toPixmap(120, 90).toImage();
        EXPECT_EQ(image.pixelColor(1, 1), kvt::theme_palette(base).color(QPalette::Window));
        EXPECT_EQ(
            plot.xAxis->tickLabelColor(), kvt::theme_palette(base).color(QPalette::WindowText));
    }
}

} // namespace
