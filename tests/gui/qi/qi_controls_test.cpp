// Every Qi and compensation control against the emulated tester: the exact frame that reaches
// it, or the box that appears instead.
#include "compensation_controls.h"
#include "log_capture.h"
#include "qi_controls.h"
#include "qi_test_host.h"

#include <QAction>
#include <QMenu>

#include <cmath>
#include <functional>

using kvt::test::Box;
using kvt::test::CapturedLog;
using kvt::test::EmulatedLink;
using kvt::test::Link;
using kvt::test::QiHost;
using kvt::test::ScriptedPrompts;

namespace {

// Short names for the four box icons used by the expected-box tables below.
constexpr auto kInfo = QMessageBox::Information;
constexpr auto kWarn = QMessageBox::Warning;
constexpr auto kCrit = QMessageBox::Critical;
constexpr auto kAsk = QMessageBox::Question;

/// The host's controls and boxes, on a host with a link of the given kind.
struct Rig
{
    // The link is built from the host, so host must stay declared above link: members are
    // initialised in declaration order, not in the order the initialiser list names them.
    explicit Rig(Link link) : link(host, link) { }

    // Owns the page widgets and the window that every expected box must name as its parent.
    QiHost host;
    EmulatedLink link;
    // Declared before the two control objects, so it exists before either is built. Answers can
    // then be queued on it before any control runs.
    ScriptedPrompts prompts;
    // Both control objects work on the same widgets and host. The tables press their buttons, and
    // the compensation object also builds the context menu that menu_entry runs.
    kvt::QiControls qi { host.ui, host };
    kvt::CompensationControls comp { host.ui, host };

    // Shorthand for the page widgets, which every step reaches through it.
    kvt::test::QiPageWidgets& ui() { return host.ui; }

