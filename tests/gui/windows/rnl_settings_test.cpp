// The system-settings dialog: opening rules, the settings it writes, and the text commands its
// buttons put on the wire of the emulated tester.
#include "custom_title_bar.h"
#include "kvt_log.h"
#include "qi_test_host.h"
#include "rnl_settings.h"
#include "scoped_english.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <functional>
#include <nlohmann/json.hpp>

using kvt::test::EmulatedLink;
using kvt::test::Link;
using kvt::test::QiHost;
using kvt::test::ScriptedPrompts;

namespace {

// Each test gets a fresh temporary folder holding the settings.json path and a host whose setting
// the dialog edits. The fake enumerator lists ttyUSB0 then ttyACM3, and prompts records the boxes
// shown and answers them as scripted.
class SettingsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The assert in SetUp stops the test when the folder could not be made, because every save
        // below would otherwise go to a path that does not exist.
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("settings.json"));
        // The order of the two ports matters: the port list test expects them in this order after
        // the auto entry, and index 2 in the OK test means ttyACM3.
        ports->set_ports({ { QStringLiteral("ttyUSB0"), {}, {}, {} },
            { QStringLiteral("ttyACM3"), {}, {}, {} } });
    }

    // The shift flag is captured by value, so every query the dialog makes gets the same answer
    // for its whole life; that answer decides whether the advanced rows are shown.
    std::unique_ptr<RNLSettings> make_dialog(bool shift = false)
    {
        auto d = std::make_unique<RNLSettings>(host.setting, file, host, ports.get());
        d->set_shift_query([shift] { return shift; });
        return d;
    }

    // Reads back what the dialog wrote. A file that cannot be opened gives a null document, so
    // tests that expect no save check QFile::exists instead. parse throws on malformed content,
    // which fails the test.
    nlohmann::ordered_json saved() const
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return nlohmann::ordered_json::parse(f.readAll().toStdString());
    }

    QTemporaryDir dir;
    QString file;
    QiHost host;
    kvt::emulator::ScopedFakeEnumerator ports;
    ScriptedPrompts prompts;
};

// Both shift states run in one test. Without shift the four advanced widgets are hidden and the
// height is pinned at 400; with shift they show and the height is 460. Either way the width is
// fixed, and the title bar has no working close button and no double-click maximize.
TEST_F(SettingsDialogTest, WithoutShiftHidesMaxPowerAndCalibrationAt400px)
{
    for (const bool shift : { false, true }) {
        SCOPED_TRACE(shift ? "shift" : "no shift");
        auto d = make_dialog(shift);
        d->show();
        EXPECT_TRUE(d->isVisible());
        for (QWidget* w : std::initializer_list<QWidget*> {
                 d->ui.btnSetMaxP, d->ui.spinBoxMaxP, d->ui.btnCali1, d->ui.btnCali2 })
            EXPECT_EQ(w->isHidden(), !shift) << w->objectName().toStdString();
        // The minimum, maximum and current heights must all be equal, so the user cannot resize
        // the dialog vertically.
        const int h = shift ? 460 : 400;
        EXPECT_EQ(d->minimumHeight(), h);
        EXPECT_EQ(d->maximumHeight(), h);
        EXPECT_EQ(d->height(), h);
        // 303 px unless the rows need more in the system's font (see below).
        EXPECT_GE(d->width(), 303);
        EXPECT_EQ(d->minimumWidth(), d->maximumWidth());
        EXPECT_EQ(d->title_bar()->label()->text(), QStringLiteral("系统设置"));
        EXPECT_FALSE(d->title_bar()->close_button()->isEnabled());
        EXPECT_FALSE(d->title_bar()->double_click_maximize());
    }
}

