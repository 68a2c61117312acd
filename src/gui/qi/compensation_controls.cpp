/*
 * Turns the three compensation spin boxes into commands for the tester. Each set button converts
 * its own box value, checks it against its limit and sends it in the single online compensation
 * command, with the other two slots at zero. Set, reset and preset send all three values at once.
 * within() is the one range test, so a value that cannot be converted is refused just like one out
 * of range. Each command is sent and reported through a fresh ProtocolCommand, and each box's
 * context menu is rebuilt, run modally and destroyed on every request.
 */
#include "compensation_controls.h"

#include "kvt_log.h"
#include "kvt_loggers.h"
#include "kvt_protocol.h"
#include "kvt_protocol_numbers.h"
#include "prompts.h"
#include "protocol_command.h"
#include "qi_controls.h"
#include "unit_conversion.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace kvt {

namespace {

    // True only for a converted value whose magnitude is at most limit, and an absent value is
    // never within. With kVoltageCompLimit 5000, both 5000 and -5000 pass, while 5001 and -5001
    // fail.
    bool within(const std::optional<long long>& value, long long limit)
    {
        return value && std::llabs(*value) <= limit;
    }

    // Text for a converted value in logs and boxes. "?" stands where conversion gave nothing, so a
    // failed conversion can still be reported.
    QString units_text(const std::optional<long long>& value)
    {
        return value ? QString::number(*value) : QStringLiteral("?");
    }

    QString error_text(const std::exception& e)
    {
        return QString::fromUtf8(e.what());
    }

    /// What differs between the three set buttons.
    struct Quantity
    {
        // Member pointer into CompensationWidgets, so each row picks its spin box from whatever
        // widget set ui_ holds.
        QDoubleSpinBox* CompensationWidgets::*box;
        const char* operation;
        // Second argument to to_device_units for this quantity: 100.0 for voltage and current, 1.0
        // for frequency.
        double units_per_unit;
        // Bound on the converted value, not on the box value; within() checks against it.
        long long limit;
        const char* unit; // as written after a value
        const char* log_name;
        const char* out_of_limit_text; // with %1 value and, where shown, %2 converted
        const char* sent_title;
        const char* sent_text; // with %1 value
        const char* no_protocol_text;
        const char* failure_text; // with %1 error
    };

    /// By place in the compensation command: voltage, current, frequency.
    constexpr Quantity kQuantities[] = {
        { &CompensationWidgets::vol_comp_sb, "电压补偿设置", 100.0, kVoltageCompLimit, "V",
            "voltage",
            "电压补偿值超出范围！\n\n输入值：%1V\n转换值：%2（10mV单位）\n允许范围：-50V ~ +50V",
            "电压补偿设置",
            "电压补偿设置成功！\n\n补偿值：%1V\n注意：此设置为实时补偿，设备重启后将恢复默认值。",
            "无法发送电压补偿命令，请检查设备连接。", "设置电压补偿时发生错误：%1" },
        { &CompensationWidgets::curr_comp_sb, "电流补偿设置", 100.0, kCurrentCompLimit, "A",
            "current",
            "电流补偿值超出范围！\n\n输入值：%1A\n转换值：%2（10mA单位）\n允许范围：-50A ~ +50A",
            "电流补偿设置",
            "电流补偿设置成功！\n\n补偿值：%1A\n注意：此设置为实时补偿，设备重启后将恢复默认值。",
            "无法发送电流补偿命令，请检查设备连接。", "设置电流补偿时发生错误：%1" },
        { &CompensationWidgets::freq_comp_sb, "频率补偿设置", 1.0, kFrequencyCompLimit, "kHz",
            "frequency", "频率补偿值超出范围！\n\n输入值：%1kHz\n允许范围：-1000kHz ~ +1000kHz",
            "频率补偿设置",
            "频率补偿设置成功！\n\n补偿值：%1kHz\n注意：此设置为实时补偿，设备重启后将恢复默认值。",
            "无法发送频率补偿命令，请检查设备连接。", "设置频率补偿时发生错误：%1" },
    };

} // namespace

