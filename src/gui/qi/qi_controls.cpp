/*
 * Turns the Qi page's controls into single protocol commands. The constructor groups the two
 * load-type buttons, connects every control through wire(), and then sets up the FOD slider and
 * its label. The button handlers, except the load-type one, first pass the shared connection
 * guard. They then read and check the form's value (a table index, decimal text, hex bytes or the
 * int8 range), and on bad input they show a warning box and return. Last, they give a lambda to a
 * ProtocolCommand that carries the log and box texts for the unavailable, sent and failed
 * outcomes. The only state kept is the widget set, the host reference and the button group.
 */
#include "qi_controls.h"

#include "kvt_log.h"
#include "kvt_loggers.h"
#include "kvt_protocol.h"
#include "kvt_protocol_numbers.h"
#include "prompts.h"
#include "protocol_command.h"
#include "unit_conversion.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>

namespace kvt {

namespace {

    // Masks to one byte, so a negative char prints as its unsigned value: the Control Error byte
    // for -1 prints as "FF", not as a sign-extended number. The result is two upper-case digits,
    // zero-padded: 3 gives "03".
    QString hex2(int byte)
    {
        return QStringLiteral("%1").arg(byte & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    }

    // Bytes become space-separated pairs for the log lines: {0x03, 0xFF} gives "03 FF". An empty
    // array gives an empty string.
    QString hex_text(const QByteArray& bytes)
    {
        QStringList parts;
        for (const char b : bytes)
            parts << hex2(static_cast<unsigned char>(b));
        return parts.join(QLatin1Char(' '));
    }

    // This is the slider's start value and also the amount subtracted from the slider reading to
    // get the compensation that is sent. Slider 500 sends 0 mW and slider 1500 sends 1000 mW.
    constexpr int kFodSliderStart = 500;
    // These bound both the slider's range and the clamp on the sent value. The sent value is the
    // slider minus 500, so slider positions below -1500 give values under -2000, which are
    // clamped.
    constexpr int kFodMin = -2000;
    constexpr int kFodMax = 2000;
    // Upper limit for a packet typed by hand; longer input is refused before anything is sent.
    constexpr int kMaxPacketBytes = 32;

    // Both branches of the live power request show it without a protocol object.
    constexpr char kProtocolNotInitialised[] = "KVT协议未初始化，请确保设备连接正常！";

} // namespace

// Kept apart from the guard so that windows with their own parent can show the same box.
void show_not_connected_box(QWidget* parent, const QString& operation)
{
    warning(parent, QStringLiteral("设备未连接"),
        QStringLiteral("请先连接KVT设备后再进行%1。\n\n连接步骤：\n1. 确保KVT设备已正确连接到电脑\n"
                       "2. 点击主界面的连接按钮\n3. 等待设备连接成功后再操作")
            .arg(operation));
}

// Passes whenever host.current_api() is non-null. Otherwise it logs the refused operation, shows
// the box over the host window and returns false, and every caller then returns before reading its
// widgets.
bool check_device_connection(MainWindowHost& host, const QString& operation)
{
    if (host.current_api())
        return true;
    gui_qi_log().warning("{} refused: no device connected", operation);
    show_not_connected_box(host.host_window(), operation);
    return false;
}

// A function-local static, built on the first call. Entries are looked up by the combo's current
// index, so their order must follow set_protocol_cb. The codes jump from 0x10 to 0x12, so from
// index 17 on the index and the code differ: index 17 sends 0x12.
const std::vector<QiProtocolChoice>& qi_protocol_choices()
{
    static const std::vector<QiProtocolChoice> choices {
        { 0x00, "BPP基础功率协议" },
        { 0x01, "EPP扩展功率协议" },
        { 0x02, "MPP磁吸功率协议" },
        { 0x03, "MPP 25W磁吸模式" },
        { 0x04, "苹果7.5W模式" },
        { 0x05, "MagSafe 15W模式" },
        { 0x06, "仿MagSafe 25W模式" },
        { 0x07, "三星PPDE模式" },
        { 0x08, "三星快充模式" },
        { 0x09, "小米私有模式" },
        { 0x0A, "华为私有模式" },
        { 0x0B, "OPPO私有模式" },
        { 0x0C, "VIVO私有模式" },
        { 0x0D, "红米私有模式" },
        { 0x0E, "真我私有模式" },
        { 0x0F, "iQOO私有模式" },
        { 0x10, "魅族私有模式" },
        { 0x12, "荣耀私有模式" },
        { 0x13, "通用私有模式" },
    };
    return choices;
}

// Looked up by send_ept_cb's index and not contiguous: index 6 sends 0x08 and index 7 sends 0x0A.
const std::vector<int>& qi_ept_codes()
{
    static const std::vector<int> codes { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x0A, 0x0B,
        0x0C, 0x0D, 0x0E, 0x0F };
    return codes;
}

// The button group is parented to this object, so it is deleted along with it.
QiControls::QiControls(const QiWidgets& ui, MainWindowHost& host, QObject* parent)
    : QObject(parent), ui_(ui), host_(host), eload_button_group_(new QButtonGroup(this))
{
    eload_button_group_->setExclusive(true);
    eload_button_group_->addButton(ui_.inter_eload_rb);
    eload_button_group_->addButton(ui_.ext_eload_rb);
    // Selecting the start position sends nothing: the tester keeps its own load type until
    // the user clicks.
    ui_.inter_eload_rb->setChecked(true);
    // qOverload picks the QAbstractButton* form of buttonClicked. This signal fires on user clicks
    // only, so the setChecked above triggers no command.
    connect(eload_button_group_, qOverload<QAbstractButton*>(&QButtonGroup::buttonClicked), this,
        &QiControls::on_eload_selection_changed);

    // Connecting before the slider is set up lets the setValue below update the label through
    // valueChanged.
    wire();

    ui_.set_fod_offset_Slider->setRange(kFodMin, kFodMax);
    ui_.set_fod_offset_Slider->setValue(kFodSliderStart);
    // Called directly because setValue emits nothing when the slider already holds 500, which
    // would leave the label with its form text.
    on_fod_offset_slider_changed(ui_.set_fod_offset_Slider->value());
}

// Each lambda drops clicked's bool argument, because the handlers take none. Using this as the
// context object removes the connections when this object is destroyed.
void QiControls::wire()
{
    connect(ui_.set_fod_offset_Slider, &QSlider::valueChanged, this,
        &QiControls::on_fod_offset_slider_changed);
    connect(ui_.set_fod_offset_bt, &QPushButton::clicked, this,
        [this] { on_set_fod_offset_clicked(); });
    connect(
        ui_.factor_reset_bt, &QPushButton::clicked, this, [this] { on_factory_reset_clicked(); });
    connect(
        ui_.set_protocol_bt, &QPushButton::clicked, this, [this] { on_set_protocol_clicked(); });
    connect(ui_.set_power_data_bt, &QPushButton::clicked, this,
        [this] { on_set_power_data_clicked(); });
    connect(
        ui_.send_bat_full_bt, &QPushButton::clicked, this, [this] { on_send_bat_full_clicked(); });
    connect(ui_.send_ce_bt, &QPushButton::clicked, this, [this] { on_send_ce_clicked(); });
    connect(ui_.send_ept_bt, &QPushButton::clicked, this, [this] { on_send_ept_clicked(); });
    connect(ui_.protocol_send_data_bt, &QPushButton::clicked, this,
        [this] { on_protocol_send_data_clicked(); });
    connect(ui_.start_auto_test_bt, &QPushButton::clicked, this,
        [this] { on_start_auto_test_clicked(); });
}

QWidget* QiControls::parent_window()
{
    return host_.host_window();
}

// `what` goes only to the log. `text` is the box's format, with %1 replaced by the index.
bool QiControls::index_in_table(int index, std::size_t size, const char* what, const char* text)
{
    if (index >= 0 && static_cast<std::size_t>(index) < size)
        return true;
    gui_qi_log().warning("Invalid {} selection: index {}", what, index);
    warning(parent_window(), QStringLiteral("选择错误"), QString::fromUtf8(text).arg(index));
    return false;
}

bool QiControls::_check_device_connection(const QString& operation)
{
    return check_device_connection(host_, operation);
}

// Maps the clicked button to load type 0 (internal) or 1 (external). Any other button is logged
// and nothing is sent. There is no connection guard here, and the unavailable case is given a log
// level instead of box texts.
void QiControls::on_eload_selection_changed(QAbstractButton* button)
{
    int load_type = -1;
    if (button == ui_.inter_eload_rb)
        load_type = 0;
    else if (button == ui_.ext_eload_rb)
        load_type = 1;
    if (load_type < 0) {
        gui_qi_log().warning("Unknown load type button, load type not set");
        return;
    }
    ProtocolCommand(host_)
        .unavailable(log::Level::warning,
            "API not connected or KVT protocol not available, load type not set")
        .sent(fmt::format(
            "Load type set to {} ({})", load_type, load_type == 0 ? "internal" : "external"))
        .failed(fmt::format("Failed to set load type {}", load_type))
        .run([load_type](KVTProtocol& p) { p.set_load_type_cmd(load_type); });
}

void QiControls::on_fod_offset_slider_changed(int value)
{
    ui_.fod_offset_lb->setText(QString::number(value) + QStringLiteral(" mW"));
}

void QiControls::on_set_fod_offset_clicked()
{
    if (!_check_device_connection(QStringLiteral("FOD偏移量设置")))
        return;
    const int slider = ui_.set_fod_offset_Slider->value();
    // Worked example: slider 700 gives 200 mW and slider -1800 gives -2300 mW, which the next
    // lines clamp to -2000. The label shows the raw slider value.
    int rpp = slider - kFodSliderStart;
    if (rpp < kFodMin || rpp > kFodMax) {
        const int clamped = std::clamp(rpp, kFodMin, kFodMax);
        gui_qi_log().warning("FOD offset {} mW out of range, clamped to {} mW", rpp, clamped);
        rpp = clamped;
    }
    ProtocolCommand(host_)
        .unavailable(log::Level::error, "KVT protocol not available, FOD offset not set")
        .sent(fmt::format("FOD offset sent: slider {} mW, RPP compensation {} mW", slider, rpp))
        .failed("Failed to set FOD offset")
        .run([rpp](KVTProtocol& p) { p.set_fod_compensation_cmd(rpp, 0, 0, 0); });
}

void QiControls::on_factory_reset_clicked()
{
    if (!_check_device_connection(QStringLiteral("恢复出厂设置")))
        return;
    const bool yes = ask_yes_no(parent_window(), QStringLiteral("确认恢复出厂设置"),
        QStringLiteral("确定要恢复出厂设置吗？\n\n这将会：\n• 清除所有用户配置参数\n"
                       "• 清除校准数据\n• 清除统计信息\n• 将设备恢复到出厂默认状态\n\n"
                       "此操作不可逆转！"),
        QMessageBox::No);
    // A declined prompt is only logged; no command is sent.
    if (!yes) {
        gui_qi_log().info("Factory reset cancelled by the user");
        return;
    }
    ProtocolCommand(host_)
        .unavailable("KVT protocol not available, factory reset not sent", QStringLiteral("错误"),
            QStringLiteral("无法发送恢复出厂设置命令，请检查设备连接。"))
        .sent("Factory reset command sent", QStringLiteral("恢复出厂设置"),
            QStringLiteral("恢复出厂设置命令已发送！\n\n设备将重启并恢复到出厂默认状态。"))
        .failed("Factory reset failed", QStringLiteral("执行恢复出厂设置时发生错误：%1"))
        .run([](KVTProtocol& p) { p.factory_reset_cmd(); });
}

void QiControls::on_set_protocol_clicked()
{
    if (!_check_device_connection(QStringLiteral("协议切换")))
        return;
    const auto& choices = qi_protocol_choices();
    const int index = ui_.set_protocol_cb->currentIndex();
    // Checked against the table size, not the combo's item count, so a combo with more items than
    // the table is refused at the extra indices.
    if (!index_in_table(index, choices.size(), "protocol", "无效的协议选择：索引 %1"))
        return;
    const QiProtocolChoice& choice = choices[static_cast<size_t>(index)];
    ProtocolCommand(host_)
        .unavailable("KVT protocol not available, protocol switch not sent",
            QStringLiteral("协议不可用"),
            QStringLiteral("KVT协议功能不可用，无法执行协议切换操作。\n\n可能的原因：\n"
                           "1. 设备连接异常，请重新连接设备\n2. 设备不支持KVT协议，请确认设备型号\n"
                           "3. 固件版本过旧，请升级设备固件\n\n请检查设备状态后重试。"))
        .sent(fmt::format("Protocol switch sent: index {}, code 0x{:02X}", index, choice.code),
            QStringLiteral("协议切换"),
            QStringLiteral("协议切换命令发送成功！\n\n目标协议：%1\n"
                           "注意：这是临时切换，不保存配置。设备重启后将恢复之前的协议设置。")
                .arg(QString::fromUtf8(choice.name)))
        .failed("Protocol switch failed", QStringLiteral("切换协议时发生错误：%1"))
        .run([code = choice.code](KVTProtocol& p) { p.switch_protocol_online_cmd(code); });
}

void QiControls::on_set_power_data_clicked()
{
    if (!_check_device_connection(QStringLiteral("功率数据设置")))
        return;
    // Index 0 asks for a custom power and index 1 restores the default. Cancel, or any other
    // result, sends nothing.
    const int choice = choose(parent_window(), QStringLiteral("实时功率调节选项"),
        QStringLiteral("请选择功率调节模式："),
        { QStringLiteral("设置自定义功率"), QStringLiteral("恢复默认功率") },
        QStringLiteral("取消"));
    if (choice == 0)
        _set_custom_power_data();
    else if (choice == 1)
        reset_to_default_power_control();
}

// This has no connection guard of its own; on_set_power_data_clicked has already checked before it
// calls here.
void QiControls::_set_custom_power_data()
{
    // Both fields must parse and convert, or the request is refused. "6.0" V gives 6000 mV and
    // "1.0" A gives 1000 mA.
    const auto volts = parse_plain_decimal(ui_.set_volta_ld->text());
    const auto amps = parse_plain_decimal(ui_.set_current_ld->text());
    const auto mv = volts ? to_milli_units(*volts) : std::nullopt;
    const auto ma = amps ? to_milli_units(*amps) : std::nullopt;
    if (!mv || !ma) {
        gui_qi_log().warning(
            "Live power request refused: voltage '{}', current '{}' are not numbers",
            ui_.set_volta_ld->text(), ui_.set_current_ld->text());
        warning(parent_window(), QStringLiteral("输入错误"),
            QStringLiteral(
                "请输入有效的数值！\n\n电压和电流必须为数字格式\n例如：电压 6.0，电流 1.0"));
        return;
    }
    ProtocolCommand(host_)
        .unavailable("KVT protocol not available, live power request not sent",
            QStringLiteral("设备连接错误"), QString::fromUtf8(kProtocolNotInitialised))
        .sent(fmt::format("Live power request sent: {} mV, {} mA (manual live control)", *mv, *ma),
            QStringLiteral("实时功率调节"),
            QStringLiteral(
                "实时功率调节命令已发送！\n\n电压：%1V (%2mV)\n电流：%3A (%4mA)\n"
                "控制模式：手动实时控制\n\n注意：此设置为临时调节，设备重启后将恢复默认配置")
                .arg(decimal_qstring(*volts))
                .arg(*mv)
                .arg(decimal_qstring(*amps))
                .arg(*ma))
        .failed("Live power request failed", QStringLiteral("设置实时功率数据时发生错误：%1"))
        .run([mv = *mv, ma = *ma](KVTProtocol& p) { p.set_online_voltage_current_cmd(1, mv, ma); });
}

// This runs its own guard because it is public and can be called without the chooser. On the
// chooser's path the guard runs twice.
void QiControls::reset_to_default_power_control()
{
    if (!_check_device_connection(QStringLiteral("恢复默认功率控制")))
        return;
    ProtocolCommand(host_)
        .unavailable("KVT protocol not available, default power control not restored",
            QStringLiteral("设备连接错误"), QString::fromUtf8(kProtocolNotInitialised))
        .sent("Default power control restored (mode 0)", QStringLiteral("恢复默认功率控制"),
            QStringLiteral(
                "已恢复系统默认功率控制！\n\n设备将使用存储在非易失性存储器中的功率配置参数"))
        .failed("Restoring default power control failed",
            QStringLiteral("恢复默认功率控制时发生错误：%1"))
        .run([](KVTProtocol& p) { p.set_online_voltage_current_cmd(0, 0, 0); });
}

void QiControls::on_send_ce_clicked()
{
    if (!_check_device_connection(QStringLiteral("发送Control Error")))
        return;
    const int value = ui_.send_ce_sp->value();
    // The spin box's own range is not relied on; values outside int8 are refused here.
    if (value < -128 || value > 127) {
        gui_qi_log().warning("Control Error value {} out of int8 range", value);
        warning(parent_window(), QStringLiteral("参数错误"),
            QStringLiteral("CE值超出int8范围！\n\n输入值：%1\n允许范围：-128 ~ 127").arg(value));
        return;
    }
    QByteArray packet;
    // The packet is two bytes: 0x03, then the value's low byte in two's complement. -1 gives 03
    // FF, -128 gives 03 80 and 127 gives 03 7F.
    packet.append('\x03');
    packet.append(static_cast<char>(static_cast<std::uint8_t>(value & 0xFF)));
    ProtocolCommand(host_)
        .unavailable("KVT protocol not available, Control Error not sent",
            QStringLiteral("协议不可用"),
            QStringLiteral("KVT协议功能不可用，无法发送Control Error指令。\n\n"
                           "请确保设备已连接并启用KVT协议模式。"))
        .sent(fmt::format("Control Error sent: value {}, packet {}", value, hex_text(packet)),
            QStringLiteral("Control Error指令发送成功"),
            QStringLiteral(
                "Control Error指令已通过自定义数据包发送！\n\nCE值：%1\n数据包：03 %2\n"
                "命令码：0x0019（自定义数据包发送）\n\nControl Error指令已发送到TX设备。")
                .arg(value)
                .arg(hex2(packet.at(1))))
        .send_failed("Control Error packet failed", QStringLiteral("Control Error指令发送失败：%1"))
        .failed(
            "Sending Control Error failed", QStringLiteral("发送Control Error指令时发生错误：%1"))
        .run([&packet](KVTProtocol& p) { p.send_data_packet_cmd(packet); });
}

void QiControls::on_send_ept_clicked()
{
    if (!_check_device_connection(QStringLiteral("发送EPT")))
        return;
    const auto& codes = qi_ept_codes();
    const int index = ui_.send_ept_cb->currentIndex();
    if (!index_in_table(index, codes.size(), "EPT", "无效的EPT选择：索引 %1"))
        return;
    // Every EPT code fits one byte, so the packet is 02 followed by the code: index 0 gives 02 01.
    const int code = codes[static_cast<size_t>(index)];
    QByteArray packet;
    packet.append('\x02');
    packet.append(static_cast<char>(code));
    ProtocolCommand(host_)
        .unavailable("KVT protocol not available, EPT not sent", QStringLiteral("协议不可用"),
            QStringLiteral(
                "KVT协议功能不可用，无法发送EPT指令。\n\n请确保设备已连接并启用KVT协议模式。"))
        .sent(fmt::format("EPT sent: code 0x{:02X}, packet {}", code, hex_text(packet)),
            QStringLiteral("EPT指令发送成功"),
            QStringLiteral("EPT指令已通过自定义数据包发送！\n\n选择：%1\n数据包：02 %2\n"
                           "命令码：0x0019（自定义数据包发送）\n\nEPT (End Power Transfer) "
                           "指令已发送到TX设备。")
                .arg(ui_.send_ept_cb->currentText())
                .arg(hex2(code)))
        .send_failed("EPT packet failed", QStringLiteral("EPT指令发送失败：%1"))
        .failed("Sending EPT failed", QStringLiteral("发送EPT指令时发生错误：%1"))
        .run([&packet](KVTProtocol& p) { p.send_data_packet_cmd(packet); });
}

void QiControls::on_protocol_send_data_clicked()
{
    if (!_check_device_connection(QStringLiteral("协议数据发送")))
        return;
    const QString text = ui_.protocol_data_ld->text().trimmed();
    // This check is needed because parse_hex_bytes returns an empty array, not none, for blank
    // text, so without it an empty packet would be sent.
    if (text.isEmpty()) {
        gui_qi_log().warning("Raw packet refused: empty input");
        warning(parent_window(), QStringLiteral("输入错误"),
            QStringLiteral("请输入要发送的数据包内容！"));
        return;
    }
    // Accepts "18 01 19" as well as "0x18 0x01 0x19". A single piece that is not a byte refuses
    // the whole input.
    const auto bytes = parse_hex_bytes(text);
    if (!bytes) {
        gui_qi_log().warning("Raw packet refused: '{}' is not hexadecimal bytes", text);
        warning(parent_window(), QStringLiteral("格式错误"),
            QStringLiteral("请输入有效的16进制数据（用空格分隔）！\n\n例如：18 01 19"));
        return;
    }
    // 32 bytes pass; 33 bytes are refused.
    if (bytes->size() > kMaxPacketBytes) {
        gui_qi_log().warning("Raw packet refused: {} bytes", bytes->size());
        warning(parent_window(), QStringLiteral("数据长度错误"),
            QStringLiteral("数据包长度不能超过32字节！"));
        return;
    }
    ProtocolCommand(host_)
        .unavailable("KVT protocol not available, raw packet not sent",
            QStringLiteral("协议不可用"),
            QStringLiteral(
                "KVT协议功能不可用，无法发送数据包。\n\n请确保设备已连接并启用KVT协议模式。"))
        .sent(fmt::format("Raw packet sent: {} ({} bytes)", hex_text(*bytes), bytes->size()),
            QStringLiteral("协议数据发送成功"),
            QStringLiteral(
                "自定义数据包已通过KVT协议发送！\n\n命令码：0x0019\n数据：%1\n长度：%2字节\n\n"
                "数据包已成功发送到TX设备。")
                .arg(text)
                .arg(bytes->size()))
        .send_failed("Raw packet failed", QStringLiteral("KVT协议数据包发送失败：%1"))
        .failed("Sending raw packet failed", QStringLiteral("发送协议数据时发生错误：%1"))
        .run([&bytes](KVTProtocol& p) { p.send_data_packet_cmd(*bytes); });
}

void QiControls::on_send_bat_full_clicked()
{
    if (!_check_device_connection(QStringLiteral("发送电池充满指令")))
        return;
    ProtocolCommand(host_)
        .unavailable("KVT protocol not available, battery-full packet not sent",
            QStringLiteral("协议不可用"),
            QStringLiteral("KVT协议功能不可用，无法发送电池充满指令。"))
        .sent("Battery packet sent: level 100 %", QStringLiteral("电池充满指令"),
            QStringLiteral("电池充满指令已发送！"))
        .failed("Battery-full packet failed", QStringLiteral("发送电池充满指令时发生错误：%1"))
        .run([](KVTProtocol& p) { p.send_battery_packet_cmd(100); });
}

void QiControls::on_start_auto_test_clicked()
{
    if (!_check_device_connection(QStringLiteral("启动自动化协议检测")))
        return;
    ProtocolCommand(host_)
        .unavailable("KVT protocol not available, protocol auto-detection not started",
            QStringLiteral("协议不可用"),
            QStringLiteral("KVT协议功能不可用，无法启动自动化协议检测。"))
        .sent("Protocol auto-detection started", QStringLiteral("自动化协议检测"),
            QStringLiteral("自动化协议检测已启动！\n\n设备将自动检测和切换最适合的充电协议。"))
        .failed("Starting protocol auto-detection failed",
            QStringLiteral("启动自动化协议检测时发生错误：%1"))
        .run([](KVTProtocol& p) { p.start_protocol_auto_detect_cmd(true); });
}

} // namespace kvt