// In English and in Chinese every button shows its whole text with room to spare, in the
// advanced rows too: the dialog is 303 px wide or what its rows need.
TEST_F(SettingsDialogTest, ButtonsShowTheirWholeTextInBothLanguages)
{
    // Chinese runs first, with no translator installed; ScopedEnglish removes its translator when
    // each iteration ends, so the languages do not leak between runs.
    for (const bool english : { false, true }) {
        SCOPED_TRACE(english ? "English" : "Chinese");
        const kvt::test::ScopedEnglish translation(english);
        ASSERT_TRUE(translation.ok());
        // Shift is on so the advanced buttons are visible and get checked as well.
        auto d = make_dialog(true);
        if (english)
            d->ui.retranslateUi(d.get());
        d->show();
        // Lets pending layout events run before widths are read.
        QCoreApplication::processEvents();
        EXPECT_GE(d->width(), 303);
        for (QPushButton* b : d->findChildren<QPushButton*>()) {
            if (!b->isVisible())
                continue;
            SCOPED_TRACE(b->text().toStdString());
            // A button narrower than its size hint would clip its text, in either language.
            EXPECT_GE(b->width(), b->sizeHint().width());
        }
        if (english) {
            // Confirms that the English translation really reached an advanced-row button.
            EXPECT_EQ(d->ui.btnCali2->text(), QStringLiteral("Calibrate input (20V)"));
        }
    }
}

TEST_F(SettingsDialogTest, PortListFollowsTheEnumeratorAndStoredPortIsSelected)
{
    // A stored port that the enumerator lists is preselected when the dialog opens.
    host.setting.set_comport(QStringLiteral("ttyACM3"));
    auto d = make_dialog();
    d->show();
    QStringList items;
    for (int i = 0; i < d->ui.comboBoxPort->count(); ++i)
        items << d->ui.comboBoxPort->itemText(i);
    // The auto entry ("自动") always comes first, followed by the ports in enumerator order.
    EXPECT_EQ(items, (QStringList { "自动", "ttyUSB0", "ttyACM3" }));
    EXPECT_EQ(d->ui.comboBoxPort->currentText(), QStringLiteral("ttyACM3"));

    // Reopened later, the list is rebuilt from what is present then.
    ports->set_ports({ { QStringLiteral("ttyUSB0"), {}, {}, {} } });
    // Hiding and showing again rebuilds the list. ttyACM3 is gone, so there are two entries and
    // the selection falls back to index 0, the auto entry.
    d->hide();
    d->show();
    EXPECT_EQ(d->ui.comboBoxPort->count(), 2);
    EXPECT_EQ(d->ui.comboBoxPort->currentIndex(), 0);
}

TEST_F(SettingsDialogTest, AbsentStoredPortShowsAutoAndOkStoresEmptyPortAndFastBaud)
{
    // COM9 is not enumerated, so the combo shows the auto entry. 921600 is the starting baud rate,
    // which OK replaces with 5120000.
    host.setting.set_comport(QStringLiteral("COM9"));
    host.setting.set_baudrate(921600);
    auto d = make_dialog();
    d->show();
    EXPECT_EQ(d->ui.comboBoxPort->currentText(), QStringLiteral("自动"));
    d->ui.btnOk->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(host.setting.comport(), QString());
    EXPECT_EQ(host.setting.baudrate(), 5120000);
    // Both the in-memory setting and the written file hold the empty port and the new baud rate.
    const auto doc = saved();
    EXPECT_EQ(doc.at("comport"), "");
    EXPECT_EQ(doc.at("baudrate"), 5120000);
}

TEST_F(SettingsDialogTest, OkStoresTheChosenPortAndCheckBoxes)
{
    auto d = make_dialog();
    d->show();
    // Index 2 is ttyACM3: index 0 is auto and index 1 is ttyUSB0.
    d->ui.comboBoxPort->setCurrentIndex(2);
    // Flipping whatever the setting currently holds keeps the test independent of the default
    // value.
    d->ui.checkBoxOutputWarn->setChecked(!host.setting.output_warning());
    const bool warn = d->ui.checkBoxOutputWarn->isChecked();
    d->ui.btnOk->click();
    const auto doc = saved();
    EXPECT_EQ(doc.at("comport"), "ttyACM3");
    EXPECT_EQ(doc.at("output_warning"), warn);
}

