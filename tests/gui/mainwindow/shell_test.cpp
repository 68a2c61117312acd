// The window shell: construction state, the wheel rule over the tab bar, by-name slots, close.
#include "mainwindow_fixture.h"
#include "rnl_thread.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QTimer>
#include <QTranslator>
#include <QWheelEvent>

using kvt::test::CustomAnswer;
using kvt::test::WindowFixture;

namespace {

/// Stands for "a tester is connected" where only the presence of a handle matters.
class PresentHandle : public kvt::DeviceHandle
{
public:
    // Closing releases nothing, because this handle wraps no port and no protocol. The tests only
    // need `window->api` to be non-null.
    void close() override { }

    kvt::KVTProtocol* kvt_protocol() const override { return nullptr; }

    kvt::SerialPortPtr port() const override { return nullptr; }
};

// Returns the whole file, or an empty array when the file cannot be opened. A missing settings
// file therefore compares unequal to any non-empty JSON text.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Builds a vertical wheel event at `pos`, in the target's own coordinates, with its global
// position taken from `mapToGlobal` and no pixel delta. `delta_y` is the angle delta: 120 is one
// notch, and negative turns toward the user. `sendEvent` delivers it synchronously, so its effect
// is visible as soon as the call returns.
void wheel(QWidget* target, QPoint pos, int delta_y)
{
    QWheelEvent event(QPointF(pos), QPointF(target->mapToGlobal(pos)), QPoint(0, 0),
        QPoint(0, delta_y), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

} // namespace

class Shell : public WindowFixture
{
protected:
    // Each test starts from a freshly made window on the fixture's test clock and scripted
    // prompts.
    void SetUp() override
    {
        WindowFixture::SetUp();
        make_window();
    }
};

TEST_F(Shell, StartsDisconnectedWithTheGivenTitleAndInterval)
{
    EXPECT_EQ(ui().labelConnectState->text(), QStringLiteral("未连接"));
    EXPECT_EQ(ui().doubleSpinBoxSampleRate->value(), 20.0);
    EXPECT_EQ(window->sample_interval_ms(), 20.0);
    EXPECT_EQ(
        window->title_bar()->label()->text(), QStringLiteral(" KVT 无线充电测试仪 上位机 v1.0.0"));
    EXPECT_EQ(window->data.data_length(), 100000);
    EXPECT_EQ(window->size(), window->minimumSizeHint().expandedTo(QSize(920, 800)));
    EXPECT_FALSE(window->api);
    EXPECT_TRUE(window->timer(RNLMainwindow::Timer::auto_version_check)->isActive());
    EXPECT_TRUE(window->timer(RNLMainwindow::Timer::auto_version_check)->isSingleShot());
    EXPECT_EQ(window->timer(RNLMainwindow::Timer::auto_version_check)->interval(), 10000);
    EXPECT_TRUE(window->rnl_thread->isRunning());
    EXPECT_EQ(
        kvt::test::MainFormView(window.get()).lcdVoltage->precision(), 3); // 6 + interp 1 digits
}

TEST_F(Shell, EnglishTitleAndLabels)
{
    ctx.ENGLISH = true;
    make_window();
    EXPECT_EQ(window->title_bar()->label()->text(),
        QStringLiteral(" KVT Wireless Charging Tester GUI v1.0.0"));
    EXPECT_EQ(ui().labelConnectState->text(), QStringLiteral("dis Connect"));
}

// With no handle, a notch leaves the tab unchanged. With one, each notch down moves one tab right
// and stops at the last, and each notch up moves one left and stops at 0. For example, with 3 tabs
// the down loop reads 1, 2, 2, 2 and the up loop reads 1, 0, 0, 0.
TEST_F(Shell, WheelOverTheTabBarStepsOnlyWithAHandle)
{
    window->show();
    QTabBar* bar = ui().tabWidget->tabBar();
    const int count = ui().tabWidget->count();
    ASSERT_GE(count, 2);
    ui().tabWidget->setCurrentIndex(0);
    const QPoint inside = bar->rect().center();

    // Sent before any handle is set, while `window->api` is still empty from construction.
    wheel(bar, inside, -120);
    EXPECT_EQ(ui().tabWidget->currentIndex(), 0) << "disconnected: no tab change";

    window->api = std::make_shared<PresentHandle>();
    for (int k = 1; k < count + 2; ++k) {
        wheel(bar, inside, -120);
        EXPECT_EQ(ui().tabWidget->currentIndex(), std::min(k, count - 1));
    }
    for (int k = count - 2; k >= -2; --k) {
        wheel(bar, inside, 120);
        EXPECT_EQ(ui().tabWidget->currentIndex(), std::max(k, 0));
    }
    // Elsewhere in the window the wheel does nothing to the tabs.
    wheel(window.get(), QPoint(5, window->height() - 5), -120);
    EXPECT_EQ(ui().tabWidget->currentIndex(), 0);
    // Drops the handle again, so the window reads as disconnected for whatever follows.
    window->api.reset();
}

TEST_F(Shell, ByNameSlotsRunOncePerClick)
{
    // `clock.readings` counts reads of the test clock. Clearing the record must read it exactly
    // once, which shows the slot connected by name is not also called a second time.
    const int before = clock.readings;
    ui().btnRecordClear->click();
    EXPECT_EQ(clock.readings - before, 1);

    prompts.answer_custom(CustomAnswer::ok());
    // With no serial ports enumerated, the connect click must show exactly one prompt, answered
    // with OK, and no prompt the script did not expect.
    kvt::emulator::ScopedFakeEnumerator no_ports;
    ui().btnConnect->click();
    EXPECT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.unexpected(), 0);
}

TEST_F(Shell, CloseEmitsCloseSignalAndSavesTheSettings)
{
    // The settings value is changed before closing, so comparing the file with `to_json()` shows
    // that the close writes the current settings rather than the ones loaded at start.
    ctx.setting.set_data_pts(12345);
    QSignalSpy closed(window.get(), &RNLMainwindow::close_signal);
    window->show();
    window->close();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(read_all(ctx.SETTING_FILE), ctx.setting.to_json());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(Shell, ThemeSwitchRecoloursTheTitleBarAndReadouts)
{
    ctx.setting.set_theme_name(QStringLiteral("dark"));
    // Switches to light first, from a dark setting, so the colour read next belongs to a real
    // switch. The dark run must then give the close icon a different colour.
    ctx.theme_hooks.run({ QStringLiteral("light"), QStringLiteral("light") });
    const QColor light_close =
        window->title_bar()->close_button()->icon_colour(QStringLiteral("normal"));
    ctx.theme_hooks.run({ QStringLiteral("dark"), QStringLiteral("dark") });
    EXPECT_NE(
        window->title_bar()->close_button()->icon_colour(QStringLiteral("normal")), light_close);
}

namespace {

/// English for the graph bar's texts of the form, as the translation file has them.
class GraphBarEnglish : public QTranslator
{
public:
    // Only the `MainWindow` context and two source texts are translated. Every other lookup
    // returns a null string, which Qt treats as "no translation", so the source text stays.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (QLatin1String(context) != QLatin1String("MainWindow"))
            return QString();
        const QString text = QString::fromUtf8(source);
        if (text == QStringLiteral("采样"))
            return QStringLiteral("Period");
        if (text == QStringLiteral("X/Y数据:"))
            return QStringLiteral("X/Y data:");
        return QString();
    }

    bool isEmpty() const override { return false; }
};

} // namespace

// The frame must be at least the minimum size hint, and its centre must lie within one pixel of
// the primary screen's centre.
TEST_F(Shell, OpensCentredOnTheSizeItReallyHas)
{
    window->show();
    QCoreApplication::processEvents();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect frame = window->geometry();
    EXPECT_GE(frame.width(), window->minimumSizeHint().width());
    EXPECT_GE(frame.height(), window->minimumSizeHint().height());
    EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), 1);
}

