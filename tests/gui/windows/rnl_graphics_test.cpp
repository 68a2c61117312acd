// The graphics-settings dialog: what opening it emits, values from the file outside the form's
// ranges, the buffer-length edit (and its cap), the close button's write and save, themes.
#include "chart_options.h"
#include "custom_title_bar.h"
#include "data_limits.h"
#include "log_capture.h"
#include "realtime_data.h"
#include "rnl_graphics.h"
#include "scoped_english.h"
#include "scripted_prompts.h"
#include "setting.h"
#include "store_peek.h"
#include "theme.h"

#include <QAbstractSpinBox>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using kvt::test::CustomAnswer;
using kvt::test::ScriptedPrompts;

namespace {

// Each test writes settings into its own temporary folder. The dialog saves to the same path, so
// tests can read back what closing wrote.
class RNLGraphicsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("settings.json"));
    }

    /// Loads settings.json written from `doc` (over the defaults).
    void load(const nlohmann::ordered_json& doc)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(doc.dump()));
        f.close();
        setting.load(path);
    }

    std::unique_ptr<RNLGraphics> make(bool opengl_available = false)
    {
        // The theme callback records, in order, each theme the dialog applies, and also stores it
        // in the setting.
        auto d = std::make_unique<RNLGraphics>(
            setting, chart_options, hooks,
            [this](const QString& theme) {
                applied.push_back(theme);
                setting.set_theme_name(theme);
            },
            path, opengl_available);
        // The spies are attached after construction, so they count only what the dialog emits from
        // then on, such as on its first show.
        max_fps = std::make_unique<QSignalSpy>(d.get(), &RNLGraphics::set_max_fps_sig);
        state_fps = std::make_unique<QSignalSpy>(d.get(), &RNLGraphics::state_fps_sig);
        data_len = std::make_unique<QSignalSpy>(d.get(), &RNLGraphics::set_data_len_sig);
        interp = std::make_unique<QSignalSpy>(d.get(), &RNLGraphics::set_interp_sig);
        return d;
    }

    // Resets the spies and the applied list so that a check sees only what follows.
    void clear_spies()
    {
        for (QSignalSpy* s : { max_fps.get(), state_fps.get(), data_len.get(), interp.get() })
            s->clear();
        applied.clear();
    }

    int signal_count() const
    {
        return max_fps->count() + state_fps->count() + data_len->count() + interp->count();
    }

    // Emits editingFinished as the box would when focus leaves or Enter is pressed, without typing
    // a value.
    static void finish_edit(QAbstractSpinBox* box) { emit box->editingFinished(); }

    QTemporaryDir dir;
    QString path;
    kvt::Setting setting;
    kvt::ChartOptions chart_options;
    kvt::ThemeHooks hooks;
    std::vector<QString> applied;
    std::unique_ptr<QSignalSpy> max_fps, state_fps, data_len, interp;
};

TEST_F(RNLGraphicsTest, FirstOpenWithDefaultsEmitsTheRatesTheDigitsAndTheTheme)
{
    auto d = make();
    d->show();
    EXPECT_TRUE(d->isVisible());

    // The first show emits the frame rates and the interp index from the settings (50, 10 and 1 by
    // default) and applies the theme; the data length is not emitted.
    ASSERT_EQ(max_fps->count(), 1);
    EXPECT_DOUBLE_EQ(max_fps->at(0).at(0).toDouble(), 50.0);
    ASSERT_EQ(state_fps->count(), 1);
    EXPECT_DOUBLE_EQ(state_fps->at(0).at(0).toDouble(), 10.0);
    ASSERT_EQ(interp->count(), 1);
    EXPECT_EQ(interp->at(0).at(0).toInt(), 1);
    EXPECT_EQ(data_len->count(), 0);
    EXPECT_EQ(applied, std::vector<QString> { QStringLiteral("light") });

    // The display length's maximum follows the buffer length of 100000.
    EXPECT_EQ(d->ui.spinDataLength->value(), 100000);
    EXPECT_EQ(d->ui.spinDisplayLength->maximum(), 100000);
    EXPECT_EQ(d->ui.spinDisplayLength->value(), 400);
    // Index 1 of the theme list is light and index 0 is dark.
    EXPECT_EQ(d->ui.comboTheme->currentIndex(), 1);
    EXPECT_EQ(d->ui.comboInput->currentIndex(), 1); // bitadjust false
    EXPECT_FALSE(d->ui.checkBoxOpenGL->isEnabled());
    EXPECT_TRUE(d->ui.checkBoxOpenGL->isChecked()); // the stored value, though disabled
}