    /// Runs the context-menu entry `text` of `box`.
    void menu_entry(QDoubleSpinBox* box, const QString& text)
    {
        // The menu is built for the given box. A null result means the box is not one of the three
        // compensation boxes, as the stranger box in the context-menu test shows.
        const auto menu = comp.build_compensation_context_menu(box);
        ASSERT_TRUE(menu);
        // Each entry pairs an action with the function it runs. The first entry whose text matches
        // is run directly, so no menu is ever opened or clicked.
        for (const auto& [action, run] : menu->actions) {
            if (action->text() == text) {
                run();
                return;
            }
        }
        // Reached only when no entry text matches, which points at a renamed entry or a wrong
        // label in a table.
        FAIL() << "no entry " << text.toStdString();
    }
};

using Step = std::function<void(Rig&)>;

// One row of the normal-link table: a control, the answers queued before it, and exactly what it
// must send and show.
struct ControlCase
{
    const char* name;
    Step act; // sets the form and presses the control
    Step answer; // scripts the boxes' answers (may be empty)
    const char* frame_hex; // the one frame expected, or nullptr for none
    // The boxes expected, in the order they are shown; an empty list means the control shows none.
    std::vector<Box> boxes;
};

// Queues three Ok answers. Every case that uses it shows at most one box, so the queue never runs
// short.
void ok_boxes(Rig& r)
{
    for (int i = 0; i < 3; ++i)
        r.prompts.answer_standard(QMessageBox::Ok);
}

// Sets the FOD slider and presses its button. The sent value is the slider minus 500, clamped: 500
// sends 0; -2000 gives -2500, clamped to -2000 (30 F8); 2000 sends 1500 (DC 05).
Step slider(int value)
{
    return [value](Rig& r) {
        r.ui().set_fod_offset_Slider->setValue(value);
        r.ui().set_fod_offset_bt->click();
    };
}

// Picks a protocol combo index and presses its button. The index maps to a code from the protocol
// table: 16 sends 0x10, but 17 sends 0x12, because 0x11 is left out.
Step protocol(int index)
{
    return [index](Rig& r) {
        r.ui().set_protocol_cb->setCurrentIndex(index);
        r.ui().set_protocol_bt->click();
    };
}

// Sets the Control Error spin box and presses send. The value goes out as one signed byte after
// 03, so -1 is FF, 127 is 7F and -128 is 80.
Step ce(int value)
{
    return [value](Rig& r) {
        r.ui().send_ce_sp->setValue(value);
        // Checks the row itself: if the spin box range clipped 128, the refusal row would test the
        // spin box rather than the control's own int8 check.
        ASSERT_EQ(r.ui().send_ce_sp->value(), value);
        r.ui().send_ce_bt->click();
    };
}

// Picks an EPT reason by index. The codes are not contiguous, so index 6 sends 08, index 7 sends
// 0A and index 12 sends 0F, each after 02.
Step ept(int index)
{
    return [index](Rig& r) {
        r.ui().send_ept_cb->setCurrentIndex(index);
        r.ui().send_ept_bt->click();
    };
}

// Types raw packet text and presses send. Tokens are hex bytes split by any whitespace (tabs too),
// each with an optional 0x or 0X prefix and one or two digits, so " 1 " becomes 01.
Step raw(const QString& text)
{
    return [text](Rig& r) {
        r.ui().protocol_data_ld->setText(text);
        r.ui().protocol_send_data_bt->click();
    };
}

// Types voltage and current as text and presses the power button. A mode chooser follows, so its
// answer must already be queued.
Step power(const QString& volts, const QString& amps)
{
    return [volts, amps](Rig& r) {
        r.ui().set_volta_ld->setText(volts);
        r.ui().set_current_ld->setText(amps);
        r.ui().set_power_data_bt->click();
    };
}

// Answers the mode chooser with index (0 custom, 1 default, -1 cancel), then queues Ok for the
// result box. When the chooser is cancelled, the Ok is left unused.
Step choice_then_ok(int index)
{
    return [index](Rig& r) {
        r.prompts.answer_choice(index);
        r.prompts.answer_standard(QMessageBox::Ok);
    };
}

// Fills all three compensation boxes, then the one under test, and presses that quantity's button.
// The frame must carry only the pressed quantity; the other two go out as zero.
Step spin(QDoubleSpinBox* kvt::test::QiPageWidgets::*box, double value,
    QPushButton* kvt::test::QiPageWidgets::*button)
{
    return [=](Rig& r) {
        r.ui().vol_comp_sb->setValue(1.0); // the other quantities must still go out as 0
        r.ui().curr_comp_sb->setValue(2.0);
        r.ui().freq_comp_sb->setValue(3.0);
        (r.ui().*box)->setValue(value);
        (r.ui().*button)->click();
    };
}

// Fills all three boxes with non-zero values before running a context-menu entry. The frame then
// shows that a preset replaces every quantity, whichever box the menu was opened on.
Step menu(QDoubleSpinBox* kvt::test::QiPageWidgets::*box, const char* entry)
{
    return [=](Rig& r) {
        r.ui().vol_comp_sb->setValue(7.0);
        r.ui().curr_comp_sb->setValue(8.0);
        r.ui().freq_comp_sb->setValue(9.0);
        r.menu_entry(r.ui().*box, QString::fromUtf8(entry));
    };
}

// Success text for Control Error: %1 is the CE value in decimal and %2 its byte in hex, for
// example -1 with FF.
const QString kCeSent =
    QStringLiteral("Control Error指令已通过自定义数据包发送！\n\nCE值：%1\n数据包：03 "
                   "%2\n命令码：0x0019（自定义数据包发送）\n\n"
                   "Control Error指令已发送到TX设备。");
// Success text for EPT: %1 is the reason label with its code and %2 the code alone, for example 充满
// / 01 with 01.
const QString kEptSent = QStringLiteral("EPT指令已通过自定义数据包发送！\n\n选择：%1\n数据包：02 "
                                        "%2\n命令码：0x0019（自定义数据包发送）\n\n"
                                        "EPT (End Power Transfer) 指令已发送到TX设备。");
// Success text for a raw packet: %1 is the input with outer blanks trimmed and %2 the byte count,
// so "  0x18 1 " shows as 0x18 1 with 2.
const QString kRawSent = QStringLiteral("自定义数据包已通过KVT协议发送！\n\n命令码：0x0019\n数据：%"
                                        "1\n长度：%2字节\n\n数据包已成功发送到TX设备。");
// Success text for a protocol switch, with %1 the chosen protocol's label.
const QString kProtocolSent =
    QStringLiteral("协议切换命令发送成功！\n\n目标协议：%"
                   "1\n注意：这是临时切换，不保存配置。设备重启后将恢复之前的协议设置。");
// Shown for any voltage or current text the power form will not parse. The letters, nan, inf,
// exponent and comma rows all share it.
const QString kInputError =
    QStringLiteral("请输入有效的数值！\n\n电压和电流必须为数字格式\n例如：电压 6.0，电流 1.0");
// Shown for any bad raw token: a non-hex digit, a value above FF, a bare prefix, or a sign.
const QString kFormatError =
    QStringLiteral("请输入有效的16进制数据（用空格分隔）！\n\n例如：18 01 19");
// Success text for voltage compensation, with %1 the spin box value as shown, for example 1.25 or
// -0.5.
const QString kVolSent = QStringLiteral(
    "电压补偿设置成功！\n\n补偿值：%1V\n注意：此设置为实时补偿，设备重启后将恢复默认值。");

// Builds the power success text from the typed strings and their milli-unit values, for example
// 1.001 V as 1001 mV and 0.29 A as 290 mA. Rounding to nearest keeps 0.29 from becoming 289.
QString power_sent(const char* v, int mv, const char* a, int ma)
{
    return QStringLiteral(
        "实时功率调节命令已发送！\n\n电压：%1V (%2mV)\n电流：%3A (%4mA)\n控制模式：手动实时控制\n\n"
        "注意：此设置为临时调节，设备重启后将恢复默认配置")
        .arg(QLatin1String(v))
        .arg(mv)
        .arg(QLatin1String(a))
        .arg(ma);
}

// Builds 00 to 20 as two-digit hex tokens: 33 bytes, one past the 32-byte limit for a raw packet.
QString thirty_three_bytes()
{
    QStringList pieces;
    for (int i = 0; i < 33; ++i)
        pieces << QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0'));
    return pieces.join(' ');
}

// The mode chooser that every power row shows first, before any input check or send.
const Box kChooser { kAsk, QStringLiteral("实时功率调节选项"),
    QStringLiteral("请选择功率调节模式：") };

// Every row runs on a fresh Rig, so the form values one row leaves behind never reach the next.
std::vector<ControlCase> control_cases()
{
    using M = kvt::test::QiPageWidgets;
    return {
        // FOD offset: slider minus 500, clamped into -2000..2000; no box.
        { "FodAtStartSendsZero", slider(500), {},
            "EE 08 00 01 0A 11 00 00 00 00 00 00 00 00 00 00 00", {} },
        { "FodAtLowEndIsClamped", slider(-2000), {},
            "EE 08 00 01 0A 11 00 30 F8 00 00 00 00 00 00 00 00", {} },
        { "FodAtHighEndSends1500", slider(2000), {},
            "EE 08 00 01 0A 11 00 DC 05 00 00 00 00 00 00 00 00", {} },
        // Load type: every click sends, also on the selected button.
        { "ExternalLoad", [](Rig& r) { r.ui().ext_eload_rb->click(); }, {},
            "EE 01 00 01 0A 0C 00 01 00 00", {} },
        { "SelectedInternalLoadSendsAgain", [](Rig& r) { r.ui().inter_eload_rb->click(); }, {},
            "EE 01 00 01 0A 0C 00 00 00 00", {} },
        // Factory reset.
        { "FactoryResetConfirmed", [](Rig& r) { r.ui().factor_reset_bt->click(); },
            [](Rig& r) {
                // Yes confirms the reset question, then Ok closes the info box; answers are taken
                // in the order they were queued.
                r.prompts.answer_standard(QMessageBox::Yes);
                r.prompts.answer_standard(QMessageBox::Ok);
            },
            "EE 01 00 01 0A 07 00 00 00 00",
            { { kAsk, QStringLiteral("确认恢复出厂设置"), {} },
                { kInfo, QStringLiteral("恢复出厂设置"),
                    QStringLiteral(
                        "恢复出厂设置命令已发送！\n\n设备将重启并恢复到出厂默认状态。") } } },
        { "FactoryResetDeclined", [](Rig& r) { r.ui().factor_reset_bt->click(); },
            [](Rig& r) { r.prompts.answer_standard(QMessageBox::No); }, nullptr,
            { { kAsk, QStringLiteral("确认恢复出厂设置"), {} } } },
        // Protocol switch: index to code, 0x11 skipped.
        { "ProtocolBpp", protocol(0), ok_boxes, "EE 01 00 01 0A 18 00 00 00 00",
            { { kInfo, QStringLiteral("协议切换"),
                kProtocolSent.arg(QStringLiteral("BPP基础功率协议")) } } },
        { "ProtocolMeizu", protocol(16), ok_boxes, "EE 01 00 01 0A 18 00 10 00 00",
            { { kInfo, QStringLiteral("协议切换"),
                kProtocolSent.arg(QStringLiteral("魅族私有模式")) } } },
        { "ProtocolHonorSkipsCode17", protocol(17), ok_boxes, "EE 01 00 01 0A 18 00 12 00 00",
            { { kInfo, QStringLiteral("协议切换"),
                kProtocolSent.arg(QStringLiteral("荣耀私有模式")) } } },
        { "ProtocolGeneric", protocol(18), ok_boxes, "EE 01 00 01 0A 18 00 13 00 00",
            { { kInfo, QStringLiteral("协议切换"),
                kProtocolSent.arg(QStringLiteral("通用私有模式")) } } },
        { "ProtocolEmptyCombo",
            [](Rig& r) {
                // An emptied combo reports index -1. The control refuses it with a warning naming
                // that index and sends nothing.
                r.ui().set_protocol_cb->clear();
                r.ui().set_protocol_bt->click();
            },
            ok_boxes, nullptr,
            { { kWarn, QStringLiteral("选择错误"), QStringLiteral("无效的协议选择：索引 -1") } } },
        // Control Error.
        { "ControlErrorMinusOne", ce(-1), ok_boxes, "EE 02 00 01 0A 19 00 03 FF 00 00",
            { { kInfo, QStringLiteral("Control Error指令发送成功"),
                kCeSent.arg(-1).arg(QStringLiteral("FF")) } } },
        { "ControlError127", ce(127), ok_boxes, "EE 02 00 01 0A 19 00 03 7F 00 00",
            { { kInfo, QStringLiteral("Control Error指令发送成功"),
                kCeSent.arg(127).arg(QStringLiteral("7F")) } } },
        { "ControlErrorMinus128", ce(-128), ok_boxes, "EE 02 00 01 0A 19 00 03 80 00 00",
            { { kInfo, QStringLiteral("Control Error指令发送成功"),
                kCeSent.arg(-128).arg(QStringLiteral("80")) } } },
        { "ControlError128Refused", ce(128), ok_boxes, nullptr,
            { { kWarn, QStringLiteral("参数错误"),
                QStringLiteral("CE值超出int8范围！\n\n输入值：128\n允许范围：-128 ~ 127") } } },
        // End Power Transfer through the packet command, not command 28.
        { "EptCharged", ept(0), ok_boxes, "EE 02 00 01 0A 19 00 02 01 00 00",
            { { kInfo, QStringLiteral("EPT指令发送成功"),
                kEptSent.arg(QStringLiteral("充满 / 01"), QStringLiteral("01")) } } },
        { "EptOperatingPoint", ept(6), ok_boxes, "EE 02 00 01 0A 19 00 02 08 00 00",
            { { kInfo, QStringLiteral("EPT指令发送成功"),
                kEptSent.arg(QStringLiteral("工作点异常 / 08"), QStringLiteral("08")) } } },
        { "EptNegotiation", ept(7), ok_boxes, "EE 02 00 01 0A 19 00 02 0A 00 00",
            { { kInfo, QStringLiteral("EPT指令发送成功"),
                kEptSent.arg(QStringLiteral("协商异常 / 0A"), QStringLiteral("0A")) } } },
        { "EptLast", ept(12), ok_boxes, "EE 02 00 01 0A 19 00 02 0F 00 00",
            { { kInfo, QStringLiteral("EPT指令发送成功"),
                kEptSent.arg(QStringLiteral("NA / 0F"), QStringLiteral("0F")) } } },
        { "EptEmptyCombo",
            [](Rig& r) {
                // As with the protocol combo, an empty EPT combo gives index -1 and a warning
                // instead of a frame.
                r.ui().send_ept_cb->clear();
                r.ui().send_ept_bt->click();
            },
            ok_boxes, nullptr,
            { { kWarn, QStringLiteral("选择错误"), QStringLiteral("无效的EPT选择：索引 -1") } } },
        // Raw packets.
        { "RawFormDefault", raw(QStringLiteral("18 01 19")), ok_boxes,
            "EE 03 00 01 0A 19 00 18 01 19 00 00",
            { { kInfo, QStringLiteral("协议数据发送成功"),
                kRawSent.arg(QStringLiteral("18 01 19")).arg(3) } } },
        { "RawPrefixAndShortByte", raw(QStringLiteral("  0x18 1 ")), ok_boxes,
            "EE 02 00 01 0A 19 00 18 01 00 00",
            { { kInfo, QStringLiteral("协议数据发送成功"),
                kRawSent.arg(QStringLiteral("0x18 1")).arg(2) } } },
        { "RawUpperPrefixLowerDigits", raw(QStringLiteral("0XaB\tff")), ok_boxes,
            "EE 02 00 01 0A 19 00 AB FF 00 00",
            { { kInfo, QStringLiteral("协议数据发送成功"), {} } } },
        { "RawBadDigit", raw(QStringLiteral("18 1G")), ok_boxes, nullptr,
            { { kWarn, QStringLiteral("格式错误"), kFormatError } } },
        { "RawAboveByte", raw(QStringLiteral("100")), ok_boxes, nullptr,
            { { kWarn, QStringLiteral("格式错误"), kFormatError } } },
        { "RawBarePrefix", raw(QStringLiteral("0x")), ok_boxes, nullptr,
            { { kWarn, QStringLiteral("格式错误"), kFormatError } } },
        { "RawSigned", raw(QStringLiteral("-1")), ok_boxes, nullptr,
            { { kWarn, QStringLiteral("格式错误"), kFormatError } } },
        { "RawThirtyThreeBytes", raw(thirty_three_bytes()), ok_boxes, nullptr,
            { { kWarn, QStringLiteral("数据长度错误"),
                QStringLiteral("数据包长度不能超过32字节！") } } },
        { "RawBlanks", raw(QStringLiteral("   ")), ok_boxes, nullptr,
            { { kWarn, QStringLiteral("输入错误"),
                QStringLiteral("请输入要发送的数据包内容！") } } },
        // Live power request.
        { "PowerFormDefaults", power(QStringLiteral("6.0"), QStringLiteral("1.0")),
            choice_then_ok(0), "EE 05 00 01 0A 0E 00 01 70 17 E8 03 00 00",
            { kChooser,
                { kInfo, QStringLiteral("实时功率调节"), power_sent("6.0", 6000, "1.0", 1000) } } },
        { "PowerRoundsToNearestMillivolt", power(QStringLiteral(" 1.001 "), QStringLiteral("0.29")),
            choice_then_ok(0), "EE 05 00 01 0A 0E 00 01 E9 03 22 01 00 00",
            { kChooser,
                { kInfo, QStringLiteral("实时功率调节"),
                    power_sent("1.001", 1001, "0.29", 290) } } },
        { "PowerNotANumber", power(QStringLiteral("abc"), QStringLiteral("1.0")), choice_then_ok(0),
            nullptr, { kChooser, { kWarn, QStringLiteral("输入错误"), kInputError } } },
        { "PowerNan", power(QStringLiteral("nan"), QStringLiteral("1.0")), choice_then_ok(0),
            nullptr, { kChooser, { kWarn, QStringLiteral("输入错误"), kInputError } } },
        { "PowerInf", power(QStringLiteral("6.0"), QStringLiteral("inf")), choice_then_ok(0),
            nullptr, { kChooser, { kWarn, QStringLiteral("输入错误"), kInputError } } },
        { "PowerExponent", power(QStringLiteral("6e0"), QStringLiteral("1.0")), choice_then_ok(0),
            nullptr, { kChooser, { kWarn, QStringLiteral("输入错误"), kInputError } } },
        { "PowerLocaleComma", power(QStringLiteral("6,0"), QStringLiteral("1.0")),
            choice_then_ok(0), nullptr,
            { kChooser, { kWarn, QStringLiteral("输入错误"), kInputError } } },
        { "PowerNegativeRefusedByBuilder", power(QStringLiteral("-1"), QStringLiteral("1.0")),
            choice_then_ok(0), nullptr, { kChooser, { kCrit, QStringLiteral("错误"), {} } } },
        { "PowerDefaultBranch", power(QStringLiteral("abc"), QStringLiteral("x")),
            choice_then_ok(1), "EE 05 00 01 0A 0E 00 00 00 00 00 00 00 00",
            { kChooser,
                { kInfo, QStringLiteral("恢复默认功率控制"),
                    QStringLiteral("已恢复系统默认功率控制！\n\n设备将使用存储在非易失性存储器中的"
                                   "功率配置参数") } } },
        { "PowerCancelled", power(QStringLiteral("6.0"), QStringLiteral("1.0")), choice_then_ok(-1),
            nullptr, { kChooser } },
        // Battery full and auto-detection send what their confirmations claim.
        { "BatteryFull", [](Rig& r) { r.ui().send_bat_full_bt->click(); }, ok_boxes,
            "EE 01 00 01 0A 1B 00 64 00 00",
            { { kInfo, QStringLiteral("电池充满指令"), QStringLiteral("电池充满指令已发送！") } } },
        { "AutoDetection", [](Rig& r) { r.ui().start_auto_test_bt->click(); }, ok_boxes,
            "EE 01 00 01 0A 1F 00 01 00 00",
            { { kInfo, QStringLiteral("自动化协议检测"),
                QStringLiteral(
                    "自动化协议检测已启动！\n\n设备将自动检测和切换最适合的充电协议。") } } },
        // Online compensation, one quantity per button.
        { "VoltageComp", spin(&M::vol_comp_sb, 1.25, &M::vol_comp_bt), ok_boxes,
            "EE 06 00 01 0A 10 00 7D 00 00 00 00 00 00 00",
            { { kInfo, QStringLiteral("电压补偿设置"), kVolSent.arg(QStringLiteral("1.25")) } } },
        { "NegativeVoltageComp", spin(&M::vol_comp_sb, -0.5, &M::vol_comp_bt), ok_boxes,
            "EE 06 00 01 0A 10 00 CE FF 00 00 00 00 00 00",
            { { kInfo, QStringLiteral("电压补偿设置"), kVolSent.arg(QStringLiteral("-0.5")) } } },
        { "VoltageCompRoundsToNearest", spin(&M::vol_comp_sb, 0.29, &M::vol_comp_bt), ok_boxes,
            "EE 06 00 01 0A 10 00 1D 00 00 00 00 00 00 00",
            { { kInfo, QStringLiteral("电压补偿设置"), kVolSent.arg(QStringLiteral("0.29")) } } },
        { "CurrentCompAtLimit", spin(&M::curr_comp_sb, 50.0, &M::curr_comp_bt), ok_boxes,
            "EE 06 00 01 0A 10 00 00 00 88 13 00 00 00 00",
            { { kInfo, QStringLiteral("电流补偿设置"),
                QStringLiteral("电流补偿设置成功！\n\n补偿值：50."
                               "0A\n注意：此设置为实时补偿，设备重启后将恢复默认值。") } } },
        { "FrequencyCompAtLowLimit", spin(&M::freq_comp_sb, -1000.0, &M::freq_comp_bt), ok_boxes,
            "EE 06 00 01 0A 10 00 00 00 00 00 18 FC 00 00",
            { { kInfo, QStringLiteral("频率补偿设置"),
                QStringLiteral("频率补偿设置成功！\n\n补偿值：-1000."
                               "0kHz\n注意：此设置为实时补偿，设备重启后将恢复默认值。") } } },
        // Context menu: presets send all three, without a box.
        { "PresetVoltageOnly", menu(&M::curr_comp_sb, "仅电压补偿"), {},
            "EE 06 00 01 0A 10 00 32 00 00 00 00 00 00 00", {} },
        { "PresetTestHigh", menu(&M::vol_comp_sb, "测试预设(高)"), {},
            "EE 06 00 01 0A 10 00 64 00 64 00 64 00 00 00", {} },
        { "PresetTestLow", menu(&M::vol_comp_sb, "测试预设(低)"), {},
            "EE 06 00 01 0A 10 00 0A 00 0A 00 0A 00 00 00", {} },
        { "PresetCurrentOnly", menu(&M::vol_comp_sb, "仅电流补偿"), {},
            "EE 06 00 01 0A 10 00 00 00 32 00 00 00 00 00", {} },
        { "PresetFrequencyOnly", menu(&M::vol_comp_sb, "仅频率补偿"), {},
            "EE 06 00 01 0A 10 00 00 00 00 00 32 00 00 00", {} },
        { "ResetAll", menu(&M::vol_comp_sb, "重置所有补偿值"), ok_boxes,
            "EE 06 00 01 0A 10 00 00 00 00 00 00 00 00 00",
            { { kInfo, QStringLiteral("补偿重置"),
                QStringLiteral("所有补偿值已重置为0！\n\n• 电压补偿：0V\n• 电流补偿：0A\n• "
                               "频率补偿：0kHz") } } },
        { "ResetOneToZeroSendsNothing", menu(&M::freq_comp_sb, "重置为0"), {}, nullptr, {} },
    };
}

// Parameterised over control_cases(). Each row becomes its own test, named after the row.
class QiControlTable : public ::testing::TestWithParam<ControlCase>
{
};

TEST_P(QiControlTable, SendsExactlyItsFrameOrShowsItsBox)
{
    // Rows are taken by reference from the instantiated table; nothing in a row is changed by the
    // test.
    const ControlCase& c = GetParam();
    // A normal-mode link, so every guard passes and only the control's own checks can stop a send.
    Rig rig(Link::normal);
    // Answers go in before the click, since the boxes appear during it.
    if (c.answer)
        c.answer(rig);
    c.act(rig);
    // Read straight after the act, without waiting. Whatever the control sent must already be
    // there.
    const auto frames = rig.link.frames_so_far();
    if (c.frame_hex) {
        // Exactly one frame, so a control that also sends a second frame, or repeats the first,
        // fails here.
        ASSERT_EQ(frames.size(), 1u);
        // The expected text is parsed to bytes and written back as hex. Both sides then share one
        // form, and a mismatch prints readably.
        EXPECT_EQ(
            kvt::test::hex_of(frames[0].raw), kvt::test::hex_of(kvt::test::hex_bytes(c.frame_hex)));
    } else {
        // gtest streams the message only when the expectation fails, so front() is read only when
        // there is a frame.
        EXPECT_TRUE(frames.empty()) << kvt::test::hex_of(frames.front().raw);
    }
    // Compares the shown boxes with the row's list, each box with the host window as its parent.
    kvt::test::expect_boxes(rig.prompts, c.boxes, &rig.host.window);
    // The emulator keeps a list of anything it found wrong in what it received; any entry fails
    // the row and is printed.
    EXPECT_TRUE(rig.link.emu->violations().isEmpty())
        << rig.link.emu->violations().join('\n').toStdString();
}

// Test names come from the rows, so the names must stay unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(QiControls, QiControlTable, ::testing::ValuesIn(control_cases()),
    [](const auto& info) { return std::string(info.param.name); });

