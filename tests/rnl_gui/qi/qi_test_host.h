// A stand-in for the main window in the Qi tests: the real main form on a plain QMainWindow, a
// device handle slot, and an emulated tester on a pseudo-terminal to connect it to. Scripted
// prompts answer every box; frames are collected up to a marker frame so that a test knows
// everything a control sent has arrived.
#pragma once

#include "bootloader_api.h"
#include "fake_port_enumerator.h"
#include "kvt_emulator.h"
#include "mainwindow_ui.h"
#include "pd_varkel.h"
#include "qstring_print.h"
#include "qt_wait.h"
#include "scripted_prompts.h"
#include "test_host.h"

#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace kvt::test {

/// The real main form on the host's window.
class QiHost : public TestHost
{
public:
    QiHost() : TestHost(100) { ui.setupUi(&window); }

    Ui::MainWindow ui;
};

/// "EE 01 00" to bytes.
inline QByteArray hex_bytes(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

inline std::string hex_of(const QByteArray& bytes)
{
    return bytes.toHex(' ').toUpper().toStdString();
}

enum class Link { normal, none, bootloader };

/// The emulated tester and the handle the host holds: a PDVarkel on it, a bootloader-mode
/// handle on it, or none.
class EmulatedLink
{
public:
    explicit EmulatedLink(QiHost& host, Link link = Link::normal) : host_(host)
    {
        emulator::EmulatorOptions options;
        if (link == Link::bootloader)
            options.mode = emulator::Mode::bootloader;
        emu = std::make_unique<emulator::KvtEmulator>(enumerator.get(), options);
        if (link == Link::normal)
            host_.api = std::make_shared<PDVarkel>(emu->port(), 921600, true);
        else if (link == Link::bootloader)
            host_.api = BootloaderAPI::open_port(emu->port());
    }

    ~EmulatedLink()
    {
        if (host_.api)
            host_.api->close();
        host_.api.reset();
    }

    /// The frames the host sent since the last call, up to a marker frame sent now (which is
    /// left out).
    std::vector<emulator::HostFrame> frames_so_far()
    {
        auto* protocol = host_.api ? host_.api->kvt_protocol() : nullptr;
        if (!protocol)
            return {};
        protocol->query_tx_data_packet_cmd(); // marker: id 26
        const auto marked = [this] {
            const auto f = emu->host_frames();
            return f.size() > consumed_ && f.back().cmd == 26;
        };
        EXPECT_TRUE(QTest::qWaitFor(marked, 3000)) << "the marker frame never arrived";
        const auto all = emu->host_frames();
        std::vector<emulator::HostFrame> frames;
        for (std::size_t i = consumed_; i + 1 < all.size(); ++i)
            frames.push_back(all[i]);
        consumed_ = all.size();
        return frames;
    }

    /// Text lines received within `ms` after `count` of them are there.
    std::vector<QByteArray> wait_texts(std::size_t count, int ms = 3000)
    {
        [[maybe_unused]] const bool got =
            QTest::qWaitFor([&] { return emu->text_commands().size() >= count; }, ms);
        return emu->text_commands();
    }

    emulator::ScopedFakeEnumerator enumerator;
    std::unique_ptr<emulator::KvtEmulator> emu;

private:
    QiHost& host_;
    std::size_t consumed_ = 0;
};

/// One box as a test expects it.
struct Box
{
    QMessageBox::Icon icon;
    QString title;
    QString text; // empty: not checked
};

inline void expect_boxes(
    const ScriptedPrompts& prompts, const std::vector<Box>& expected, QWidget* parent)
{
    const auto& shown = prompts.shown();
    ASSERT_EQ(shown.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "box " << i << " " << expected[i].title.toStdString());
        EXPECT_EQ(shown[i].title, expected[i].title);
        if (!expected[i].text.isEmpty()) {
            EXPECT_EQ(shown[i].text, expected[i].text);
        }
        if (shown[i].kind == ScriptedPrompts::Kind::Standard) {
            EXPECT_EQ(shown[i].standard.icon, expected[i].icon);
            EXPECT_EQ(shown[i].standard.parent, parent);
        } else if (shown[i].kind == ScriptedPrompts::Kind::Choice) {
            EXPECT_EQ(shown[i].choice.parent, parent);
        } else {
            ADD_FAILURE() << "not a standard box";
        }
    }
    EXPECT_EQ(prompts.unexpected(), 0);
}

} // namespace kvt::test