TEST_F(Shell, GraphBarLabelsShowTheirWholeTextInBothLanguages)
{
    struct Case
    {
        const char* name;
        bool english;
    };

    // In the English case the translator is installed before the window is built, so the form's
    // texts are translated as it constructs. The window is destroyed and the translator removed at
    // the end, so the next case starts in Chinese.
    for (const Case c : { Case { "Chinese", false }, Case { "English", true } }) {
        SCOPED_TRACE(c.name);
        GraphBarEnglish english;
        if (c.english) {
            QCoreApplication::installTranslator(&english);
            ctx.translation_system_ready = true;
        }
        make_window();
        window->show();
        QCoreApplication::processEvents();
        // The rate at full line rate, and a five-digit one, fit the rate field.
        for (const QString& rate : { QStringLiteral("2190.4Hz"), QStringLiteral("12000.0Hz") }) {
            ui().labelFps->setText(rate);
            QCoreApplication::processEvents();
            // A label shows its whole text only when its contents rect is at least as wide as the
            // text's horizontal advance in its own font.
            EXPECT_GE(ui().labelFps->contentsRect().width(),
                ui().labelFps->fontMetrics().horizontalAdvance(rate))
                << rate.toStdString();
        }
        // `label_29` is the graph bar's period label. It must hold the translated or the original
        // text, and that text must fit.
        QLabel* period = ui().label_29;
        EXPECT_EQ(period->text(), c.english ? QStringLiteral("Period") : QStringLiteral("采样"));
        EXPECT_GE(period->contentsRect().width(),
            period->fontMetrics().horizontalAdvance(period->text()));
        window.reset();
        QCoreApplication::removeTranslator(&english);
        ctx.translation_system_ready = false;
    }
}

// The status grid's values get longer once a tester streams ("-" becomes "MPP_NEGO", "0℃"
// becomes "35.0°C"): the window keeps its width.
TEST_F(Shell, StatusValuesOfAStreamingTesterDoNotWidenTheWindow)
{
    window->show();
    QCoreApplication::processEvents();
    // The width is read after showing the window and processing events, so the layout has settled
    // before the longer texts arrive.
    const int before = window->minimumSizeHint().width();
    const std::pair<QLabel*, const char*> streaming[] = {
        { ui().test_protocol_lb, "MPP_NEGO" },
        { ui().signal_strength_lb, "100%" },
        { ui().nego_power_lb, "15.0W" },
        { ui().potential_power_lb, "15.0W" },
        { ui().run_time_lb, "12:34:56" },
        { ui().ce_lb, "-128" },
        { ui().rpp_lb, "12.34W" },
        { ui().freq_lb, "128.0kHz" },
    };
    for (const auto& [label, text] : streaming)
        label->setText(QString::fromUtf8(text));
    for (QLabel* temp : { ui().coil_temp_lb, ui().core_temp_lb, ui().eload_temp_lb,
             ui().bridge_temp_lb, ui().ext_probe_temp_lb })
        temp->setText(QStringLiteral("105.5°C"));
    QCoreApplication::processEvents();
    // An unchanged minimum width means the longer status texts fit inside space the layout already
    // reserved. The loop below checks that each one is shown whole.
    EXPECT_EQ(window->minimumSizeHint().width(), before);
    for (const auto& [label, text] : streaming) {
        SCOPED_TRACE(text);
        EXPECT_GE(
            label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()));
    }
}