// ---- without a normal-mode handle -------------------------------------------------------------

struct GuardCase
{
    // Reused as the test name in both guard suites.
    const char* name;
    // The same kind of step as in the normal table, pressed here on a link without a normal-mode
    // handle.
    Step act;
    const char* operation; // the guard's operation, or nullptr for a control without one
    Step bootloader_answers; // answers the boxes before the protocol-unavailable one
    // The boxes expected on a bootloader handle; an empty list means none.
    std::vector<Box> bootloader_boxes;
};

// Rows for two suites: one with no handle at all, and one with a bootloader handle.
std::vector<GuardCase> guard_cases()
{
    using M = kvt::test::QiPageWidgets;
    // The common protocol-unavailable box, with the action filled into its text.
    const auto unavailable = [](const char* what) {
        return Box { kWarn, QStringLiteral("协议不可用"),
            QStringLiteral("KVT协议功能不可用，无法%1。\n\n请确保设备已连接并启用KVT协议模式。")
                .arg(QString::fromUtf8(what)) };
    };
    // The power path's own box when its protocol check fails, for both custom and default mode.
    const Box no_protocol_power { kWarn, QStringLiteral("设备连接错误"),
        QStringLiteral("KVT协议未初始化，请确保设备连接正常！") };
    // Confirms the factory-reset question, so the control goes on to its protocol check.
    const Step yes = [](Rig& r) { r.prompts.answer_standard(QMessageBox::Yes); };
    return {
        { "LoadType", [](Rig& r) { r.ui().ext_eload_rb->click(); }, nullptr, {}, {} },
        { "FodOffset", slider(900), "FOD偏移量设置", {}, {} },
        { "FactoryReset", [](Rig& r) { r.ui().factor_reset_bt->click(); }, "恢复出厂设置", yes,
            { { kAsk, QStringLiteral("确认恢复出厂设置"), {} },
                { kWarn, QStringLiteral("错误"),
                    QStringLiteral("无法发送恢复出厂设置命令，请检查设备连接。") } } },
        { "Protocol", protocol(3), "协议切换", {},
            { { kWarn, QStringLiteral("协议不可用"),
                QStringLiteral("KVT协议功能不可用，无法执行协议切换操作。\n\n可能的原因：\n1. "
                               "设备连接异常，请重新连接设备\n"
                               "2. 设备不支持KVT协议，请确认设备型号\n3. "
                               "固件版本过旧，请升级设备固件\n\n请检查设备状态后重试。") } } },
        { "PowerCustom", power(QStringLiteral("6.0"), QStringLiteral("1.0")), "功率数据设置",
            [](Rig& r) { r.prompts.answer_choice(0); }, { kChooser, no_protocol_power } },
        { "PowerInputCheckedFirst", power(QStringLiteral("abc"), QStringLiteral("1.0")),
            "功率数据设置", [](Rig& r) { r.prompts.answer_choice(0); },
            { kChooser, { kWarn, QStringLiteral("输入错误"), kInputError } } },
        { "PowerDefault", power(QStringLiteral("6.0"), QStringLiteral("1.0")), "功率数据设置",
            [](Rig& r) { r.prompts.answer_choice(1); }, { kChooser, no_protocol_power } },
        { "ControlError", ce(5), "发送Control Error", {},
            { unavailable("发送Control Error指令") } },
        { "ControlErrorRangeCheckedFirst", ce(128), "发送Control Error", {},
            { { kWarn, QStringLiteral("参数错误"), {} } } },
        { "Ept", ept(2), "发送EPT", {}, { unavailable("发送EPT指令") } },
        { "RawPacket", raw(QStringLiteral("18 01 19")), "协议数据发送", {},
            { unavailable("发送数据包") } },
        { "BatteryFull", [](Rig& r) { r.ui().send_bat_full_bt->click(); }, "发送电池充满指令", {},
            { { kWarn, QStringLiteral("协议不可用"),
                QStringLiteral("KVT协议功能不可用，无法发送电池充满指令。") } } },
        { "AutoDetection", [](Rig& r) { r.ui().start_auto_test_bt->click(); }, "启动自动化协议检测",
            {},
            { { kWarn, QStringLiteral("协议不可用"),
                QStringLiteral("KVT协议功能不可用，无法启动自动化协议检测。") } } },
        { "VoltageComp", spin(&M::vol_comp_sb, 1.0, &M::vol_comp_bt), "电压补偿设置", {},
            { { kWarn, QStringLiteral("错误"),
                QStringLiteral("无法发送电压补偿命令，请检查设备连接。") } } },
        { "CurrentComp", spin(&M::curr_comp_sb, 1.0, &M::curr_comp_bt), "电流补偿设置", {},
            { { kWarn, QStringLiteral("错误"),
                QStringLiteral("无法发送电流补偿命令，请检查设备连接。") } } },
        { "FrequencyComp", spin(&M::freq_comp_sb, 1.0, &M::freq_comp_bt), "频率补偿设置", {},
            { { kWarn, QStringLiteral("错误"),
                QStringLiteral("无法发送频率补偿命令，请检查设备连接。") } } },
        { "Preset", menu(&M::vol_comp_sb, "仅电压补偿"), nullptr, {}, {} },
        { "ResetAll", menu(&M::vol_comp_sb, "重置所有补偿值"), nullptr, {},
            { { kWarn, QStringLiteral("错误"),
                QStringLiteral("重置补偿值失败，请检查设备连接。") } } },
    };
}