// Built once on first call and then shared. The context menu offers every preset except "reset",
// which apply_compensation_preset can still reach by name.
const std::vector<CompensationPreset>& compensation_presets()
{
    static const std::vector<CompensationPreset> presets {
        { "reset", 0.0, 0.0, 0.0 },
        { "test_low", 0.1, 0.1, 10.0 },
        { "test_high", 1.0, 1.0, 100.0 },
        { "voltage_only", 0.5, 0.0, 0.0 },
        { "current_only", 0.0, 0.5, 0.0 },
        { "frequency_only", 0.0, 0.0, 50.0 },
    };
    return presets;
}

// Voltage and current go through to_10m_units, and frequency through to_device_units at 1.0. A
// field left empty by its conversion is later refused by within().
CompensationUnits to_compensation_units(double volts, double amps, double khz)
{
    return { to_10m_units(volts), to_10m_units(amps), to_device_units(khz, 1.0) };
}

CompensationMenu::~CompensationMenu() = default;

bool CompensationMenu::run(QAction* action) const
{
    // A null action (exec() returns null when the menu is dismissed) and an action not registered
    // in actions both return false without running anything.
    const auto it = actions.find(action);
    if (action == nullptr || it == actions.end())
        return false;
    it->second();
    return true;
}

CompensationControls::CompensationControls(
    const CompensationWidgets& ui, MainWindowHost& host, QObject* parent)
    : QObject(parent), ui_(ui), host_(host)
{
    setup_compensation_controls();
    // Each set button reaches send_one through its slot, with position 0, 1 or 2.
    connect(ui_.vol_comp_bt, &QPushButton::clicked, this, [this] { on_vol_comp_clicked(); });
    connect(ui_.curr_comp_bt, &QPushButton::clicked, this, [this] { on_curr_comp_clicked(); });
    connect(ui_.freq_comp_bt, &QPushButton::clicked, this, [this] { on_freq_comp_clicked(); });
}

CompensationControls::~CompensationControls() = default;

QWidget* CompensationControls::parent_window()
{
    return host_.host_window();
}

void CompensationControls::setup_compensation_controls()
{
    // These limits are in displayed units (V, A, kHz), while kQuantities bounds the converted
    // values; send_one checks the converted value regardless of the box range.
    struct Setup
    {
        QDoubleSpinBox* box;
        double limit;
        double step;
        int decimals;
        const char* suffix;
        const char* tool_tip;
    };

    const Setup setups[] = {
        { ui_.vol_comp_sb, 50.0, 0.1, 2, " V",
            "电压补偿范围：-50V ~ +50V\n分辨率：10mV\n立即生效，不保存配置" },
        { ui_.curr_comp_sb, 50.0, 0.1, 2, " A",
            "电流补偿范围：-50A ~ +50A\n分辨率：10mA\n立即生效，不保存配置" },
        { ui_.freq_comp_sb, 1000.0, 1.0, 0, " kHz",
            "频率补偿范围：-1000kHz ~ +1000kHz\n分辨率：1kHz\n立即生效，不保存配置" },
    };
    for (const Setup& s : setups) {
        // Decimals first: setRange and setValue round to them.
        s.box->setDecimals(s.decimals);
        // The range is symmetric, and the setValue(0.0) after it starts every box at no
        // compensation.
        s.box->setRange(-s.limit, s.limit);
        s.box->setSingleStep(s.step);
        s.box->setValue(0.0);
        s.box->setSuffix(QString::fromUtf8(s.suffix));
        s.box->setToolTip(QString::fromUtf8(s.tool_tip));
    }
    // Every call adds one more connection per box, and each connection opens its own menu, so a
    // second call after the constructor's would open each menu twice.
    setup_compensation_context_menus();
}

void CompensationControls::setup_compensation_context_menus()
{
    // The custom policy replaces the spin box's built-in context menu with the
    // customContextMenuRequested signal. The lambda keeps which box was clicked, and pos arrives
    // in that box's coordinates.
    for (QDoubleSpinBox* box : { ui_.vol_comp_sb, ui_.curr_comp_sb, ui_.freq_comp_sb }) {
        box->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(box, &QWidget::customContextMenuRequested, this,
            [this, box](const QPoint& pos) { show_compensation_context_menu(box, pos); });
    }
}