// Toggling a check box writes the setting at once, with no OK needed. Escape then closes the
// dialog without creating the file, but the in-memory change stays.
TEST_F(SettingsDialogTest, CheckBoxesWriteTheSettingAtOnceAndEscapeDoesNotSave)
{
    host.setting.set_output_warning(true);
    host.setting.set_lock_when_output(false);
    auto d = make_dialog();
    d->show();
    EXPECT_TRUE(d->ui.checkBoxOutputWarn->isChecked());
    EXPECT_FALSE(d->ui.checkBoxSetLock->isChecked());
    d->ui.checkBoxOutputWarn->setChecked(false);
    d->ui.checkBoxSetLock->setChecked(true);
    EXPECT_FALSE(host.setting.output_warning());
    EXPECT_TRUE(host.setting.lock_when_output());
    QTest::keyClick(d.get(), Qt::Key_Escape);
    EXPECT_FALSE(d->isVisible());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(host.setting.lock_when_output());
}

// The values hold in memory, so the dialog closes; the box says why the file was not written,
// once until a save works again.
TEST_F(SettingsDialogTest, SaveFailureIsToldOnceAndTheDialogCloses)
{
    // The parent folders do not exist, so writing the file fails.
    const QString missing = dir.filePath(QStringLiteral("missing/dir/settings.json"));
    auto d = std::make_unique<RNLSettings>(host.setting, missing, host, ports.get());
    d->set_shift_query([] { return false; });
    d->show();
    // The answer is scripted before the click so the box gets it when it is shown.
    prompts.answer_custom(kvt::test::CustomAnswer::ok());
    kvt::log::capture_start();
    d->ui.btnOk->click();
    const auto lines = kvt::log::capture_stop();
    EXPECT_FALSE(d->isVisible());
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown().back().title, QStringLiteral("设置未保存"));
    // The box text ends with the reason line followed by the path.
    EXPECT_TRUE(prompts.shown().back().text.endsWith(QStringLiteral("文件夹不存在\n") + missing))
        << prompts.shown().back().text.toStdString();
    // Captured lines begin with their level, so "error|" at position 0 selects error-level lines
    // only.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("error|", 0) == 0
            && l.find("the folder does not exist") != std::string::npos;
    }));
    // The second save fails the same way, but no second box appears.
    d->show();
    d->ui.btnOk->click();
    EXPECT_EQ(prompts.shown().size(), 1u) << "told once";
    // The baud rate changed by OK holds in memory even though the file was never written.
    EXPECT_EQ(host.setting.baudrate(), 5120000) << "the values hold in memory";
}

// One row of the command table. name becomes the test name, press drives the dialog, and line is
// the exact bytes expected on the wire, ending in CR LF.
struct CommandCase
{
    const char* name;
    std::function<void(RNLSettings&)> press;
    const char* line;
};

class SettingsCommandTable : public ::testing::TestWithParam<CommandCase>
{
};

// Each case builds its own host, a normally connected emulated tester and a folder. Shift is on,
// so the calibration and max-power buttons exist and are visible. The case passes on exactly one
// text line equal to the expected one, no protocol violations from the emulator and no box.
TEST_P(SettingsCommandTable, ButtonPutsItsTextLineOnTheWire)
{
    const CommandCase& c = GetParam();
    QiHost host;
    EmulatedLink link(host, Link::normal);
    ScriptedPrompts prompts;
    QTemporaryDir dir;
    RNLSettings d(
        host.setting, dir.filePath(QStringLiteral("settings.json")), host, link.enumerator.get());
    d.set_shift_query([] { return true; });
    d.show();
    c.press(d);
    // Waits for one text line to arrive; the size is asserted before indexing.
    const auto lines = link.wait_texts(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], QByteArray(c.line));
    EXPECT_TRUE(link.emu->violations().isEmpty())
        << link.emu->violations().join('\n').toStdString();
    EXPECT_TRUE(prompts.shown().empty());
}