// The connection box text, with the guard's operation filled in. The operation strings in the
// table must match the controls' own exactly.
QString not_connected_text(const char* operation)
{
    return QStringLiteral(
        "请先连接KVT设备后再进行%1。\n\n连接步骤：\n1. 确保KVT设备已正确连接到电脑\n"
        "2. 点击主界面的连接按钮\n3. 等待设备连接成功后再操作")
        .arg(QString::fromUtf8(operation));
}

// Parameterised over guard_cases(); both TEST_P bodies below run every row.
class QiGuardTable : public ::testing::TestWithParam<GuardCase>
{
};

// Runs each row with no handle and checks that only the connection box, or no box, appears.
TEST_P(QiGuardTable, WithoutHandleShowsTheConnectionBoxAndSendsNothing)
{
    const GuardCase& c = GetParam();
    // No handle, so each guarded control must stop at its guard before any other check.
    Rig rig(Link::none);
    // One Ok for the connection box. Rows without a guard leave it unused.
    rig.prompts.answer_standard(QMessageBox::Ok);
    c.act(rig);
    std::vector<Box> expected;
    // A guarded row expects exactly one box: the warning built from its operation text.
    if (c.operation)
        expected.push_back(
            { kWarn, QStringLiteral("设备未连接"), not_connected_text(c.operation) });
    else if (std::string(c.name) == "ResetAll")
        expected = c.bootloader_boxes; // reset all has no guard: its failure box
    // Load type and presets have neither a guard nor a failure box, so they must show nothing.
    if (!expected.empty())
        kvt::test::expect_boxes(rig.prompts, expected, &rig.host.window);
    else {
        EXPECT_TRUE(rig.prompts.shown().empty());
    }
}

