// Fixtures for the main-window tests: a context of our own (settings file in a temporary
// folder), scripted prompts, and a window on a clock the test may drive.
#pragma once

#include "app_context.h"
#include "fake_port_enumerator.h"
#include "kvt_emulator.h"
#include "main_form_view.h"
#include "qstring_print.h"
#include "qt_wait.h"
#include "rnl_custom.h"
#include "rnl_mainwindow.h"
#include "scripted_prompts.h"
#include "store_peek.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace kvt::test {

/// A clock the test sets; counts its readings.
struct TestClock
{
    double now = 100.0;
    int readings = 0;

    std::function<double()> fn()
    {
        return [this] {
            ++readings;
            return now;
        };
    }
};

class WindowFixture : public ::testing::Test, protected EventLoopWaits
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ctx.SETTING_FILE = dir.filePath("settings.json");
        ctx.ARG_PATH = dir.path();
        ctx.ABS_PATH = dir.path();
    }

    /// The window on the test clock (fake = true) or on the steady clock.
    RNLMainwindow& make_window(bool fake = true)
    {
        window = std::make_unique<RNLMainwindow>(ctx, nullptr, fake ? clock.fn() : nullptr);
        return *window;
    }

    /// The form's widgets of the current window, by object name.
    MainFormView& ui()
    {
        if (!view_ || view_of_ != window.get()) {
            view_.emplace(window.get());
            view_of_ = window.get();
        }
        return *view_;
    }

    /// The connect button, and the wait until the connect it starts has run its steps (or the
    /// button ended the window's connection at once).
    void click_connect()
    {
        ui().btnConnect->click();
        ASSERT_TRUE(wait_for([&] { return !window->connect_pending(); }));
    }

    QTemporaryDir dir;
    AppContext ctx;
    ScriptedPrompts prompts;
    TestClock clock;
    std::unique_ptr<RNLMainwindow> window;

private:
    std::optional<MainFormView> view_;
    const RNLMainwindow* view_of_ = nullptr;
};

/// A window and emulated testers registered with a fake enumerator; every test ends by
/// checking that no emulator saw anything wrong from the host.
class EmulatorFixture : public WindowFixture
{
protected:
    void TearDown() override
    {
        window.reset();
        for (auto* e : { emu.get(), second.get() }) {
            if (e) {
                EXPECT_TRUE(e->violations().isEmpty()) << e->violations().join("\n").toStdString();
            }
        }
    }

    std::unique_ptr<emulator::KvtEmulator> make_emulator(emulator::EmulatorOptions options = {})
    {
        return std::make_unique<emulator::KvtEmulator>(enumerator.get(), options);
    }

    int start_protocol_commands(const emulator::KvtEmulator& e) const
    {
        int n = 0;
        for (const auto& f : e.host_frames())
            n += f.cmd == KVT_CMD_START_PROTOCOL_CMD_ID ? 1 : 0;
        return n;
    }

    int output_commands(const emulator::KvtEmulator& e, const QByteArray& line) const
    {
        int n = 0;
        for (const QByteArray& t : e.text_commands())
            n += t == line ? 1 : 0;
        return n;
    }

    /// Rows appended to the store since its last clear (the connect's).
    std::uint64_t stored_samples()
    {
        return window->data.read([](const RealtimeData::State& s) { return s.rings.total(); });
    }

    emulator::ScopedFakeEnumerator enumerator;
    std::unique_ptr<emulator::KvtEmulator> emu;
    std::unique_ptr<emulator::KvtEmulator> second;
};

} // namespace kvt::test