TEST_F(RNLGraphicsTest, ReopeningWithoutChangesEmitsNothing)
{
    auto d = make();
    d->show();
    d->close();
    // Only what the later show emits is counted: unchanged values emit nothing the second time.
    clear_spies();
    d->show();
    EXPECT_EQ(signal_count(), 0);
    EXPECT_TRUE(applied.empty());
}

TEST_F(RNLGraphicsTest, StoredValuesOutsideTheListsAndRangesFallBack)
{
    auto doc = kvt::Setting::defaults();
    // Each value lies outside what the form accepts: 200 above the highest rate, 0.2 below the
    // state rate, 500 past the calibration range, 9 past the last interp item, and a theme name
    // that is not in the list.
    doc["graph_max_fps"] = 200;
    doc["state_fps"] = 0.2;
    doc["v_cali_k"] = 500.0;
    doc["interp"] = 9;
    doc["theme"] = "modify_this_to_add_your_custom_theme";
    load(doc);
    auto d = make();
    d->show();

    // On show each value falls back and is written into the setting: the rate 200 becomes 120, the
    // state rate 0.2 becomes 1.0, the calibration 500 becomes 100, and interp 9 becomes the last
    // item, 3.
    ASSERT_EQ(max_fps->count(), 1);
    EXPECT_DOUBLE_EQ(max_fps->at(0).at(0).toDouble(), 120.0);
    EXPECT_DOUBLE_EQ(d->ui.spinMaxFps->value(), 120.0);
    EXPECT_DOUBLE_EQ(setting.graph_max_fps(), 120.0);
    ASSERT_EQ(state_fps->count(), 1);
    EXPECT_DOUBLE_EQ(state_fps->at(0).at(0).toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(d->ui.spinCaliVk->value(), 100.0);
    EXPECT_DOUBLE_EQ(setting.v_cali_k(), 100.0);
    EXPECT_EQ(d->ui.comboInterp->currentIndex(), 3);
    EXPECT_EQ(setting.interp(), 3);
    // The template is no theme of the list: the light item is shown and applied.
    EXPECT_EQ(d->ui.comboTheme->currentIndex(), 1);
    EXPECT_EQ(applied, std::vector<QString> { QStringLiteral("light") });
    EXPECT_EQ(setting.theme(), QStringLiteral("light"));
}

TEST_F(RNLGraphicsTest, FallbackThemeIsAppliedAlsoWhenTheLightItemIsShownAlready)
{
    auto d = make();
    d->show();
    // The stored theme changes behind the dialog while light is already the shown item.
    setting.set_theme_name(QStringLiteral("modify_this_to_add_your_custom_theme"));
    clear_spies();
    // The combo index stays the same, and QComboBox emits no change signal for an unchanged index;
    // the light theme is still applied on show.
    d->show();
    EXPECT_EQ(d->ui.comboTheme->currentIndex(), 1);
    EXPECT_EQ(applied, std::vector<QString> { QStringLiteral("light") });
}

TEST_F(RNLGraphicsTest, FinishedLengthEditEmitsOnceAndMovesTheDisplayMaximum)
{
    auto d = make();
    d->show();
    clear_spies();

    finish_edit(d->ui.spinDataLength); // value already stored
    EXPECT_EQ(data_len->count(), 0);

    d->ui.spinDataLength->setValue(300);
    EXPECT_EQ(data_len->count(), 0); // only a finished edit counts
    finish_edit(d->ui.spinDataLength);
    ASSERT_EQ(data_len->count(), 1);
    EXPECT_EQ(data_len->at(0).at(0).toInt(), 300);
    EXPECT_EQ(setting.data_pts(), 300);
    EXPECT_EQ(d->ui.spinDisplayLength->maximum(), 300);
    // Lowering the buffer to 300 also lowers the display maximum, and the display value of 400 is
    // pulled down to 300.
    EXPECT_EQ(d->ui.spinDisplayLength->value(), 300);

    // The cap itself is accepted and becomes the display maximum.
    d->ui.spinDataLength->setValue(kvt::kMaxDataPts);
    finish_edit(d->ui.spinDataLength);
    ASSERT_EQ(data_len->count(), 2);
    EXPECT_EQ(d->ui.spinDisplayLength->maximum(), kvt::kMaxDataPts);

    d->ui.spinDisplayLength->setValue(1000);
    finish_edit(d->ui.spinDisplayLength);
    EXPECT_EQ(setting.display_pts(), 1000);
}

TEST_F(RNLGraphicsTest, TooLargeBufferIsRefusedWithAMessageAndTheStoreKept)
{
    ScriptedPrompts prompts;
    prompts.answer_custom(CustomAnswer::ok());
    kvt::RealtimeData store(1000);
    for (int i = 0; i < 10; ++i)
        store.append_sample(1.0 * i, 0.5, 0.02 * i, 1e7, false);
    auto d = make();
    QObject::connect(
        d.get(), &RNLGraphics::set_data_len_sig, [&store](int n) { store.clear(n, 0.0); });
    d->show();

    // Far past the cap: the edit is refused, a message naming the 5000000 limit appears, and the
    // box returns to the stored 100000.
    d->ui.spinDataLength->setValue(999999999);
    finish_edit(d->ui.spinDataLength);
    finish_edit(d->ui.spinDataLength); // the focus leaving for the box ends the edit again

    EXPECT_EQ(data_len->count(), 0);
    // Only one message is shown, although the edit ended twice.
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].kind, ScriptedPrompts::Kind::Custom);
    EXPECT_TRUE(prompts.shown()[0].text.contains(QStringLiteral("5000000")));
    EXPECT_EQ(prompts.unexpected(), 0);
    EXPECT_EQ(d->ui.spinDataLength->value(), 100000);
    EXPECT_EQ(setting.data_pts(), 100000);
    const kvt::RealtimeData::State kept = kvt::test::peek(store);
    EXPECT_EQ(kept.data_length(), 1000);
    EXPECT_EQ(kept.update_count(), 10);
    // Sample 9 was appended with voltage 1.0 * 9, so 9.0 in slot 9 shows the data survived.
    EXPECT_DOUBLE_EQ(kept.rings.at(kvt::SampleRings::Voltage, 9), 9.0);

    // Closing afterwards saves the old length too.
    d->ui.btnClose->click();
    kvt::Setting reread;
    reread.load(path);
    EXPECT_EQ(reread.data_pts(), 100000);
}