// Runs each row with a bootloader handle, which passes the guard and must then stop at the
// protocol check.
TEST_P(QiGuardTable, BootloaderHandlePassesTheGuardAndShowsProtocolUnavailable)
{
    const GuardCase& c = GetParam();
    // A handle that exists but is not in normal mode: the guard lets it through, and the protocol
    // check must stop the control.
    Rig rig(Link::bootloader);
    // The row's own answers go first, for example Yes for the factory-reset question or the power
    // mode choice.
    if (c.bootloader_answers)
        c.bootloader_answers(rig);
    // Then Ok for the closing box, queued after the row's answers so it is taken last.
    rig.prompts.answer_standard(QMessageBox::Ok);
    c.act(rig);
    kvt::test::settle(*rig.link.emu);
    // Load type, FOD offset and presets show no box on this path; the logging test below covers
    // them.
    if (c.bootloader_boxes.empty()) {
        EXPECT_TRUE(rig.prompts.shown().empty());
    } else
        kvt::test::expect_boxes(rig.prompts, c.bootloader_boxes, &rig.host.window);
    // No control may write to the bootloader, whatever boxes it showed.
    EXPECT_TRUE(rig.link.emu->bootloader_bytes().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(QiControls, QiGuardTable, ::testing::ValuesIn(guard_cases()),
    [](const auto& info) { return std::string(info.param.name); });

// The three controls that show no box on a bootloader handle must each leave one log line of the
// given level saying what was not done.
TEST(QiControls, BootloaderHandleOnControlsWithoutBoxesOnlyLogs)
{
    using M = kvt::test::QiPageWidgets;

    struct Row
    {
        const char* name;
        Step act;
        const char* level;
        const char* line;
    };

    // The level and the text each row's line must contain.
    const Row rows[] = {
        { "LoadType", [](Rig& r) { r.ui().ext_eload_rb->click(); }, "warning",
            "API not connected or KVT protocol not available, load type not set" },
        { "FodOffset", slider(900), "error", "KVT protocol not available, FOD offset not set" },
        { "Preset", menu(&M::vol_comp_sb, "仅电压补偿"), "error",
            "KVT protocol not available, compensation values not sent" },
    };
    // Each row gets a fresh Rig and capture, so the lines from one row are never counted for
    // another.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(Link::bootloader);
        // Capture starts after the rig is built, so the count covers the act.
        CapturedLog log;
        row.act(rig);
        // Exactly one line, so a control that logs twice, or at another level, fails.
        EXPECT_EQ(log.count_containing(row.level, row.line), 1);
        EXPECT_TRUE(rig.prompts.shown().empty());
    }
}

// ---- a send whose port write fails --------------------------------------------------------------

struct FailureCase
{
    // Used as the test name.
    const char* name;
    Step act;
    Step answer; // answers the boxes before the failure's own (may be empty)
    // The boxes expected in order, ending with the failure box; empty for load type, FOD offset
    // and presets, which only log.
    std::vector<Box> boxes;
    const char* failure_log; // the error line, before ": {error}"
};

// The critical box for a failed write. %1 receives the port's error text, which a zero write
// timeout makes Write timeout.
Box write_failure(const char* title, const char* text)
{
    return { kCrit, QString::fromUtf8(title),
        QString::fromUtf8(text).arg(QStringLiteral("Write timeout")) };
}

// Each row drives a control whose write is made to fail, with the log line and boxes expected.
std::vector<FailureCase> failure_cases()
{
    using M = kvt::test::QiPageWidgets;
    // Confirms the factory-reset question, so the failure comes from the write itself.
    const Step yes = [](Rig& r) { r.prompts.answer_standard(QMessageBox::Yes); };
    // Makes a Step that picks a power mode: 0 custom, 1 default.
    const auto pick = [](int index) { return [index](Rig& r) { r.prompts.answer_choice(index); }; };
    return {
        { "LoadType", [](Rig& r) { r.ui().ext_eload_rb->click(); }, {}, {},
            "Failed to set load type 1" },
        { "FodOffset", slider(900), {}, {}, "Failed to set FOD offset" },
        { "FactoryReset", [](Rig& r) { r.ui().factor_reset_bt->click(); }, yes,
            { { kAsk, QStringLiteral("确认恢复出厂设置"), {} },
                write_failure("错误", "执行恢复出厂设置时发生错误：%1") },
            "Factory reset failed" },
        { "Protocol", protocol(3), {}, { write_failure("错误", "切换协议时发生错误：%1") },
            "Protocol switch failed" },
        { "PowerCustom", power(QStringLiteral("6.0"), QStringLiteral("1.0")), pick(0),
            { kChooser, write_failure("错误", "设置实时功率数据时发生错误：%1") },
            "Live power request failed" },
        { "PowerDefault", power(QStringLiteral("6.0"), QStringLiteral("1.0")), pick(1),
            { kChooser, write_failure("错误", "恢复默认功率控制时发生错误：%1") },
            "Restoring default power control failed" },
        // The three Qi packets report a failing send call as a failed send.
        { "ControlError", ce(5), {}, { write_failure("发送失败", "Control Error指令发送失败：%1") },
            "Control Error packet failed" },
        { "Ept", ept(2), {}, { write_failure("发送失败", "EPT指令发送失败：%1") },
            "EPT packet failed" },
        { "RawPacket", raw(QStringLiteral("18 01 19")), {},
            { write_failure("发送失败", "KVT协议数据包发送失败：%1") }, "Raw packet failed" },
        { "BatteryFull", [](Rig& r) { r.ui().send_bat_full_bt->click(); }, {},
            { write_failure("错误", "发送电池充满指令时发生错误：%1") },
            "Battery-full packet failed" },
        { "AutoDetection", [](Rig& r) { r.ui().start_auto_test_bt->click(); }, {},
            { write_failure("错误", "启动自动化协议检测时发生错误：%1") },
            "Starting protocol auto-detection failed" },
        { "VoltageComp", spin(&M::vol_comp_sb, 1.0, &M::vol_comp_bt), {},
            { write_failure("错误", "设置电压补偿时发生错误：%1") },
            "Setting voltage compensation failed" },
        { "CurrentComp", spin(&M::curr_comp_sb, 1.0, &M::curr_comp_bt), {},
            { write_failure("错误", "设置电流补偿时发生错误：%1") },
            "Setting current compensation failed" },
        { "FrequencyComp", spin(&M::freq_comp_sb, 1.0, &M::freq_comp_bt), {},
            { write_failure("错误", "设置频率补偿时发生错误：%1") },
            "Setting frequency compensation failed" },
        { "Preset", menu(&M::vol_comp_sb, "仅电压补偿"), {}, {},
            "Sending compensation values failed" },
        { "ResetAll", menu(&M::vol_comp_sb, "重置所有补偿值"), {},
            { { kWarn, QStringLiteral("错误"),
                QStringLiteral("重置补偿值失败，请检查设备连接。") } },
            "Sending compensation values failed" },
    };
}

// Parameterised over failure_cases().
class QiSendFailureTable : public ::testing::TestWithParam<FailureCase>
{
};

// Checks that a failed write is reported and that no success is shown or logged.
TEST_P(QiSendFailureTable, ReportsTheFailureAndClaimsNoSuccess)
{
    const FailureCase& c = GetParam();
    // A normal link, so the only thing that can fail is the write.
    Rig rig(Link::normal);
    if (c.answer)
        c.answer(rig);
    // Ok for the failure box, queued after the row's own answers so they are taken first.
    rig.prompts.answer_standard(QMessageBox::Ok);
    // The serial port under the host's handle; its timeout is lowered only around the act.
    const kvt::SerialPortPtr port = rig.host.api->port();
    // No time for the bytes to leave: the write fails as when the tester stops reading.
    port->set_write_timeout(0.0);
    // Capture starts here, so only the act's lines are counted.
    CapturedLog log;
    c.act(rig);
    const auto& lines = log.lines();
    // Set back straight after the act, so nothing after it runs with the zero timeout.
    port->set_write_timeout(1.0);

    // Exactly one error line: the row's text, a colon, then the port's error text.
    EXPECT_EQ(log.count_containing("error", std::string(c.failure_log) + ": Write timeout"), 1);
    // rfind at position 0 tests for a prefix. No line may be an info line from kvt.gui.qi, since
    // that would claim the send went through.
    for (const std::string& line : lines)
        EXPECT_NE(line.rfind("info|kvt.gui.qi|", 0), 0u) << line;
    // The failed frame never reached the tester.
    EXPECT_TRUE(rig.link.frames_so_far().empty());
    // The tester's checks are not asked: the lost frame used up its sequence number.
    kvt::test::expect_boxes(rig.prompts, c.boxes, &rig.host.window);
}

INSTANTIATE_TEST_SUITE_P(QiControls, QiSendFailureTable, ::testing::ValuesIn(failure_cases()),
    [](const auto& info) { return std::string(info.param.name); });

// ---- single behaviours --------------------------------------------------------------------------

TEST(QiControls, StartStateSendsNothingAndShowsTheFodLabel)
{
    // Building the controls sends nothing and sets the start state: internal load, and the slider
    // at 500 within -2000..2000.
    Rig rig(Link::normal);
    EXPECT_TRUE(rig.ui().inter_eload_rb->isChecked());
    EXPECT_EQ(rig.ui().set_fod_offset_Slider->minimum(), -2000);
    EXPECT_EQ(rig.ui().set_fod_offset_Slider->maximum(), 2000);
    EXPECT_EQ(rig.ui().set_fod_offset_Slider->value(), 500);
    // The label shows the raw slider value in mW and follows it without a button press; it shows
    // the slider, not the sent offset of slider minus 500.
    EXPECT_EQ(rig.ui().fod_offset_lb->text(), QStringLiteral("500 mW"));
    rig.ui().set_fod_offset_Slider->setValue(2000);
    EXPECT_EQ(rig.ui().fod_offset_lb->text(), QStringLiteral("2000 mW"));
    rig.ui().set_fod_offset_Slider->setValue(-1500);
    EXPECT_EQ(rig.ui().fod_offset_lb->text(), QStringLiteral("-1500 mW"));
    // Moving the slider alone sends nothing; only the button does.
    EXPECT_TRUE(rig.link.frames_so_far().empty());
    EXPECT_TRUE(rig.prompts.shown().empty());
}

TEST(QiControls, ProtocolTableNeverHoldsCode17)
{
    // The table holds 19 protocols and no code 0x11, which is why index 17 sends 0x12.
    const auto& choices = kvt::qi_protocol_choices();
    ASSERT_EQ(choices.size(), 19u);
    for (const auto& c : choices)
        EXPECT_NE(c.code, 0x11);
    QiHost host;
    // Both combos are filled from their tables at build, so their counts match the table sizes.
    EXPECT_EQ(host.ui.set_protocol_cb->count(), 19);
    EXPECT_EQ(host.ui.send_ept_cb->count(), static_cast<int>(kvt::qi_ept_codes().size()));
}

TEST(CompensationControls, SpinBoxesAreSetUp)
{
    QiHost host;
    // Building the compensation object sets up its three boxes; no link is needed.
    kvt::CompensationControls comp(host.ui, host);

    struct Row
    {
        QDoubleSpinBox* box;
        double limit;
        double step;
        int decimals;
        const char* suffix;
        const char* tip;
    };

    // Voltage and current run ±50 with two decimals and 0.1 steps; frequency runs ±1000 kHz in
    // whole steps. All start at 0.
    const Row rows[] = {
        { host.ui.vol_comp_sb, 50, 0.1, 2, " V",
            "电压补偿范围：-50V ~ +50V\n分辨率：10mV\n立即生效，不保存配置" },
        { host.ui.curr_comp_sb, 50, 0.1, 2, " A",
            "电流补偿范围：-50A ~ +50A\n分辨率：10mA\n立即生效，不保存配置" },
        { host.ui.freq_comp_sb, 1000, 1.0, 0, " kHz",
            "频率补偿范围：-1000kHz ~ +1000kHz\n分辨率：1kHz\n立即生效，不保存配置" },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.box->objectName().toStdString());
        EXPECT_EQ(r.box->minimum(), -r.limit);
        EXPECT_EQ(r.box->maximum(), r.limit);
        EXPECT_EQ(r.box->singleStep(), r.step);
        EXPECT_EQ(r.box->decimals(), r.decimals);
        EXPECT_EQ(r.box->value(), 0.0);
        EXPECT_EQ(r.box->suffix(), QString::fromUtf8(r.suffix));
        EXPECT_EQ(r.box->toolTip(), QString::fromUtf8(r.tip));
        // A custom menu policy, so the right-click menu is the one the compensation object builds.
        EXPECT_EQ(r.box->contextMenuPolicy(), Qt::CustomContextMenu);
    }
}

