// The updates dialog over a stand-in main window (FakeUpdatesHost), the emulated tester and
// the loopback update server, with shortened waits.
#pragma once

#include "bootloader_api.h"
#include "fake_port_enumerator.h"
#include "fake_updates_host.h"
#include "kvt_emulator.h"
#include "kvt_protocol.h"
#include "loopback_http_server.h"
#include "pd_varkel.h"
#include "qt_wait.h"
#include "rnl_updates.h"
#include "scripted_prompts.h"
#include "test_device_windows.h"
#include "updates_test_server.h"
#include "updates_ui.h"

#include <QTimer>

#include <gtest/gtest.h>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace kvt::test {

class UpdatesFixture : public ::testing::Test, protected EventLoopWaits, protected TestUpdateServer
{
protected:
    void TearDown() override
    {
        dialog.reset(); // before the host it reaches
        host.reset();
        for (auto* e : { emu.get(), second.get() }) {
            if (e) {
                EXPECT_TRUE(e->violations().isEmpty()) << e->violations().join("\n").toStdString();
            }
        }
    }

    RNLUpdates& make_dialog(const UpdatesTimings& timings = fast_updates_timings())
    {
        dialog = std::make_unique<RNLUpdates>(host.get(), version, server, timings);
        return *dialog;
    }

    std::unique_ptr<emulator::KvtEmulator> make_emulator(emulator::EmulatorOptions options = {})
    {
        return std::make_unique<emulator::KvtEmulator>(enumerator.get(), options);
    }

    /// A normal-mode tester streaming into the host's poll, connected as the window connects.
    void connect_tester()
    {
        if (!emu)
            emu = make_emulator();
        emu->set_live_period(0.01);
        host->connect_normal(emu->port());
        ASSERT_TRUE(host->api);
        const int before = host->polled_reads;
        ASSERT_TRUE(wait_for([&] { return host->polled_reads >= before + 10; }));
    }

    QString label() const { return host->label; }

    int version_queries() const { return kvt::test::version_queries(*emu); }

    std::vector<ScriptedPrompts::Shown> boxes() const { return standard_boxes(prompts); }

    bool wait_boxes(std::size_t n, int ms = 6000)
    {
        return wait_for([&] { return boxes().size() >= n; }, ms);
    }

    /// The window as a disconnect leaves it: no handle anywhere, no poll, label and title reset.
    void expect_disconnected()
    {
        EXPECT_FALSE(host->api);
        EXPECT_FALSE(host->thread_api);
        EXPECT_FALSE(host->polling());
        EXPECT_EQ(host->label, QStringLiteral("未连接"));
        EXPECT_EQ(host->label_color, QString());
        EXPECT_EQ(host->style_sheet, QString());
        EXPECT_GE(host->disconnected_titles, 1);
    }

    emulator::ScopedFakeEnumerator enumerator;
    std::unique_ptr<emulator::KvtEmulator> emu;
    std::unique_ptr<emulator::KvtEmulator> second;
    ScriptedPrompts prompts;
    std::unique_ptr<FakeUpdatesHost> host = std::make_unique<FakeUpdatesHost>();
    QString version = QStringLiteral("v1.0.0");
    std::unique_ptr<RNLUpdates> dialog;
};

} // namespace kvt::test
