/*
 * Formats the tester's frame values for the status grid and protocol pages and runs the
 * serial-number and version queries. register_callbacks sets three protocol callbacks. Realtime
 * frames go through the window's sample bridge and then FrameTemperatures. Full frames give their
 * five temperatures to FrameTemperatures at once, and full and extended frames are also kept as
 * the latest of each kind. schedule_flush queues one flush_frames per batch, which passes only
 * those latest frames to the emitters or straight to the update functions. The destructor removes
 * the three callbacks, since each one captures this.
 */
#include "device_panels.h"

#include "kvt_loggers.h"
#include "main_window_host.h"
#include "realtime_data.h"
#include "widget_helpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>

#include <algorithm>
#include <exception>
#include <utility>

namespace kvt {

namespace {

    QString yes_no(bool value)
    {
        return value ? QStringLiteral("YES") : QStringLiteral("NO");
    }

    /// "0x" and `digits` upper-case hexadecimal digits (more when the value needs them).
    QString hex_text(int value, int digits)
    {
        // The cast makes a negative value print in two's complement, so -1 gives 0xFFFFFFFF. For
        // 26 with 4 digits the steps are "1a", "001a" and "001A", giving 0x001A. rightJustified
        // never truncates, so a wider value keeps all its digits.
        return QStringLiteral("0x")
            + QString::number(static_cast<unsigned>(value), 16)
                  .rightJustified(digits, QLatin1Char('0'))
                  .toUpper();
    }