TEST(CompensationControls, ContextMenuEntriesInOrder)
{
    QiHost host;
    kvt::CompensationControls comp(host.ui, host);
    // Built on the current box; the entries are the same for each of the three boxes.
    const auto m = comp.build_compensation_context_menu(host.ui.curr_comp_sb);
    ASSERT_TRUE(m);
    QStringList top;
    QMenu* presets = nullptr;
    // Separators are listed as "-", and the presets submenu is taken from the action that carries
    // it.
    for (QAction* a : m->menu->actions()) {
        top << (a->isSeparator() ? QStringLiteral("-") : a->text());
        EXPECT_TRUE(a->icon().isNull());
        if (a->menu())
            presets = a->menu();
    }
    // The exact top-level order, separators included.
    EXPECT_EQ(top,
        (QStringList {
            "重置为0", "重置所有补偿值", "-", "应用预设值", "-", "验证当前值", "帮助" }));
    ASSERT_TRUE(presets);
    QStringList sub;
    for (QAction* a : presets->actions())
        sub << (a->isSeparator() ? QStringLiteral("-")
                                 : a->text() + QLatin1Char('|') + a->toolTip());
    EXPECT_EQ(sub,
        (QStringList { "测试预设(低)|V=0.1V, I=0.1A, F=10kHz",
            "测试预设(高)|V=1.0V, I=1.0A, F=100kHz", "-", "仅电压补偿|V=0.5V, I=0A, F=0kHz",
            "仅电流补偿|V=0V, I=0.5A, F=0kHz", "仅频率补偿|V=0V, I=0A, F=50kHz" }));
    // A spin box not among the three gets no menu.
    QDoubleSpinBox stranger;
    EXPECT_FALSE(comp.build_compensation_context_menu(&stranger));
}

