// A stand-in for the main window in the Qi tests: the Qi page's and the compensation group's
// widgets alone (with the form's items, ranges and defaults) on a plain QMainWindow, a device
// handle slot, and an emulated tester on a pseudo-terminal to connect it to. Scripted
// prompts answer every box; frames are collected up to a marker frame so that a test knows
// everything a control sent has arrived.
#pragma once

#include "bootloader_api.h"
#include "compensation_controls.h"
#include "fake_port_enumerator.h"
#include "kvt_emulator.h"
#include "pd_varkel.h"
#include "qi_controls.h"
#include "qstring_print.h"
#include "qt_wait.h"
#include "scripted_prompts.h"
#include "test_host.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace kvt::test {

/// Both areas' widgets, as the main form has them on its Qi and settings pages.
struct QiPageWidgets : QiWidgets, CompensationWidgets
{
    explicit QiPageWidgets(QWidget* page)
    {
        auto* rows = new QFormLayout(page);
        auto add = [&](auto* w, const char* name) {
            w->setObjectName(QLatin1String(name));
            rows->addRow(QLatin1String(name), w);
            return w;
        };
        auto button = [&](const char* name) { return add(new QPushButton(page), name); };
        inter_eload_rb = add(new QRadioButton(QStringLiteral("内部负载"), page), "inter_eload_rb");
        ext_eload_rb = add(new QRadioButton(QStringLiteral("外部负载"), page), "ext_eload_rb");
        set_protocol_cb = add(new QComboBox(page), "set_protocol_cb");
        set_protocol_cb->addItems({ "BPP 5W", "EPP 15W", "Qi2 MPP 15W", "Qi2.2 MPP 25W",
            "Apple 7.5W", "Apple MagSafe 15W", "FAKE MagSafe", "PPDE 10W", "Sumsung 15W", "Xiaomi ",
            "Huawei", "OPPO", "VIVO", "Redmi", "Realme", "iQOO", "Meizu", "Honor", "Generic" });
        set_protocol_bt = button("set_protocol_bt");
        set_volta_ld = add(new QLineEdit(QStringLiteral("6.0"), page), "set_volta_ld");
        set_current_ld = add(new QLineEdit(QStringLiteral("1.0"), page), "set_current_ld");
        set_power_data_bt = button("set_power_data_bt");
        send_ce_sp = add(new QSpinBox(page), "send_ce_sp");
        send_ce_sp->setRange(-128, 128);
        send_ce_sp->setValue(0);
        send_ce_bt = button("send_ce_bt");
        send_ept_cb = add(new QComboBox(page), "send_ept_cb");
        send_ept_cb->addItems({ QStringLiteral("充满 / 01"), QStringLiteral("故障 / 02"),
            QStringLiteral("过温 / 03"), QStringLiteral("过压 / 04"), QStringLiteral("过流 / 05"),
            QStringLiteral("电池故障 / 06"), QStringLiteral("工作点异常 / 08"),
            QStringLiteral("协商异常 / 0A"), QStringLiteral("重启 / 0B"),
            QStringLiteral("Reping / 0C"), QStringLiteral("NFC / 0D"), QStringLiteral("NA / 0E"),
            QStringLiteral("NA / 0F") });
        send_ept_bt = button("send_ept_bt");
        send_bat_full_bt = button("send_bat_full_bt");
        protocol_data_ld = add(new QLineEdit(QStringLiteral("18 01 19"), page), "protocol_data_ld");
        protocol_send_data_bt = button("protocol_send_data_bt");
        set_fod_offset_Slider = add(new QSlider(Qt::Horizontal, page), "set_fod_offset_Slider");
        set_fod_offset_Slider->setRange(-2000, 2000);
        set_fod_offset_Slider->setValue(500);
        fod_offset_lb = add(new QLabel(QStringLiteral("+500"), page), "fod_offset_lb");
        set_fod_offset_bt = button("set_fod_offset_bt");
        factor_reset_bt = button("factor_reset_bt");
        start_auto_test_bt = button("start_auto_test_bt");
        vol_comp_sb = add(new QDoubleSpinBox(page), "vol_comp_sb");
        vol_comp_bt = button("vol_comp_bt");
        curr_comp_sb = add(new QDoubleSpinBox(page), "curr_comp_sb");
        curr_comp_sb->setMinimum(-110.0);
        curr_comp_bt = button("curr_comp_bt");
        freq_comp_sb = add(new QDoubleSpinBox(page), "freq_comp_sb");
        freq_comp_bt = button("freq_comp_bt");
    }
};

/// The Qi and compensation widgets on the host's window.
class QiHost : public TestHost
{
public:
    QiHost() : TestHost(100), ui(new QWidget(&window)) { window.setCentralWidget(ui_page()); }

    QiPageWidgets ui;

private:
    QWidget* ui_page() { return ui.inter_eload_rb->parentWidget(); }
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