// position indexes both kQuantities and the command's value slots: 0 voltage, 1 current, 2
// frequency.
void CompensationControls::send_one(int position)
{
    const Quantity& q = kQuantities[position];
    // check_device_connection gets the operation name for its message, and a false return ends the
    // click with nothing sent.
    if (!check_device_connection(host_, QString::fromUtf8(q.operation)))
        return;
    const double value = (ui_.*q.box)->value();
    const auto converted = to_device_units(value, q.units_per_unit);
    // The converted value is tested rather than the box value, so a failed conversion is refused
    // and shows "?" as its converted value.
    if (!within(converted, q.limit)) {
        gui_qi_log().warning("{} compensation {}{} out of range (converted {})", q.log_name,
            decimal_qstring(value), q.unit, units_text(converted));
        QString text = QString::fromUtf8(q.out_of_limit_text).arg(decimal_qstring(value));
        // Only the voltage and current texts carry %2, so the frequency text is not given a second
        // argument.
        if (text.contains(QLatin1String("%2")))
            text = text.arg(units_text(converted));
        warning(parent_window(), QStringLiteral("参数错误"), text);
        return;
    }
    // The command always carries all three compensations, so one set button sends 0 for the other
    // two. For example, the current button sends voltage 0, the converted current and frequency 0.
    long long values[3] = { 0, 0, 0 };
    values[position] = *converted;
    // No send_failed() is set, so an exception from the send itself ends in the failed() log and
    // critical box. values is captured by reference because run calls the lambda before it
    // returns.
    ProtocolCommand(host_)
        .unavailable(
            fmt::format("KVT protocol not available, {} compensation not sent", q.log_name),
            QStringLiteral("错误"), QString::fromUtf8(q.no_protocol_text))
        .sent(fmt::format(
                  "Online compensation sent: voltage {} x10mV, current {} x10mA, frequency {} kHz",
                  values[0], values[1], values[2]),
            QString::fromUtf8(q.sent_title),
            QString::fromUtf8(q.sent_text).arg(decimal_qstring(value)))
        .failed(fmt::format("Setting {} compensation failed", q.log_name),
            QString::fromUtf8(q.failure_text))
        .run([&values](KVTProtocol& p) {
            p.set_online_compensation_cmd(values[0], values[1], values[2]);
        });
}

void CompensationControls::on_vol_comp_clicked()
{
    send_one(0);
}

void CompensationControls::on_curr_comp_clicked()
{
    send_one(1);
}

void CompensationControls::on_freq_comp_clicked()
{
    send_one(2);
}

bool CompensationControls::set_all_compensation_values(
    std::optional<double> volts, std::optional<double> amps, std::optional<double> khz)
{
    // Only the handle is checked here, and only in the log. A handle without a protocol object is
    // caught later by the unavailable report.
    const DeviceHandlePtr api = host_.current_api();
    if (!api) {
        gui_qi_log().warning("No device connected, compensation values not sent");
        return false;
    }
    // An absent argument takes its box's current value, so calling with no arguments sends what
    // the boxes show.
    const double v = volts.value_or(ui_.vol_comp_sb->value());
    const double i = amps.value_or(ui_.curr_comp_sb->value());
    const double f = khz.value_or(ui_.freq_comp_sb->value());
    const CompensationUnits u = to_compensation_units(v, i, f);
    // Checks run in command order (voltage, current, frequency) and stop at the first value out of
    // range; nothing is sent then.
    if (!within(u.voltage_10mv, kVoltageCompLimit)) {
        gui_qi_log().error("Voltage compensation {} V out of range", decimal_qstring(v));
        return false;
    }
    if (!within(u.current_10ma, kCurrentCompLimit)) {
        gui_qi_log().error("Current compensation {} A out of range", decimal_qstring(i));
        return false;
    }
    if (!within(u.frequency_khz, kFrequencyCompLimit)) {
        gui_qi_log().error("Frequency compensation {} kHz out of range", decimal_qstring(f));
        return false;
    }
    // No outcome shows a box: unavailable only logs at error, sent has no title and failed has no
    // text. The result is run's, which is true only after the send returned.
    return ProtocolCommand(host_)
        .unavailable(log::Level::error, "KVT protocol not available, compensation values not sent")
        .sent(fmt::format(
            "Online compensation sent: voltage {} x10mV, current {} x10mA, frequency {} kHz",
            *u.voltage_10mv, *u.current_10ma, *u.frequency_khz))
        .failed("Sending compensation values failed")
        .run([&u](KVTProtocol& p) {
            p.set_online_compensation_cmd(*u.voltage_10mv, *u.current_10ma, *u.frequency_khz);
        });
}