TEST(CompensationControls, PresetShowsItsValuesAfterSending)
{
    // A preset run from the frequency box's menu still sets all three boxes to its values: V=0.5,
    // I=0, F=0.
    Rig rig(Link::normal);
    rig.menu_entry(rig.ui().freq_comp_sb, QStringLiteral("仅电压补偿"));
    EXPECT_EQ(rig.ui().vol_comp_sb->value(), 0.5);
    EXPECT_EQ(rig.ui().curr_comp_sb->value(), 0.0);
    EXPECT_EQ(rig.ui().freq_comp_sb->value(), 0.0);
}

TEST(CompensationControls, ResetOneToZeroTouchesOnlyItsBox)
{
    // Even without a handle, reset-to-zero clears only the box it was opened on and shows nothing,
    // since it sends no frame.
    Rig rig(Link::none);
    rig.ui().vol_comp_sb->setValue(1.5);
    rig.ui().freq_comp_sb->setValue(40);
    rig.menu_entry(rig.ui().freq_comp_sb, QStringLiteral("重置为0"));
    EXPECT_EQ(rig.ui().freq_comp_sb->value(), 0.0);
    EXPECT_EQ(rig.ui().vol_comp_sb->value(), 1.5);
    EXPECT_TRUE(rig.prompts.shown().empty());
}

