// The main window's link between the tester's decoded frames and the status grid and protocol
// pages: the full-data and extended-data bridges on the handle's protocol object, the five
// temperatures of each frame into the live-data store, and the serial-number and version
// queries. The main window owns one; GUI thread only (frames are decoded inside the poll tick).
#pragma once

#include "device_panels_temps.h"
#include "device_queries.h"
#include "kvt_log.h"
#include "kvt_protocol.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kvt {

class DeviceHandle;
class MainWindowHost;
class RealtimeData;

/// The status grid's and protocol pages' labels and the serial-number and version fields and
/// buttons, by their form names; the main window fills them from its form.
struct PanelWidgets
{
    QLineEdit* SN_let = nullptr;
    QPushButton* check_sn_bt = nullptr;
    QPushButton* check_ver_bt = nullptr;
    QLabel* fw_ver_lb = nullptr;
    QLabel* bl_ver = nullptr;
    QLabel* hw_lb = nullptr;
    QLabel* test_protocol_lb = nullptr;
    QLabel* freq_lb = nullptr;
    QLabel* ce_lb = nullptr;
    QLabel* rpp_lb = nullptr;
    QLabel* core_temp_lb = nullptr;
    QLabel* eload_temp_lb = nullptr;
    QLabel* ext_probe_temp_lb = nullptr;
    QLabel* bridge_temp_lb = nullptr;
    QLabel* coil_temp_lb = nullptr;
    QLabel* run_time_lb = nullptr;
    QLabel* signal_strength_lb = nullptr;
    QLabel* nego_power_lb = nullptr;
    QLabel* potential_power_lb = nullptr;
    QLabel* manufacturer_id_lb = nullptr;
    QLabel* support_ar_lb = nullptr;
    QLabel* support_dup_lb = nullptr;
    QLabel* support_ob_lb = nullptr;
    QLabel* wpid_value_lb = nullptr;
    QLabel* nrs_value_lb = nullptr;
    QLabel* device_id_lb = nullptr;
    QLabel* power_limit_reason_lb = nullptr;
    QLabel* support_calibration_lb = nullptr;
    QLabel* buffer_size_lb = nullptr;
    QLabel* concurrent_streams_lb = nullptr;
    QLabel* g_coil_rx_lb = nullptr;
    QLabel* app_value_lb = nullptr;
    QLabel* uid_value_lb = nullptr;
};

/// Label texts of the status grid and protocol pages.
QString format_frequency(int opfreq);
QString format_received_power(double rpp_w);
QString format_temperature(double celsius);
/// hh:mm:ss, hours not wrapped and as wide as they need (360000 s gives "100:00:00").
QString format_run_time(std::uint32_t seconds);

class DevicePanels : public QObject
{
    Q_OBJECT

public:
    using FullDataEmitter = std::function<void(const FullData&)>;
    using ExtendedDataEmitter = std::function<void(const KVTExtendedData&)>;

    /// Connects check_sn_bt and check_ver_bt to the two queries and makes the labels that show
    /// tester texts plain text.
    DevicePanels(const PanelWidgets& ui, RealtimeData& data, MainWindowHost& host,
        QueryTimings timings = {}, QObject* parent = nullptr);
    /// Takes the bridges off the protocol object of the last registered handle, if it lives.
    ~DevicePanels() override;

    /// The registering half of setup_kvt_callbacks: sets, in this order, the full-data, the
    /// extended-data and the realtime callback on the handle's protocol object. `realtime` is
    /// the main window's sample bridge (it appends the frame's sample to the store); it runs
    /// first inside the realtime callback, so each frame's temperatures find their sample's
    /// row. Frames are collected during the poll tick; once per tick the latest full-data dict
    /// and extended record go out through `emit_full` / `emit_extended` (the window's
    /// full_kvt_data_signal / extended_data_signal, connected to update_full_kvt_data /
    /// update_extended_data), or straight to those two when an emitter is empty.
    /// Without a protocol object (none, or a bootloader-mode handle) logs a warning and returns
    /// false.
    bool register_callbacks(const std::shared_ptr<DeviceHandle>& handle,
        KVTProtocol::RealtimeCallback realtime, FullDataEmitter emit_full = {},
        ExtendedDataEmitter emit_extended = {});

    static QString get_rx_mode_string(int mode);

    /// Status-grid labels from one full-data dict (the temperatures reach the store per frame,
    /// through the bridge).
    void update_full_kvt_data(const FullData& data);
    /// Protocol-page labels from the extended record.
    void update_extended_data(const KVTExtendedData& data);

    /// The buttons check_sn_bt / check_ver_bt.
    void query_device_sn();
    void query_device_version();

    const DeviceQuery& sn_query() const { return *sn_query_; }

    const DeviceQuery& version_query() const { return *version_query_; }

    /// Hands the latest collected frames to the labels now; runs by itself once per poll tick.
    void flush_frames();

private:
    void reserve_value_widths();
    void on_realtime(
        const KVTProtocol::RealtimeCallback& realtime, int vout, int vrect, int isence, int mode);
    void on_full_frame(const FullData& data);
    void on_extended_frame(const KVTExtendedData& data);
    void schedule_flush();
    void set_version_labels(const QString& text);

    PanelWidgets ui_;
    MainWindowHost& host_;
    kvt::log::Logger log_;

    std::weak_ptr<DeviceHandle> registered_;
    FullDataEmitter emit_full_;
    ExtendedDataEmitter emit_extended_;

    FrameTemperatures temperatures_;
    std::optional<FullData> latest_full_;
    std::optional<KVTExtendedData> latest_extended_;
    bool flush_pending_ = false;

    DeviceQuery* sn_query_;
    DeviceQuery* version_query_;
};

} // namespace kvt