bool CompensationControls::reset_all_compensation_values()
{
    try {
        // Zeros are passed explicitly so the boxes are not read. The boxes are zeroed only after
        // the send succeeded, so on failure they keep their old values.
        if (!set_all_compensation_values(0.0, 0.0, 0.0)) {
            warning(parent_window(), QStringLiteral("错误"),
                QStringLiteral("重置补偿值失败，请检查设备连接。"));
            return false;
        }
        ui_.vol_comp_sb->setValue(0.0);
        ui_.curr_comp_sb->setValue(0.0);
        ui_.freq_comp_sb->setValue(0.0);
        information(parent_window(), QStringLiteral("补偿重置"),
            QStringLiteral(
                "所有补偿值已重置为0！\n\n• 电压补偿：0V\n• 电流补偿：0A\n• 频率补偿：0kHz"));
        return true;
    } catch (const std::exception& e) {
        gui_qi_log().error("Resetting compensation values failed: {}", e.what());
        critical(parent_window(), QStringLiteral("错误"),
            QStringLiteral("重置补偿值时发生错误：%1").arg(error_text(e)));
        return false;
    }
}

bool CompensationControls::apply_compensation_preset(const QString& name)
{
    const auto& presets = compensation_presets();
    // Names compare exactly, case included, against compensation_presets(). An unknown name is
    // only logged and nothing is sent.
    const auto it = std::find_if(presets.begin(), presets.end(),
        [&](const CompensationPreset& p) { return name == QLatin1String(p.name); });
    if (it == presets.end()) {
        gui_qi_log().error("Unknown compensation preset '{}'", name);
        return false;
    }
    // Validation runs before the send, and set_all_compensation_values repeats the same range
    // checks. Every refusal on this path is only logged.
    const auto [valid, message] = validate_compensation_values(it->volts, it->amps, it->khz);
    if (!valid) {
        gui_qi_log().error("Compensation preset '{}' refused: {}", name, message);
        return false;
    }
    if (!set_all_compensation_values(it->volts, it->amps, it->khz)) {
        gui_qi_log().error("Compensation preset '{}' not applied", name);
        return false;
    }
    // The boxes take the preset's values only once the send has succeeded.
    ui_.vol_comp_sb->setValue(it->volts);
    ui_.curr_comp_sb->setValue(it->amps);
    ui_.freq_comp_sb->setValue(it->khz);
    gui_qi_log().info("Compensation preset '{}' applied: {} V, {} A, {} kHz", name,
        decimal_qstring(it->volts), decimal_qstring(it->amps), decimal_qstring(it->khz));
    return true;
}

// Uses the same checks and order as set_all_compensation_values but needs no device. The message
// names only the first failing quantity, in the order voltage, current, frequency.
std::pair<bool, QString> CompensationControls::validate_compensation_values(
    std::optional<double> volts, std::optional<double> amps, std::optional<double> khz)
{
    try {
        const double v = volts.value_or(ui_.vol_comp_sb->value());
        const double i = amps.value_or(ui_.curr_comp_sb->value());
        const double f = khz.value_or(ui_.freq_comp_sb->value());
        const CompensationUnits u = to_compensation_units(v, i, f);
        if (!within(u.voltage_10mv, kVoltageCompLimit))
            return { false,
                QStringLiteral("电压补偿值 %1V 超出范围 [-50V, +50V]").arg(decimal_qstring(v)) };
        if (!within(u.current_10ma, kCurrentCompLimit))
            return { false,
                QStringLiteral("电流补偿值 %1A 超出范围 [-50A, +50A]").arg(decimal_qstring(i)) };
        if (!within(u.frequency_khz, kFrequencyCompLimit))
            return { false,
                QStringLiteral("频率补偿值 %1kHz 超出范围 [-1000kHz, +1000kHz]")
                    .arg(decimal_qstring(f)) };
        return { true, QStringLiteral("参数验证通过") };
    } catch (const std::exception& e) {
        return { false, QStringLiteral("参数验证失败: %1").arg(error_text(e)) };
    }
}

