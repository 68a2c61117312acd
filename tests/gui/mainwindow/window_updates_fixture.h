// The updates dialog over the real main window offscreen, for the window's side of the
// hand-over: the emulated tester and the loopback update server, with shortened waits.
#pragma once

#include "bootloader_api.h"
#include "loopback_http_server.h"
#include "main_window_updates.h"
#include "mainwindow_fixture.h"
#include "pd_varkel.h"
#include "rnl_thread.h"
#include "rnl_updates.h"
#include "updates_test_server.h"
#include "updates_ui.h"

#include <QTimer>

namespace kvt::test {

class WindowUpdatesFixture : public EmulatorFixture, protected TestUpdateServer
{
protected:
    void TearDown() override
    {
        dialog.reset(); // before the window it holds as its host
        EmulatorFixture::TearDown();
    }

    RNLUpdates& make_dialog(const UpdatesTimings& timings = fast_updates_timings())
    {
        dialog = std::make_unique<RNLUpdates>(window.get(), ctx.VERSION, server, timings);
        connect_updates_dialog(*window, *dialog);
        return *dialog;
    }

    /// A normal-mode tester streaming into the window, connected by its button.
    void connect_tester()
    {
        if (!emu)
            emu = make_emulator();
        emu->set_live_period(0.01);
        if (!window)
            make_window(false);
        click_connect();
        ASSERT_EQ(label(), ctx.ENGLISH ? QStringLiteral("Connect") : QStringLiteral("已连接"));
        ASSERT_TRUE(window->api);
        ASSERT_TRUE(wait_for([&] { return stored_samples() >= 10; }));
    }

    QString label() { return ui().labelConnectState->text(); }

    QString title() { return window->title_bar()->label()->text(); }

    int version_queries() const { return kvt::test::version_queries(*emu); }

    std::vector<ScriptedPrompts::Shown> boxes() const { return standard_boxes(prompts); }

    bool wait_boxes(std::size_t n, int ms = 6000)
    {
        return wait_for([&] { return boxes().size() >= n; }, ms);
    }

    /// The window as a disconnect leaves it: no handle anywhere, no poll, label and title reset.
    void expect_disconnected()
    {
        EXPECT_FALSE(window->api);
        EXPECT_FALSE(window->rnl_thread->api);
        EXPECT_FALSE(window->rnl_thread->data_timer->isActive());
        EXPECT_EQ(label(), QStringLiteral("未连接"));
        EXPECT_EQ(ui().labelConnectState->styleSheet(), QString());
        EXPECT_EQ(title(), QStringLiteral("KVT  无线充电测试仪上位机 v1.0.0"));
    }

    std::unique_ptr<RNLUpdates> dialog;
};

} // namespace kvt::test