TEST(CompensationControls, WithoutHandleResetAllShowsFailureAndPresetsChangeNothing)
{
    // Without a handle, a preset returns false, leaves the boxes as they were and shows no box.
    Rig rig(Link::none);
    rig.ui().vol_comp_sb->setValue(2.0);
    EXPECT_FALSE(rig.comp.apply_compensation_preset(QStringLiteral("test_high")));
    EXPECT_EQ(rig.ui().vol_comp_sb->value(), 2.0);
    EXPECT_TRUE(rig.prompts.shown().empty());
    // Reset-all also returns false, but it shows one warning and still leaves the values
    // unchanged.
    rig.prompts.answer_standard(QMessageBox::Ok);
    EXPECT_FALSE(rig.comp.reset_all_compensation_values());
    EXPECT_EQ(rig.ui().vol_comp_sb->value(), 2.0);
    kvt::test::expect_boxes(rig.prompts,
        { { kWarn, QStringLiteral("错误"), QStringLiteral("重置补偿值失败，请检查设备连接。") } },
        &rig.host.window);
}

TEST(CompensationControls, SetAllRefusesOutOfLimitValuesWithoutSending)
{
    // Each value just past its limit is refused, and so is NaN; the limits themselves are
    // accepted, as the validation test shows.
    Rig rig(Link::normal);
    EXPECT_FALSE(rig.comp.set_all_compensation_values(50.01, 0.0, 0.0));
    EXPECT_FALSE(rig.comp.set_all_compensation_values(0.0, -50.01, 0.0));
    EXPECT_FALSE(rig.comp.set_all_compensation_values(0.0, 0.0, 1001.0));
    EXPECT_FALSE(rig.comp.set_all_compensation_values(std::nan(""), 0.0, 0.0));
    // An unknown preset name is refused the same way.
    EXPECT_FALSE(rig.comp.apply_compensation_preset(QStringLiteral("reset_everything")));
    // None of the refused calls reached the tester.
    EXPECT_TRUE(rig.link.frames_so_far().empty());
    // An absent value comes from its spin box; a given zero is sent as zero.
    rig.ui().vol_comp_sb->setValue(0.29);
    rig.ui().curr_comp_sb->setValue(3.0);
    EXPECT_TRUE(rig.comp.set_all_compensation_values(std::nullopt, 0.0, std::nullopt));
    const auto frames = rig.link.frames_so_far();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, kvt::test::hex_bytes("1D 00 00 00 00 00"));
    // Called directly, the setter shows no box; only the buttons and reset-all do.
    EXPECT_TRUE(rig.prompts.shown().empty());
}

TEST(CompensationControls, ValidationMessages)
{
    // Validation needs no link; it only checks the three values against their limits.
    QiHost host;
    kvt::CompensationControls comp(host.ui, host);

    struct Row
    {
        double v, i, f;
        bool valid;
        const char* message;
    };

    // Limits are inclusive. When several values are out, only the first in the order voltage,
    // current, frequency is named, as rows three and four show.
    const Row rows[] = {
        { 0.5, 0.0, 50.0, true, "参数验证通过" },
        { 50.0, -50.0, -1000.0, true, "参数验证通过" },
        { 50.01, 60.0, 2000.0, false, "电压补偿值 50.01V 超出范围 [-50V, +50V]" },
        { 0.0, -50.5, 2000.0, false, "电流补偿值 -50.5A 超出范围 [-50A, +50A]" },
        { 0.0, 0.0, 1001.0, false, "频率补偿值 1001.0kHz 超出范围 [-1000kHz, +1000kHz]" },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.message);
        // Each call gives a validity flag and the message for the first failure, or the pass text.
        const auto [valid, message] = comp.validate_compensation_values(r.v, r.i, r.f);
        EXPECT_EQ(valid, r.valid);
        EXPECT_EQ(message, QString::fromUtf8(r.message));
    }
}

TEST(CompensationControls, ValidationViewListsUiAndProtocolValues)
{
    QiHost host;
    // Created before the controls, like the Rig's prompts, so it takes the box they show.
    ScriptedPrompts prompts;
    kvt::CompensationControls comp(host.ui, host);
    // 0.5 V goes out as 50 in 10 mV units and 50 kHz as 50 in kHz units. The current box, left at
    // 0, shows 0.0A and 0.
    host.ui.vol_comp_sb->setValue(0.5);
    host.ui.freq_comp_sb->setValue(50);
    comp.validate_and_show_current_compensation_values();
    ASSERT_EQ(prompts.shown().size(), 1u);
    const auto& box = prompts.shown()[0];
    EXPECT_EQ(box.title, QStringLiteral("补偿值状态"));
    EXPECT_EQ(box.standard.icon, kInfo);
    EXPECT_EQ(box.standard.format, Qt::RichText);
    // The view is parented to the host window, like every other box.
    EXPECT_EQ(box.standard.parent, &host.window);
    EXPECT_EQ(box.text,
        QStringLiteral(
            "<h3>当前补偿值状态</h3><h4>用户界面值:</h4><ul>"
            "<li><b>电压补偿:</b> 0.5V</li><li><b>电流补偿:</b> 0.0A</li><li><b>频率补偿:</b> "
            "50.0kHz</li>"
            "</ul><h4>协议发送值:</h4><ul>"
            "<li><b>电压补偿:</b> 50 (10mV单位)</li><li><b>电流补偿:</b> 0 (10mA单位)</li>"
            "<li><b>频率补偿:</b> 50 (kHz单位)</li></ul><h4>验证结果:</h4>"
            "<p><b>状态:</b> ✓ 有效</p><p><b>详情:</b> 参数验证通过</p>"));
}

TEST(CompensationControls, HelpBoxIsRichText)
{
    // The help box needs no link and opens with no answer queued.
    QiHost host;
    ScriptedPrompts prompts;
    kvt::CompensationControls comp(host.ui, host);
    comp.show_compensation_help();
    ASSERT_EQ(prompts.shown().size(), 1u);
    const auto& box = prompts.shown()[0];
    EXPECT_EQ(box.title, QStringLiteral("KVT 补偿功能帮助"));
    EXPECT_EQ(box.standard.icon, kInfo);
    EXPECT_EQ(box.standard.format, Qt::RichText);
    // Only these fragments are checked, so the rest of the help text can change without failing
    // the test.
    for (const char* part : { "<h3>KVT 实时补偿功能说明</h3>",
             "<li><b>电压补偿：</b>范围 -50V ~ +50V，分辨率 10mV</li>",
             "<li>点击\"设置\"按钮发送命令</li>", "<li>右键点击控件可快速重置补偿值</li>",
             "<p>本功能使用 KVT 协议 0x0010 命令实现实时补偿在线调节。</p>" })
        EXPECT_TRUE(box.text.contains(QString::fromUtf8(part))) << part;
}

} // namespace
