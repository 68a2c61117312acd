// The tester's binary frame protocol: command builders (host to device) and the decoder of the
// received byte stream (device to host), with the latest live values and records it keeps.
// Bytes in, records and callbacks out: no I/O, no thread, no lock. One thread at a time uses an
// object (the GUI thread's poll tick, or a flasher's thread after the port hand-over).
#pragma once

#include "kvt_log.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <vector>

namespace kvt {

/// Frame command ids, host commands and device reports alike.
enum CommandList : std::uint16_t {
    KVT_DEVICE_ID_CMD_ID = 0,
    KVT_DEFAULT_DATA_CMD_ID = 1,
    KVT_EXT_RESULT_DATA_CMD_ID = 2,
    KVT_CMD_ENTER_BOOTLOADER_CMD_ID = 3,
    KVT_CMD_ENTER_FASTBOOT_CMD_ID = 4,
    KVT_CMD_CHECK_SN_CMD_ID = 5,
    KVT_CMD_CHECK_VERSION_CMD_ID = 6,
    KVT_CMD_FACTORY_RESET_CMD_ID = 7,
    KVT_CMD_START_PROTOCOL_CMD_ID = 8,
    KVT_DATA_ASK_PROTOCOL_ID = 9,
    KVT_DATA_FSK_PROTOCOL_ID = 10,
    KVT_CMD_RESET_DEVICE_CMD_ID = 11,
    KVT_CMD_SET_LOAD_TYPE_CMD_ID = 12,
    KVT_CMD_SET_PROTOCOL_VOLTAGE_CURRENT_CMD_ID = 13,
    KVT_CMD_SET_ONLINE_VOLTAGE_CURRENT_CMD_ID = 14,
    KVT_CMD_SET_COMPENSATION_CMD_ID = 15,
    KVT_CMD_SET_ONLINE_COMPENSATION_CMD_ID = 16,
    KVT_CMD_SET_FOD_COMPENSATION_CMD_ID = 17,
    KVT_CMD_SET_TEST_MODE_CMD_ID = 18,
    KVT_CMD_SET_QI22_MODE_CMD_ID = 19,
    KVT_CMD_SET_ASK_SETTINGS_CMD_ID = 20,
    KVT_CMD_SET_EPP_VERSION_CMD_ID = 21,
    KVT_CMD_SET_MPP_VERSION_CMD_ID = 22,
    KVT_CMD_SET_PRO_PROTOCOL_TYPE_CMD_ID = 23,
    KVT_CMD_SWITCH_PROTOCOL_ONLINE_CMD_ID = 24,
    KVT_CMD_SEND_DATA_PACKET_CMD_ID = 25,
    KVT_CMD_QUERY_TX_DATA_PACKET_CMD_ID = 26,
    KVT_CMD_SEND_BATTERY_PACKET_CMD_ID = 27,
    KVT_CMD_SEND_EPT_PACKET_CMD_ID = 28,
    KVT_CMD_START_AUTH_CMD_ID = 29,
    KVT_DATA_AUTH_DATA_CMD_ID = 30,
    KVT_CMD_START_PROTOCOL_AUTO_DETECT_CMD_ID = 31,
    KVT_DATA_PROTOCOL_AUTO_DETECT_RESULT_CMD_ID = 32,
};

/// Highest id of the command set; a received id above it is not a frame.
constexpr int kLastCommandId = KVT_DATA_PROTOCOL_AUTO_DETECT_RESULT_CMD_ID;

/// Start byte of every frame.
constexpr std::uint8_t kFrameStartByte = 0xEE;

/// Largest frame: 256 payload bytes with header, id and trailer.
constexpr int PROTOCOL_FRAME_MAX_SIZE = 265;

/// A builder argument that does not fit its field; nothing was sent.
class PackingError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct FrameHeader
{
    std::uint8_t sof = kFrameStartByte;
    std::uint16_t data_length = 0;
    std::uint8_t seq = 0;
    std::uint8_t crc8 = 0;
};

struct DataPackage
{
    FrameHeader header;
    std::uint16_t cmd = 0;
    QByteArray data;
    std::uint16_t crc16 = 0;
};

/// Raw latest values: mV, mV, mA, mode code.
struct KVTDefaultData
{
    int vrect = 0;
    int vol = 0;
    int isence = 0;
    int opmode = 0;
};

/// One full live frame as received; rpp holds the scaled received power (mW).
struct KVTFullDefaultData
{
    int vrect = 0;
    int vout = 0;
    int isence = 0;
    int mode = 0;
    int opfreq = 0;
    int cep = 0;
    double rpp = 0.0;
    int core_temp = 0;
    int eload_temp = 0;
    int ext_probe_temp = 0;
    int bridge_temp = 0;
    int coil_temp = 0;
    std::uint32_t run_time = 0;
    int wh = 0;
    int mah = 0;
    int power_off_count = 0;
};

/// The live values handed to the full-data callback: V, V, A, W and Wh; the rest as received
/// (temperatures in °C; the short layout has only the core temperature, the others are 0).
struct FullData
{
    double vrect = 0.0;
    double vout = 0.0;
    double isence = 0.0;
    int mode = 0;
    int opfreq = 0;
    int cep = 0;
    double rpp = 0.0;
    double core_temp = 0.0;
    double eload_temp = 0.0;
    double ext_probe_temp = 0.0;
    double bridge_temp = 0.0;
    double coil_temp = 0.0;
    std::uint32_t run_time = 0;
    double wh = 0.0;
    int mah = 0;
    int power_off_count = 0;
};

/// The charger's link data; each extended frame overwrites the fields its sub-type carries.
struct KVTExtendedData
{
    int protocol_type = 0;
    int signal_strength_percent = 0;
    int nego_power = 0;
    int potential_power = 0;
    int qi_version = 0;
    int manufacturer_id = 0;
    bool support_auth = false;
    bool support_duplex = false;
    bool support_outband = false;
    bool support_wpid = false;
    int nrs_value = 0;
    int device_id = 0;
    int power_limit_reason = 0;
    bool ecap_calibration_support = false;
    int buffer_size = 0;
    int concurrent_streams = 0;
    int g_coil_rx = 0;
    int app_value = 0;
    int uid_value = 0;
};

struct KVTSNData
{
    QString sn;
};

struct KVTVersionData
{
    QString software_version;
    QString hardware_version;
    QString bootloader_version;
};

struct KVTAuthData
{
    QString brand;
    QString product_model;
    QString validity_not_before;
    QString validity_not_after;
    QString serial_number;
    QString subject_public_key;
    QString wpc_qi_rsid;
    QString signature;
};

struct KVTProtocolAutoDetectResult
{
    int test_status = 0;
    int current_protocol = 0;
    int bpp_result = 0;
    int epp_result = 0;
    int epp_power = 0;
    int mpp_result = 0;
    int mpp_power = 0;
    int mpp25w_result = 0;
    int apple_result = 0;
    int magsafe15w_result = 0;
    int magsafe25w_result = 0;
    int ppde_result = 0;
    int fc_result = 0;
    int mi_result = 0;
    int huawei_result = 0;
};

class KVTProtocol
{
public:
    using SendCallback = std::function<void(const QByteArray&)>;
    using RealtimeCallback = std::function<void(int vout, int vrect, int isence, int mode)>;
    using FullDataCallback = std::function<void(const FullData&)>;
    using ExtendedDataCallback = std::function<void(const KVTExtendedData&)>;
    using OutputCallback = std::function<void(const QString&)>;