void CompensationControls::validate_and_show_current_compensation_values()
{
    try {
        // The boxes are read once and passed explicitly, so the validation result and the
        // converted values shown below describe the same numbers.
        const double v = ui_.vol_comp_sb->value();
        const double i = ui_.curr_comp_sb->value();
        const double f = ui_.freq_comp_sb->value();
        const auto [valid, message] = validate_compensation_values(v, i, f);
        const CompensationUnits u = to_compensation_units(v, i, f);
        // Values are HTML-escaped because the box is shown as rich text; the labels are fixed
        // literals.
        const auto item = [](const QString& label, const QString& value) {
            return QStringLiteral("<li><b>%1</b> %2</li>").arg(label, value.toHtmlEscaped());
        };
        QString html;
        html += QStringLiteral("<h3>当前补偿值状态</h3>");
        html += QStringLiteral("<h4>用户界面值:</h4><ul>");
        html += item(QStringLiteral("电压补偿:"), decimal_qstring(v) + QStringLiteral("V"));
        html += item(QStringLiteral("电流补偿:"), decimal_qstring(i) + QStringLiteral("A"));
        html += item(QStringLiteral("频率补偿:"), decimal_qstring(f) + QStringLiteral("kHz"));
        html += QStringLiteral("</ul><h4>协议发送值:</h4><ul>");
        // A failed conversion shows "?" here, next to an invalid result.
        html += item(QStringLiteral("电压补偿:"),
            units_text(u.voltage_10mv) + QStringLiteral(" (10mV单位)"));
        html += item(QStringLiteral("电流补偿:"),
            units_text(u.current_10ma) + QStringLiteral(" (10mA单位)"));
        html += item(QStringLiteral("频率补偿:"),
            units_text(u.frequency_khz) + QStringLiteral(" (kHz单位)"));
        html += QStringLiteral("</ul><h4>验证结果:</h4>");
        html += QStringLiteral("<p><b>状态:</b> %1</p>")
                    .arg(valid ? QStringLiteral("✓ 有效") : QStringLiteral("✗ 无效"));
        html += QStringLiteral("<p><b>详情:</b> %1</p>").arg(message.toHtmlEscaped());
        // A valid set gets an information box, anything else a warning box.
        if (valid)
            information(parent_window(), QStringLiteral("补偿值状态"), html, Qt::RichText);
        else
            warning(parent_window(), QStringLiteral("补偿值状态"), html, Qt::RichText);
    } catch (const std::exception& e) {
        gui_qi_log().error("Validating compensation values failed: {}", e.what());
        critical(parent_window(), QStringLiteral("错误"),
            QStringLiteral("验证补偿值时发生错误：%1").arg(error_text(e)));
    }
}

void CompensationControls::show_compensation_help()
{
    const QString html = QStringLiteral(
        "<h3>KVT 实时补偿功能说明</h3>"
        "<h4>功能概述</h4>"
        "<p>实时补偿功能允许您在不重启设备的情况下动态调整电压、电流和频率补偿值。</p>"
        "<h4>参数说明</h4>"
        "<ul>"
        "<li><b>电压补偿：</b>范围 -50V ~ +50V，分辨率 10mV</li>"
        "<li><b>电流补偿：</b>范围 -50A ~ +50A，分辨率 10mA</li>"
        "<li><b>频率补偿：</b>范围 -1000kHz ~ +1000kHz，分辨率 1kHz</li>"
        "</ul>"
        "<h4>使用方法</h4>"
        "<ol>"
        "<li>在对应的输入框中输入补偿值</li>"
        "<li>点击\"设置\"按钮发送命令</li>"
        "<li>设置立即生效，无需重启设备</li>"
        "</ol>"
        "<h4>注意事项</h4>"
        "<ul>"
        "<li>补偿值为实时设置，设备重启后将恢复默认值</li>"
        "<li>如需永久保存，请使用其他配置命令</li>"
        "<li>右键点击控件可快速重置补偿值</li>"
        "</ul>"
        "<h4>对应协议</h4>"
        "<p>本功能使用 KVT 协议 0x0010 命令实现实时补偿在线调节。</p>");
    // Only shows fixed rich text; nothing is read or sent.
    information(parent_window(), QStringLiteral("KVT 补偿功能帮助"), html, Qt::RichText);
}

