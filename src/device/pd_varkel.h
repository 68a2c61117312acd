// The device handle of a tester in normal mode: opens the port, drains it into the decoder when
// asked, offers the latest readout, writes the text commands and forwards protocol commands.
// No thread and no timer of its own: the poll tick calls read() and parse_message() on the GUI
// thread. Discovery lives beside it (device_discovery.h).
#pragma once

#include "device_discovery.h"
#include "device_handle.h"
#include "kvt_protocol.h"
#include "serial_reader.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kvt {

/// The latest readout: volts, amps, and a state that is always 1.
struct ParsedMessage
{
    double vout = 0.0;
    double iout = 0.0;
    int state = 1;
};

class PDVarkel : public DeviceHandle
{
public:
    /// Results of read(); kLinkLost when the port was lost (unplugged) under an open handle.
    static constexpr int kNothingRead = SerialReader::kNothingRead;
    static constexpr int kChunksRead = SerialReader::kChunksRead;
    static constexpr int kLinkLost = SerialReader::kLinkLost;

    /// Write time-out of the handle's port, so that a stalled line never hangs the GUI thread.
    static constexpr double kWriteTimeoutS = 1.0;

    /// Opens `port` (empty: the single normal-mode tester found by discovery) at `baudrate`,
    /// 8N1, and throws away the bytes already waiting. Throws DeviceNotFoundError or
    /// SerialError; no handle exists then.
    explicit PDVarkel(
        const QString& port = QString(), int baudrate = 921600, bool use_kvt_protocol = false);
    ~PDVarkel() override;

    /// Closes the port (whatever it is open on now) and logs; harmless when closed.
    void close() override;

    KVTProtocol* kvt_protocol() const override { return kvt_protocol_.get(); }

    SerialPortPtr port() const override { return ser_; }

    /// Drains the port and decodes every chunk with its arrival time: kChunksRead or
    /// kNothingRead, kLinkLost once the port is lost; kNothingRead after close(). A failure of
    /// the traffic-line callback propagates.
    int read();
    /// The latest voltage and current, or nullopt (update blocked, or no short live frame yet).
    std::optional<ParsedMessage> parse_message();

    // Text commands: written as they are, no reply read; a write error propagates.
    void set_output(bool state);
    /// "setpower N": the power rounded to a whole number, halves to even.
    void set_max_power(double power_set);
    void set_short_protect(bool state);
    void set_key_lock(bool state);
    void calibrate_output();
    void calibrate_input();
    /// "getmsg N", N in ms (0 stops); out of 0..65535 throws std::out_of_range before writing.
    /// Writes only on an open port; a write failure is logged, not thrown.
    void request_message(int interval = 100);
    void set_voltage(double voltage_set);
    void set_current(double current_set);

    /// The protocol object's send callback: writes the frame on an open port, drops it on a
    /// closed one.
    void _send_kvt_data(const QByteArray& data);

    // Protocol forwarders: nothing (nullopt) without a protocol object.
    void kvt_start_protocol();
    void kvt_enter_bootloader();
    void kvt_set_output_callback(KVTProtocol::OutputCallback callback);
    void kvt_check_sn();
    void kvt_check_version();
    void kvt_factory_reset();
    std::optional<KVTDefaultData> kvt_get_data() const;
    std::optional<KVTVersionData> kvt_get_version_info() const;
    std::optional<KVTSNData> kvt_get_sn_info() const;
    void kvt_set_updating(bool state);

    /// The handle itself.
    PDVarkel* a() { return this; }

    const SerialPortPtr& _ser() const { return ser_; }

    SerialReader& _reader() { return *reader_; }

    bool use_kvt_protocol() const { return kvt_protocol_ != nullptr; }

    /// Set by the acquisition thread when it takes the handle, cleared when the updates dialog
    /// quiets it; nothing here reads it.
    bool async_mode = false;

    /// While a firmware update has the tester, parse_message() gives nothing. The updates set
    /// `blocked` (their reservation's answer) when they quiet the handle; empty: never blocked.
    void set_update_block(std::function<bool()> blocked) { update_block_ = std::move(blocked); }

    bool _firmware_update_blocked() const { return update_block_ && update_block_(); }

    /// What parse_message() gave last (V, A).
    double _last_readout_v = 0.0;
    double _last_readout_i = 0.0;

private:
    void write_line(const QByteArray& line);

    SerialPortPtr ser_;
    std::unique_ptr<SerialReader> reader_;
    std::unique_ptr<KVTProtocol> kvt_protocol_;
    std::function<bool()> update_block_;
    bool closed_ = false; // closed by this handle (as opposed to lost)
    bool first_readout_done_ = false;
    std::uint64_t parse_calls_ = 0;
};

} // namespace kvt