    KVTProtocol();
    KVTProtocol(const KVTProtocol&) = delete;
    KVTProtocol& operator=(const KVTProtocol&) = delete;

    // ---- sending ------------------------------------------------------------------------

    /// The sink of every finished frame; runs on the builder's thread. Its failure reaches the
    /// builder's caller. Without one, frames are dropped (their sequence number is used up).
    void set_send_data_callback(SendCallback callback);

    // Builders: each packs its arguments little-endian and sends one frame. An argument that does
    // not fit its field throws PackingError before anything is sent or numbered.
    void set_device_id_cmd(long long device_id);
    void query_device_id_cmd();
    void enter_bootloader_cmd();
    void enter_fastboot_cmd();
    void check_sn_cmd();
    void check_version_cmd();
    void factory_reset_cmd();
    void start_protocol_cmd();
    void reset_device_cmd();
    void set_load_type_cmd(long long load_type);
    void set_protocol_voltage_current_cmd(
        long long protocol_type, bool manual_mode, long long voltage, long long current);
    /// voltage in mV, current in mA; control_mode 1 applies live, 0 restores the stored setting.
    void set_online_voltage_current_cmd(
        long long control_mode, long long voltage, long long current);
    void set_compensation_cmd(long long protocol_type, bool manual_mode, long long voltage,
        long long current, long long frequency);
    /// voltage in 10 mV, current in 10 mA, frequency in kHz.
    void set_online_compensation_cmd(long long voltage, long long current, long long frequency);
    void set_fod_compensation_cmd(
        long long rpp_comp, long long vrect_comp, long long irect_comp, long long prect_comp);
    void set_test_mode_cmd(long long mode);
    void set_qi22_mode_cmd(long long mode);
    void set_ask_settings_cmd(long long channel, long long depth);
    void set_epp_version_cmd(long long version);
    void set_mpp_version_cmd(long long version);
    void set_pro_protocol_type_cmd(long long protocol_type);
    void switch_protocol_online_cmd(long long protocol);
    /// A Qi packet, header byte first; more than 32 bytes are cut to the first 32.
    void send_data_packet_cmd(const QByteArray& packet_data);
    void query_tx_data_packet_cmd();
    void send_battery_packet_cmd(long long battery_level);
    void send_ept_packet_cmd(long long ept_code);
    void start_auth_cmd(long long auth_type);
    void start_protocol_auto_detect_cmd(bool enable);