std::unique_ptr<CompensationMenu> CompensationControls::build_compensation_context_menu(
    QDoubleSpinBox* box)
{
    // Any box other than the three yields null, and show_compensation_context_menu then does
    // nothing.
    if (box != ui_.vol_comp_sb && box != ui_.curr_comp_sb && box != ui_.freq_comp_sb)
        return nullptr;
    auto m = std::make_unique<CompensationMenu>();
    // The returned object owns the QMenu. Actions and the submenu added through it belong to that
    // QMenu, so they live exactly as long as the map whose keys point at them.
    m->menu = std::make_unique<QMenu>();
    QMenu* menu = m->menu.get();
    // Each entry's callback is stored in actions under its QAction rather than connected to a
    // signal, so nothing runs until run() gets the chosen action.
    const auto add = [&m](QMenu* target, const QString& text, std::function<void()> action) {
        QAction* a = target->addAction(text);
        m->actions.emplace(a, std::move(action));
        return a;
    };
    // Changes only this box; nothing is sent until its set button is pressed.
    add(menu, QStringLiteral("重置为0"), [box] { box->setValue(0.0); });
    add(menu, QStringLiteral("重置所有补偿值"), [this] { reset_all_compensation_values(); });
    menu->addSeparator();
    QMenu* presets = menu->addMenu(QStringLiteral("应用预设值"));
    presets->setToolTipsVisible(true);
    // preset is a string literal, so the captured pointer outlives the menu. The tooltips are
    // written here by hand and have to match compensation_presets().
    const auto add_preset = [&](const QString& text, const char* preset, const QString& tip) {
        QAction* a = add(
            presets, text, [this, preset] { apply_compensation_preset(QLatin1String(preset)); });
        a->setToolTip(tip);
    };
    add_preset(
        QStringLiteral("测试预设(低)"), "test_low", QStringLiteral("V=0.1V, I=0.1A, F=10kHz"));
    add_preset(
        QStringLiteral("测试预设(高)"), "test_high", QStringLiteral("V=1.0V, I=1.0A, F=100kHz"));
    presets->addSeparator();
    add_preset(
        QStringLiteral("仅电压补偿"), "voltage_only", QStringLiteral("V=0.5V, I=0A, F=0kHz"));
    add_preset(
        QStringLiteral("仅电流补偿"), "current_only", QStringLiteral("V=0V, I=0.5A, F=0kHz"));
    add_preset(
        QStringLiteral("仅频率补偿"), "frequency_only", QStringLiteral("V=0V, I=0A, F=50kHz"));
    menu->addSeparator();
    add(menu, QStringLiteral("验证当前值"),
        [this] { validate_and_show_current_compensation_values(); });
    add(menu, QStringLiteral("帮助"), [this] { show_compensation_help(); });
    return m;
}

void CompensationControls::show_compensation_context_menu(QDoubleSpinBox* box, const QPoint& pos)
{
    try {
        // The menu and all its actions are destroyed when m leaves this scope, after run() has
        // finished.
        const auto m = build_compensation_context_menu(box);
        if (!m)
            return;
        // The action runs after the menu has closed, so its boxes are not nested in the menu.
        QAction* chosen = m->menu->exec(box->mapToGlobal(pos));
        // A dismissed menu gives null, which run() turns into doing nothing.
        m->run(chosen);
    } catch (const std::exception& e) {
        // A failure here is only logged; no box is shown.
        gui_qi_log().error("Compensation context menu failed: {}", e.what());
    }
}

} // namespace kvt