TEST_F(RNLGraphicsTest, CloseWritesEveryFieldSavesAndEmitsNothing)
{
    auto d = make();
    d->show();
    // Index 0 of the input box stands for bitadjust true.
    d->ui.comboInput->setCurrentIndex(0);
    d->ui.checkBoxUseCali->setChecked(true);
    d->ui.spinCaliIb->setValue(-0.125);
    d->ui.spinStateIThres->setValue(0.01);
    d->ui.checkBoxAntialias->setChecked(false);
    EXPECT_FALSE(chart_options.antialias()); // drawing options follow at once
    clear_spies();

    // Closing writes every field into the setting and saves it to path, without emitting any of
    // the four signals.
    d->ui.btnClose->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(signal_count(), 0);

    kvt::Setting reread;
    reread.load(path);
    EXPECT_TRUE(reread.bitadjust());
    EXPECT_TRUE(reread.use_cali());
    EXPECT_DOUBLE_EQ(reread.i_cali_b(), -0.125);
    EXPECT_DOUBLE_EQ(reread.i_threshold(), 0.01);
    EXPECT_FALSE(reread.antialias());
    EXPECT_TRUE(reread.opengl()); // unavailable, so the stored value stays as it was
    // Fields the test did not touch are saved with their defaults.
    EXPECT_DOUBLE_EQ(reread.graph_max_fps(), 50.0);
    EXPECT_EQ(reread.theme(), QStringLiteral("light"));
}

TEST_F(RNLGraphicsTest, FailedSaveIsToldOnceAndTheDialogStillCloses)
{
    // A folder that does not exist makes the save fail.
    path = dir.filePath(QStringLiteral("missing/folder/settings.json"));
    auto d = make();
    d->show();
    ScriptedPrompts prompts;
    prompts.answer_custom(CustomAnswer::ok());
    kvt::test::CapturedLog log;
    d->ui.btnClose->click();
    EXPECT_FALSE(d->isVisible());
    // One error line naming settings.json is logged. One message titled as unsaved settings ends
    // with the missing-folder reason and the path.
    EXPECT_EQ(log.count_containing("error", "settings.json"), 1);
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].title, QStringLiteral("设置未保存"));
    EXPECT_TRUE(prompts.shown()[0].text.endsWith(QStringLiteral("文件夹不存在\n") + path));
    d->show();
    d->ui.btnClose->click();
    EXPECT_EQ(prompts.shown().size(), 1u) << "told once until a save works";
}