    /// Numbers, frames and sends one command; data defaults to the single byte 00.
    void _send_command(std::uint16_t cmd_id, const QByteArray& data = QByteArray(1, '\0'));
    /// Header with the next sequence number (advances the counter).
    FrameHeader _pack_header(std::uint16_t data_length, std::uint16_t cmd_id);
    static QByteArray _struct_to_bytes(const DataPackage& package);

    // ---- receiving ----------------------------------------------------------------------

    /// Appends one received chunk to the stream and decodes every frame it completes, in order;
    /// a partial frame waits for the next chunk. arrival_s is the chunk's arrival time
    /// (monotonic seconds). Callbacks run inside this call. A failure of the traffic-line
    /// callback is rethrown after the rest of the chunk has been decoded (the first one only).
    void process_received_data(const QByteArray& chunk, double arrival_s);
    /// As above, stamped with the monotonic clock now.
    void process_received_data(const QByteArray& chunk);

    /// Arrival time (monotonic s) of the chunk that completed the frame being dispatched;
    /// meant for callbacks. 0 before the first chunk.
    double frame_time() const { return frame_time_; }

    /// Bytes dropped by resynchronisation so far: bytes in front of a start byte and start bytes
    /// that could not begin a frame.
    std::uint64_t skipped_byte_count() const { return skipped_bytes_; }

    /// Bytes kept for a frame not yet complete.
    int buffered_byte_count() const { return static_cast<int>(buffer_.size()); }

    /// Called once per live frame: raw output voltage (mV), rectified voltage (mV), current (mA)
    /// and mode code.
    void set_realtime_data_callback(RealtimeCallback callback);
    /// Called once per live frame, after the realtime callback.
    void set_full_data_callback(FullDataCallback callback);
    /// Called once per non-empty extended frame, always with `extended_data` itself.
    void set_extended_data_callback(ExtendedDataCallback callback);
    /// Receives traffic lines while is_updating is true; an empty callback stops them.
    void set_output_callback(OutputCallback callback);

    const KVTFullDefaultData& get_full_default_data() const { return full_default_data; }

    const KVTExtendedData& get_extended_data() const { return extended_data; }

    KVTDefaultData get_default_data() const;
    KVTSNData get_sn_data() const;
    KVTVersionData get_version_data() const;

    const KVTAuthData& get_auth_data() const { return auth_data; }

    const KVTProtocolAutoDetectResult& get_protocol_auto_detect_result() const
    {
        return protocol_auto_detect_result;
    }

    std::uint32_t get_device_id() const { return device_id; }

    /// The check of one 8-byte version field: the version text or a fallback word.
    /// field_name ("APP", "Bootloader", "Hardware") only names the field in log lines.
    QString _validate_version_data(const QByteArray& version_bytes, const QString& field_name);