// The spin box starts at 25 and rounds to whole numbers: 12.6 gives "setpower 13", not 12. The
// name lambda turns each case's name into the test name, so the names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(RNLSettings, SettingsCommandTable,
    ::testing::Values(CommandCase { "MaxPower25", [](RNLSettings& d) { d.ui.btnSetMaxP->click(); },
                          "setpower 25\r\n" },
        CommandCase { "MaxPower1",
            [](RNLSettings& d) {
                d.ui.spinBoxMaxP->setValue(1);
                d.ui.btnSetMaxP->click();
            },
            "setpower 1\r\n" },
        CommandCase { "MaxPowerTakesNoFractions",
            [](RNLSettings& d) {
                d.ui.spinBoxMaxP->setValue(12.6);
                d.ui.btnSetMaxP->click();
            },
            "setpower 13\r\n" },
        CommandCase { "ShortProtectOn", [](RNLSettings& d) { d.ui.btnEnableShortProtect->click(); },
            "setSFB 1\r\n" },
        CommandCase { "ShortProtectOff",
            [](RNLSettings& d) { d.ui.btnDisableShortProtect->click(); }, "setSFB 0\r\n" },
        CommandCase {
            "KeyLock", [](RNLSettings& d) { d.ui.btnLockKey->click(); }, "lockkey 1\r\n" },
        CommandCase {
            "KeyUnlock", [](RNLSettings& d) { d.ui.btnUnlockKey->click(); }, "lockkey 0\r\n" },
        CommandCase {
            "OutputCalibration", [](RNLSettings& d) { d.ui.btnCali1->click(); }, "calibus 1\r\n" },
        CommandCase {
            "InputCalibration", [](RNLSettings& d) { d.ui.btnCali2->click(); }, "calibus 2\r\n" }),
    [](const auto& info) { return std::string(info.param.name); });

// With no handle, or with a tester in its bootloader, pressing a command button shows one warning
// box parented to the dialog. The dialog stays open and nothing reaches the device, either as text
// or as bootloader bytes.
TEST(RNLSettingsDevice, NoTesterOrBootloaderShowsTheConnectionBoxAndStaysOpen)
{
    for (const Link kind : { Link::none, Link::bootloader }) {
        SCOPED_TRACE(kind == Link::none ? "no handle" : "bootloader");
        QiHost host;
        EmulatedLink link(host, kind);
        ScriptedPrompts prompts;
        // The box is answered Ok in advance.
        prompts.answer_standard(QMessageBox::Ok);
        QTemporaryDir dir;
        RNLSettings d(host.setting, dir.filePath(QStringLiteral("settings.json")), host,
            link.enumerator.get());
        d.set_shift_query([] { return false; });
        d.show();
        d.ui.btnLockKey->click();
        ASSERT_EQ(prompts.shown().size(), 1u);
        const auto& box = prompts.shown()[0];
        EXPECT_EQ(box.title, QStringLiteral("设备未连接"));
        EXPECT_TRUE(box.text.startsWith(QStringLiteral("请先连接KVT设备后再进行锁定设备按键。")));
        EXPECT_EQ(box.standard.icon, QMessageBox::Warning);
        EXPECT_EQ(box.standard.parent, &d);
        EXPECT_TRUE(d.isVisible());
        // Idling first gives any late send a chance to show up before the emptiness checks run.
        kvt::test::idle(30);
        EXPECT_TRUE(link.emu->text_commands().empty());
        EXPECT_TRUE(link.emu->bootloader_bytes().isEmpty());
    }
}

// A write to a port that is not open is logged exactly once at critical level as an unhandled
// exception. It shows no box and leaves the dialog open.
TEST(RNLSettingsDevice, WriteFailureIsLoggedAsUnhandledAndTheDialogStaysOpen)
{
    QiHost host;
    EmulatedLink link(host, Link::normal);
    ScriptedPrompts prompts;
    QTemporaryDir dir;
    RNLSettings d(
        host.setting, dir.filePath(QStringLiteral("settings.json")), host, link.enumerator.get());
    d.set_shift_query([] { return false; });
    d.show();
    host.api->close(); // the handle is still held, its port is not open
    kvt::log::capture_start();
    d.ui.btnLockKey->click();
    const auto lines = kvt::log::capture_stop();
    // Counts rather than just finding the line, so a duplicated log line would also fail.
    const auto critical = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("critical|", 0) == 0
            && l.find("Unhandled exception occurred") != std::string::npos;
    });
    EXPECT_EQ(critical, 1);
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(prompts.shown().empty());
}

} // namespace