TEST_F(RNLGraphicsTest, CustomThemesAreListedAndTheCurrentOneSelected)
{
    auto doc = kvt::Setting::defaults();
    // Each color_palette entry becomes a custom theme, listed after the two built-in items, dark
    // and light.
    doc["color_palette"]["mine"] = { { "line1", "red" } };
    doc["color_palette"]["night"] = { { "based_on_dark_or_light", "light" } };
    doc["theme"] = "night";
    load(doc);
    auto d = make();
    ASSERT_EQ(d->ui.comboTheme->count(), 4);
    EXPECT_EQ(d->ui.comboTheme->itemText(2), QStringLiteral("mine"));
    EXPECT_EQ(d->ui.comboTheme->itemText(3), QStringLiteral("night"));

    d->show();
    EXPECT_EQ(d->ui.comboTheme->currentIndex(), 3);
    EXPECT_EQ(applied, std::vector<QString> { QStringLiteral("night") });

    // Each index change applies its theme at once: index 2 gives mine and index 0 gives dark.
    d->ui.comboTheme->setCurrentIndex(2);
    d->ui.comboTheme->setCurrentIndex(0);
    EXPECT_EQ(applied,
        (std::vector<QString> {
            QStringLiteral("night"), QStringLiteral("mine"), QStringLiteral("dark") }));
}

TEST_F(RNLGraphicsTest, EscapeKeepsTheChosenThemeWithoutSaving)
{
    auto d = make();
    d->show();
    d->ui.comboTheme->setCurrentIndex(0);
    // Escape closes the dialog without the close button. The chosen theme stays applied in the
    // setting, but nothing is written to path.
    QTest::keyClick(d.get(), Qt::Key_Escape);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(setting.theme(), QStringLiteral("dark"));
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(RNLGraphicsTest, TitleBarStartsDarkAndFollowsTheThemeSwitch)
{
    auto d = make();
    // The title bar starts with a white close icon, a disabled close button and no maximising on
    // double click.
    EXPECT_EQ(d->title_bar->label()->text(), QStringLiteral("图形设置"));
    EXPECT_FALSE(d->title_bar->close_button()->isEnabled());
    EXPECT_FALSE(d->title_bar->double_click_maximize());
    EXPECT_EQ(
        d->title_bar->close_button()->icon_colour(QStringLiteral("normal")), QColor(255, 255, 255));
    // Running the hooks with a theme based on light turns the icon near-black.
    hooks.run({ QStringLiteral("night"), QStringLiteral("light") });
    EXPECT_EQ(
        d->title_bar->close_button()->icon_colour(QStringLiteral("normal")), QColor(20, 20, 20));
}

TEST_F(RNLGraphicsTest, OpenGlBoxDrivesTheChartOptionsWhereAvailable)
{
    auto doc = kvt::Setting::defaults();
    // Stored as false with OpenGL available: the box is enabled, and ticking it updates the
    // setting and the chart options at once.
    doc["opengl"] = false;
    load(doc);
    auto d = make(true);
    d->show();
    EXPECT_TRUE(d->ui.checkBoxOpenGL->isEnabled());
    EXPECT_FALSE(chart_options.opengl());
    d->ui.checkBoxOpenGL->setChecked(true);
    EXPECT_TRUE(setting.opengl());
    EXPECT_TRUE(chart_options.opengl());
}

// The calibration boxes hold eight decimals behind their prefix ("Vk=1.00000000"): in English
// and in Chinese every box and label of the dialog gets the width its text needs.
TEST_F(RNLGraphicsTest, EveryBoxShowsItsWholeTextInBothLanguages)
{
    for (const bool english : { false, true }) {
        SCOPED_TRACE(english ? "English" : "Chinese");
        // Installs the English translation for this pass or keeps it out. The dialog's texts were
        // set when it was built, so retranslateUi is needed to bring in the English ones.
        const kvt::test::ScopedEnglish translation(english);
        ASSERT_TRUE(translation.ok());
        auto d = make();
        if (english)
            d->ui.retranslateUi(d.get());
        d->show();
        // Lets the layout settle before widths are compared with the size hints.
        QCoreApplication::processEvents();
        EXPECT_GE(d->width(), 280);
        for (QAbstractSpinBox* box : d->findChildren<QAbstractSpinBox*>()) {
            SCOPED_TRACE(box->objectName().toStdString());
            // A box at least as wide as its sizeHint shows its whole text, prefix included.
            EXPECT_GE(box->width(), box->sizeHint().width());
        }
        for (QLabel* label : d->findChildren<QLabel*>()) {
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_GE(label->width(), label->minimumSizeHint().width());
        }
        d->close();
    }
}

} // namespace