    // Latest live values, raw as received (rpp_data scaled, mW).
    int vrect_data = 0;
    int vout_data = 0;
    int isence_data = 0;
    int mode_data = 0;
    int temp_data = 0;
    int opferq_data = 0; // spelled so by the program's other parts
    int cep_data = 0;
    double rpp_data = 0.0;

    KVTFullDefaultData full_default_data;
    KVTExtendedData extended_data;

    /// Set by the first short live frame and never cleared; full frames leave it alone.
    bool _data_update_logged = false;

    // Query answers: the value, a fallback word, or empty (cleared by the querying window).
    QString sn_data;
    QString software_version;
    QString bootloader_version;
    QString hardware_version;

    std::uint32_t device_id = 0;
    KVTAuthData auth_data;
    KVTProtocolAutoDetectResult protocol_auto_detect_result;

    /// Traffic lines are made only while this is true (written by the Qi log window).
    bool is_updating = false;

private:
    struct Payload
    {
        const std::uint8_t* data;
        int size;
    };

    void decode_buffer(std::exception_ptr& first_failure);
    /// Whether the lines of the next frame of command `cmd` are written (its throttle).
    bool frame_lines_for(int cmd);
    /// Whether a line of `kind` is written now; when lines of that kind were left out since the
    /// last one, an info line says how many first.
    bool lines_of(kvt::log::LineLimit& limit, const char* kind);
    void log_skipped_run(std::uint8_t first_byte);
    void _process_payload(std::uint16_t cmd, Payload payload, std::exception_ptr& first_failure);
    void process_live_data(Payload payload);
    void process_full_live_data(Payload payload);
    void process_short_live_data(Payload payload);
    void process_extended_data(Payload payload);
    void process_sn_data(Payload payload);
    void process_version_data(Payload payload);
    void process_traffic(std::uint16_t cmd, Payload payload);
    void process_device_id(Payload payload);
    void process_auth_data(Payload payload);
    void process_auto_detect_result(Payload payload);
    void call_realtime(const char* failure_text);
    void call_full_data(const FullData& data, const char* failure_text);

    kvt::log::Logger log_;
    std::uint8_t _seq = 0;
    SendCallback send_data_callback_;
    RealtimeCallback realtime_callback_;
    FullDataCallback full_data_callback_;
    ExtendedDataCallback extended_data_callback_;
    OutputCallback output_callback_;

    // Frame stream.
    std::vector<std::uint8_t> buffer_; // bytes not yet decoded (at most one partial frame)
    std::vector<std::pair<QByteArray, double>> reentrant_chunks_; // fed from inside a callback
    bool decoding_ = false;
    bool skipping_ = false; // inside a run of skipped bytes (logged once per run)
    std::uint64_t skipped_bytes_ = 0;
    double frame_time_ = 0.0;

    // Counters of the throttled log lines.
    std::uint64_t too_short_count_ = 0;
    std::uint64_t short_frame_count_ = 0;
    bool non_standard_logged_ = false;
    std::uint64_t _auth_packet_count = 0; // certificate sub-packets ever received
    // Live and extended frames arrive up to a few thousand a second: their per-frame lines are
    // written for the first frame and then every Nth (info and the console line more rarely).
    // The other commands are rare on a sound line and can come thousands a second on a noisy
    // one: the lines of their first frames are all written, then those of every 100th. Past the
    // first, each kind writes at most LineLimit's lines a second by the frames' arrival time.
    kvt::log::LineLimit skip_log_ { 100 };
    kvt::log::LineLimit frame_log_ { 1000 };
    kvt::log::LineLimit live_log_ { 10000 };
    kvt::log::LineLimit odd_live_log_ { 1000 };
    kvt::log::LineLimit mode2_line_ { 10000 };
    kvt::log::LineLimit legacy_log_ { 1000 };
    kvt::log::LineLimit extended_log_ { 1000 };
    kvt::log::LineLimit sn_log_ { 100, 20 };
    kvt::log::LineLimit version_log_ { 100, 20 };
    kvt::log::LineLimit record_log_ { 100, 20 };
    bool frame_lines_ = true; // the frame being decoded writes its lines
};

} // namespace kvt