    QString watts_one_decimal(double watts)
    {
        return QString::number(watts, 'f', 1) + QStringLiteral("W");
    }

} // namespace

QString format_frequency(int opfreq)
{
    // The integer is printed with one decimal, so 128 gives "128.0kHz"; that decimal is always
    // zero.
    return QString::number(static_cast<double>(opfreq), 'f', 1) + QStringLiteral("kHz");
}

QString format_received_power(double rpp_w)
{
    return QString::number(rpp_w, 'f', 2) + QStringLiteral("W");
}

QString format_temperature(double celsius)
{
    return QString::number(celsius, 'f', 1) + QStringLiteral("\u00B0C");
}

QString format_run_time(std::uint32_t seconds)
{
    const auto two = [](std::uint32_t v) {
        return QString::number(v).rightJustified(2, QLatin1Char('0'));
    };
    // Hours are seconds / 3600 with no modulo, and minutes are the whole minutes of the remainder.
    // For 3725 that gives 01, then 125 / 60 = 02, then 5 seconds, so "01:02:05".
    return two(seconds / 3600) + QLatin1Char(':') + two(seconds % 3600 / 60) + QLatin1Char(':')
        + two(seconds % 60);
}

DevicePanels::DevicePanels(const PanelWidgets& ui, RealtimeData& data, MainWindowHost& host,
    QueryTimings timings, QObject* parent)
    : QObject(parent), ui_(ui), host_(host), log_(gui_panels_log()), temperatures_(data)
{
    // Serial number and versions come from the tester: never let a label read them as markup.
    for (QLabel* label : { ui_.fw_ver_lb, ui_.bl_ver, ui_.hw_lb, ui_.test_protocol_lb, ui_.freq_lb,
             ui_.ce_lb, ui_.rpp_lb, ui_.core_temp_lb, ui_.eload_temp_lb, ui_.ext_probe_temp_lb,
             ui_.bridge_temp_lb, ui_.coil_temp_lb, ui_.run_time_lb, ui_.signal_strength_lb,
             ui_.nego_power_lb, ui_.potential_power_lb, ui_.manufacturer_id_lb, ui_.support_ar_lb,
             ui_.support_dup_lb, ui_.support_ob_lb, ui_.wpid_value_lb, ui_.nrs_value_lb,
             ui_.device_id_lb, ui_.power_limit_reason_lb, ui_.support_calibration_lb,
             ui_.buffer_size_lb, ui_.concurrent_streams_lb, ui_.g_coil_rx_lb, ui_.app_value_lb,
             ui_.uid_value_lb })
        label->setTextFormat(Qt::PlainText);
    reserve_value_widths();

    // The handle is looked up on every query call rather than captured, so queries use whichever
    // handle the host has current at that moment.
    const auto handle = [this] { return host_.current_api(); };

    // Each DeviceQuery::Kind bundles how to clear the old answer, send the command, judge the
    // answer, and show a status text or the answer; DeviceQuery drives these with its timers.
    DeviceQuery::Kind sn;
    sn.name = "SN";
    sn.clear = [](KVTProtocol& p) { p.sn_data.clear(); };
    sn.send = [](KVTProtocol& p) { p.check_sn_cmd(); };
    sn.state = sn_answer_state;
    sn.show_status = [this](const QString& text) { ui_.SN_let->setText(text); };
    // Only the trimmed serial number is shown; sn_data keeps its raw form, and that raw form is
    // what sn_answer_state judges.
    sn.show_answer = [this](const KVTProtocol& p) { ui_.SN_let->setText(p.sn_data.trimmed()); };
    // The query is parented to this, so Qt deletes both queries with the panels.
    sn_query_ = new DeviceQuery(std::move(sn), handle, timings, this);

    DeviceQuery::Kind version;
    version.name = "version";
    version.clear = [](KVTProtocol& p) {
        p.software_version.clear();
        p.hardware_version.clear();
        p.bootloader_version.clear();
    };
    version.send = [](KVTProtocol& p) { p.check_version_cmd(); };
    version.state = version_answer_state;
    // Any status text goes into all three version labels, replacing the old versions while the
    // query runs.
    version.show_status = [this](const QString& text) { set_version_labels(text); };
    version.show_answer = [this](const KVTProtocol& p) {
        ui_.fw_ver_lb->setText(p.software_version.trimmed());
        ui_.bl_ver->setText(p.bootloader_version.trimmed());
        ui_.hw_lb->setText(p.hardware_version.trimmed());
    };
    version_query_ = new DeviceQuery(std::move(version), handle, timings, this);

    connect(ui_.check_sn_bt, &QPushButton::clicked, this, &DevicePanels::query_device_sn);
    connect(ui_.check_ver_bt, &QPushButton::clicked, this, &DevicePanels::query_device_version);
}

void DevicePanels::reserve_value_widths()
{
    // Each value of the status grid keeps room for the widest text it shows while a tester
    // streams, so the window does not grow on connect.
    const std::pair<QLabel*, QString> widest[] = {
        { ui_.test_protocol_lb, get_rx_mode_string(6) },
        { ui_.signal_strength_lb, QStringLiteral("100%") },
        { ui_.nego_power_lb, watts_one_decimal(88.8) },
        { ui_.potential_power_lb, watts_one_decimal(88.8) },
        { ui_.run_time_lb, format_run_time(88 * 3600 + 88 * 60 + 88) },
        { ui_.ce_lb, QStringLiteral("-128") },
        { ui_.coil_temp_lb, format_temperature(188.8) },
        { ui_.rpp_lb, format_received_power(88.88) },
        { ui_.core_temp_lb, format_temperature(188.8) },
        { ui_.freq_lb, format_frequency(888) },
        { ui_.eload_temp_lb, format_temperature(188.8) },
        { ui_.bridge_temp_lb, format_temperature(188.8) },
        { ui_.ext_probe_temp_lb, format_temperature(188.8) },
    };
    for (const auto& [label, text] : widest) {
        // The text advance plus the margins on both sides gives the pixel width the text needs.
        // std::max keeps a larger minimum already set in the form, so no label shrinks.
        const int needed = label->fontMetrics().horizontalAdvance(text) + 2 * label->margin()
            + label->contentsMargins().left() + label->contentsMargins().right();
        label->setMinimumWidth(std::max(label->minimumWidth(), needed));
    }
}

DevicePanels::~DevicePanels()
{
    // The bridges point at this object; the handle may outlive it.
    if (const auto handle = registered_.lock()) {
        // Empty callbacks replace the lambdas that capture this; nothing is cleared when the
        // handle has already expired.
        if (KVTProtocol* p = handle->kvt_protocol()) {
            p->set_full_data_callback({});
            p->set_extended_data_callback({});
            p->set_realtime_data_callback({});
        }
    }
}

bool DevicePanels::register_callbacks(const std::shared_ptr<DeviceHandle>& handle,
    KVTProtocol::RealtimeCallback realtime, FullDataEmitter emit_full,
    ExtendedDataEmitter emit_extended)
{
    // A null handle and a handle without a protocol object take the same path.
    KVTProtocol* p = handle ? handle->kvt_protocol() : nullptr;
    if (!p) {
        log_.warning("No KVT protocol on this handle, callbacks not registered");
        return false;
    }
    try {
        // The emitters and the temperature pairing are set before the callbacks, so the first
        // frame already finds them. reset drops a frame half-seen on an earlier connection.
        emit_full_ = std::move(emit_full);
        emit_extended_ = std::move(emit_extended);
        temperatures_.reset();
        p->set_full_data_callback([this](const FullData& d) { on_full_frame(d); });
        p->set_extended_data_callback([this](const KVTExtendedData& e) { on_extended_frame(e); });
        p->set_realtime_data_callback(
            [this, realtime = std::move(realtime)](int vout, int vrect, int isence, int mode) {
                on_realtime(realtime, vout, vrect, isence, mode);
            });
        // Only a successful registration is remembered for the destructor to undo.
        registered_ = handle;
        log_.info("KVT callbacks registered");
        return true;
    } catch (const std::exception& e) {
        log_.error("Failed to register KVT callbacks: {}", e.what());
        return false;
    }
}

void DevicePanels::on_realtime(
    const KVTProtocol::RealtimeCallback& realtime, int vout, int vrect, int isence, int mode)
{
    // The row count taken before the bridge runs lets sample_done tell whether this frame added a
    // sample.
    const std::uint64_t before = temperatures_.rows_appended();
    try {
        if (realtime)
            realtime(vout, vrect, isence, mode);
    } catch (...) {
        // sample_done also runs on the throwing path, so the frame still counts as seen before the
        // exception goes on to the caller of the callback.
        temperatures_.sample_done(before);
        throw;
    }
    temperatures_.sample_done(before);
}

void DevicePanels::on_full_frame(const FullData& d)
{
    // Temperatures reach the store for every frame, unlike the labels, which only see the last
    // frame of the batch.
    temperatures_.temperatures(
        { d.core_temp, d.eload_temp, d.ext_probe_temp, d.bridge_temp, d.coil_temp });
    latest_full_ = d;
    schedule_flush();
}

void DevicePanels::on_extended_frame(const KVTExtendedData& e)
{
    latest_extended_ = e;
    schedule_flush();
}

void DevicePanels::schedule_flush()
{
    // The poll tick may decode thousands of frames; the labels follow the latest once it ends.
    if (flush_pending_)
        return;
    flush_pending_ = true;
    // A queued call runs from the event loop after the current event, that is once the tick that
    // decoded the frames returns. Later frames of the same tick only overwrite latest_full_ or
    // latest_extended_.
    QMetaObject::invokeMethod(this, &DevicePanels::flush_frames, Qt::QueuedConnection);
}

void DevicePanels::flush_frames()
{
    // The flag is cleared first, so a frame that arrives while an emitter runs schedules a new
    // flush instead of being lost.
    flush_pending_ = false;
    if (latest_full_) {
        // The frame is taken out before it is emitted. A failing emitter only logs, and the
        // extended frame is still flushed.
        const FullData d = *latest_full_;
        latest_full_.reset();
        try {
            if (emit_full_)
                emit_full_(d);
            else
                update_full_kvt_data(d);
        } catch (const std::exception& e) {
            log_.error("Failed to emit full data: {}", e.what());
        }
    }
    if (latest_extended_) {
        const KVTExtendedData e = *latest_extended_;
        latest_extended_.reset();
        try {
            if (emit_extended_)
                emit_extended_(e);
            else
                update_extended_data(e);
        } catch (const std::exception& ex) {
            log_.error("Failed to emit extended data: {}", ex.what());
        }
    }
}

QString DevicePanels::get_rx_mode_string(int mode)
{
    // Modes 3, 4 and 5 all show as MPP, and an unlisted mode shows its number: 12 gives
    // "UNKNOWN(12)".
    switch (mode) {
    case 0:
        return QStringLiteral("No TX");
    case 1:
        return QStringLiteral("BPP");
    case 2:
        return QStringLiteral("EPP");
    case 3:
    case 4:
    case 5:
        return QStringLiteral("MPP");
    case 6:
        return QStringLiteral("MPP_NEGO");
    case 7:
        return QStringLiteral("EPP_FAKE");
    case 8:
        return QStringLiteral("UNKNOW");
    default:
        return QStringLiteral("UNKNOWN(%1)").arg(mode);
    }
}

void DevicePanels::update_full_kvt_data(const FullData& d)
{
    try {
        set_live_text(ui_.test_protocol_lb, get_rx_mode_string(d.mode));
        set_live_text(ui_.freq_lb, format_frequency(d.opfreq));
        set_live_text(ui_.ce_lb, QString::number(d.cep));
        set_live_text(ui_.rpp_lb, format_received_power(d.rpp));
        set_live_text(ui_.core_temp_lb, format_temperature(d.core_temp));
        set_live_text(ui_.eload_temp_lb, format_temperature(d.eload_temp));
        set_live_text(ui_.ext_probe_temp_lb, format_temperature(d.ext_probe_temp));
        set_live_text(ui_.bridge_temp_lb, format_temperature(d.bridge_temp));
        set_live_text(ui_.coil_temp_lb, format_temperature(d.coil_temp));
        set_live_text(ui_.run_time_lb, format_run_time(d.run_time));
    } catch (const std::exception& e) {
        log_.error("Error updating KVT specific controls: {}", e.what());
    }
}

void DevicePanels::update_extended_data(const KVTExtendedData& e)
{
    try {
        set_live_text(
            ui_.signal_strength_lb, QString::number(e.signal_strength_percent) + QLatin1Char('%'));
        // Each protocol type fills its own labels and leaves the labels of the other types as they
        // were; only signal strength is set for every type.
        switch (e.protocol_type) {
        case 0:
            // The negotiated power for type 0 is printed as the raw number and unit, with no
            // scaling or decimal.
            set_live_text(ui_.nego_power_lb, QString::number(e.nego_power) + QStringLiteral("W"));
            set_live_text(ui_.potential_power_lb, QStringLiteral("N/A"));
            log_.debug("Extended data shown as BPP");
            break;
        case 1:
            // Type 1 powers count half-watt steps, so a raw 30 gives "15.0W".
            set_live_text(ui_.potential_power_lb, watts_one_decimal(e.potential_power * 0.5));
            set_live_text(ui_.nego_power_lb, watts_one_decimal(e.nego_power * 0.5));
            set_live_text(ui_.manufacturer_id_lb, hex_text(e.manufacturer_id, 4));
            set_live_text(ui_.support_ar_lb, yes_no(e.support_auth));
            set_live_text(ui_.support_dup_lb, yes_no(e.support_duplex));
            set_live_text(ui_.support_ob_lb, yes_no(e.support_outband));
            set_live_text(ui_.wpid_value_lb, yes_no(e.support_wpid));
            set_live_text(ui_.nrs_value_lb, QString::number(e.nrs_value) + QLatin1Char('%'));
            log_.debug("Extended data shown as EPP");
            break;
        case 2:
            // Type 2 powers count tenths of a watt, so a raw 150 gives "15.0W"; the ids and codes
            // below print as upper-case hex.
            set_live_text(ui_.potential_power_lb, watts_one_decimal(e.potential_power * 0.1));
            set_live_text(ui_.nego_power_lb, watts_one_decimal(e.nego_power * 0.1));
            set_live_text(ui_.device_id_lb, hex_text(e.device_id, 4));
            set_live_text(ui_.power_limit_reason_lb, hex_text(e.power_limit_reason, 2));
            set_live_text(ui_.support_calibration_lb, yes_no(e.ecap_calibration_support));
            set_live_text(ui_.buffer_size_lb, QString::number(e.buffer_size));
            set_live_text(ui_.concurrent_streams_lb, QString::number(e.concurrent_streams));
            set_live_text(ui_.g_coil_rx_lb, hex_text(e.g_coil_rx, 4));
            set_live_text(ui_.app_value_lb, hex_text(e.app_value, 2));
            set_live_text(ui_.uid_value_lb, hex_text(e.uid_value, 2));
            log_.debug("Extended data shown as MPP");
            break;
        default:
            log_.debug("Extended data of type {}: signal strength only", e.protocol_type);
            break;
        }
    } catch (const std::exception& ex) {
        log_.error("Error updating extended data controls: {}", ex.what());
    }
}

void DevicePanels::query_device_sn()
{
    // A press while this query is still running is ignored by start().
    sn_query_->start();
}

void DevicePanels::query_device_version()
{
    version_query_->start();
}

void DevicePanels::set_version_labels(const QString& text)
{
    ui_.fw_ver_lb->setText(text);
    ui_.bl_ver->setText(text);
    ui_.hw_lb->setText(text);
}

} // namespace kvt
