/*
 * Implements the normal-mode tester handle. The constructor opens the serial port, wraps it in a
 * SerialReader and, if asked, creates a KVTProtocol whose send callback writes back through this
 * handle. read() drains the reader's chunk queue into the protocol object. parse_message() turns
 * the protocol's latest vout_data and isence_data into volts and amps, replacing out-of-range
 * values with the last good readout. Text commands go straight to the port, and the kvt_* methods
 * forward to the protocol object when one exists.
 */
#include "pd_varkel.h"

#include "kvt_log.h"
#include "kvt_loggers.h"
#include "kvt_protocol_numbers.h"

#include <QLocale>

#include <cmath>
#include <stdexcept>

namespace kvt {

PDVarkel::PDVarkel(const QString& port, int baudrate, bool use_kvt_protocol)
{
    // An empty port name leaves the choice to discovery.
    const QString name = port.isEmpty() ? _find_port_name() : port;
    ser_ = make_serial_port();
    ser_->set_timeout(std::nullopt);
    ser_->set_write_timeout(kWriteTimeoutS);
    ser_->open(name, baudrate);
    // The reader is built after open() and shares ser_ with the handle, so close() also ends what
    // the reader sees.
    reader_ = std::make_unique<SerialReader>(ser_);
    if (use_kvt_protocol) {
        kvt_protocol_ = std::make_unique<KVTProtocol>();
        // The callback captures this, which is why the destructor clears it.
        kvt_protocol_->set_send_data_callback(
            [this](const QByteArray& data) { _send_kvt_data(data); });
    }
    controller_log().info("KVT connected on {} at {} baud", name, baudrate);
}

PDVarkel::~PDVarkel()
{
    // The protocol object must not write through a handle that is going away.
    if (kvt_protocol_)
        kvt_protocol_->set_send_data_callback({});
}

void PDVarkel::close()
{
    // Set before closing, so from now on read() returns kNothingRead without touching the reader.
    closed_ = true;
    if (ser_->is_open())
        ser_->close();
    controller_log().info("KVT  closed");
}

int PDVarkel::read()
{
    if (closed_)
        return kNothingRead;
    int result = kNothingRead;
    try {
        // Reader exceptions are logged and reported as nothing read. Queued chunks are decoded
        // only when the result is kChunksRead.
        result = reader_->read();
    } catch (const std::exception& e) {
        controller_log().warning("Failed to read from serial: {}", e.what());
        return kNothingRead;
    }
    std::deque<ReceivedChunk>& queue = reader_->binary_queue;
    if (!kvt_protocol_) {
        queue.clear(); // nothing decodes them; keep memory bounded
    } else if (result == kChunksRead) {
        while (!queue.empty()) {
            // Each chunk is popped before it is decoded. If decoding throws, for example from the
            // traffic-line callback, that chunk is not decoded again on the next call.
            const ReceivedChunk chunk = std::move(queue.front());
            queue.pop_front();
            if (!chunk.bytes.isEmpty())
                kvt_protocol_->process_received_data(chunk.bytes, chunk.arrival_s);
        }
    }
    // The chunks that came before a loss are decoded, and the loss is reported at once.
    if (result == kChunksRead && ser_->is_lost() && !ser_->is_open())
        return kLinkLost;
    return result;
}

std::optional<ParsedMessage> PDVarkel::parse_message()
{
    // Checked before the counter, so blocked calls are not counted in parse_calls_.
    if (_firmware_update_blocked())
        return std::nullopt;
    const std::uint64_t n = ++parse_calls_;
    if (!kvt_protocol_)
        return std::nullopt;
    const KVTProtocol& p = *kvt_protocol_;
    if (n == 1)
        controller_log().info("parse_message first call: vout_data={}, isence_data={}, has_data={}",
            p.vout_data, p.isence_data, p._data_update_logged);
    if (log::is_counted_call(n, 1000))
        controller_log().info(
            "parse_message call #{}: vout_data={}, isence_data={}", n, p.vout_data, p.isence_data);
    if (log::is_counted_call(n, 100))
        controller_log().info(
            "parse_message #{}: raw vout={}, isence={}", n, p.vout_data, p.isence_data);

    // _data_update_logged gates every readout; until it is set, each call gives nullopt.
    if (!p._data_update_logged) {
        if (log::is_counted_call(n, 100))
            controller_log().info(
                "Waiting for KVT protocol data... call #{}, has_data_flag={}", n, false);
        return std::nullopt;
    }

    // Both raw values are divided by 1000. Example: 5123 gives 5.123. 31000 gives 31.0, which is
    // above 30 and is replaced by the last readout. The stored readouts start at 0.0, so a glitch
    // before any good value gives 0.0. Negative values pass unchanged.
    double voltage = p.vout_data / 1000.0;
    double current = p.isence_data / 1000.0;
    // Out-of-range values are glitches: keep the last good readout.
    if (voltage > 30.0)
        voltage = _last_readout_v;
    if (current > 3.0)
        current = _last_readout_i;
    _last_readout_v = voltage;
    _last_readout_i = current;

    if (!first_readout_done_) {
        first_readout_done_ = true;
        controller_log().info("Data stream established, current values: vout={}, isence={}",
            p.vout_data, p.isence_data);
        controller_log().info("First parse_message return: V={}V, I={}A",
            QString::number(voltage, 'f', 3), QString::number(current, 'f', 3));
    }
    if (log::is_counted_call(n, 100))
        controller_log().info("parse_message returning data #{}: V={}V, I={}A", n,
            decimal_qstring(voltage), decimal_qstring(current));
    return ParsedMessage { voltage, current, 1 };
}

void PDVarkel::write_line(const QByteArray& line)
{
    ser_->write(line);
}

void PDVarkel::set_output(bool state)
{
    write_line(state ? QByteArrayLiteral("OUTP ON\r\n") : QByteArrayLiteral("OUTP OFF\r\n"));
}

void PDVarkel::set_max_power(double power_set)
{
    // Non-finite values and magnitudes above 1e15 are rejected before the conversion to long long.
    // Example: 2.5 is written as 2, and 3.5 as 4.
    if (!std::isfinite(power_set) || std::fabs(power_set) > 1e15)
        throw std::invalid_argument("set_max_power: power must be a finite number");
    // nearbyint rounds halves to even in the default rounding mode.
    const auto watts = static_cast<long long>(std::nearbyint(power_set));
    write_line("setpower " + QByteArray::number(watts) + "\r\n");
}

void PDVarkel::set_short_protect(bool state)
{
    write_line(state ? QByteArrayLiteral("setSFB 1\r\n") : QByteArrayLiteral("setSFB 0\r\n"));
}

void PDVarkel::set_key_lock(bool state)
{
    write_line(state ? QByteArrayLiteral("lockkey 1\r\n") : QByteArrayLiteral("lockkey 0\r\n"));
}

void PDVarkel::calibrate_output()
{
    write_line(QByteArrayLiteral("calibus 1\r\n"));
}

void PDVarkel::calibrate_input()
{
    write_line(QByteArrayLiteral("calibus 2\r\n"));
}

void PDVarkel::request_message(int interval)
{
    // The range check comes before the port check, so a bad interval throws even on a closed port.
    if (interval < 0 || interval > 65535)
        throw std::out_of_range("request_message: interval must be 0 to 65535 ms");
    if (!ser_ || !ser_->is_open())
        return;
    try {
        write_line("getmsg " + QByteArray::number(interval) + "\r\n");
    } catch (const std::exception& e) {
        controller_log().warning("Failed to write request_message: {}", e.what());
    }
}

void PDVarkel::set_voltage(double voltage_set)
{
    // QString::number uses the C locale with two decimals. Example: 12 becomes "VOLT 12.00\r\n".
    write_line("VOLT " + QString::number(voltage_set, 'f', 2).toLatin1() + "\r\n");
}

void PDVarkel::set_current(double current_set)
{
    write_line("CURR " + QString::number(current_set, 'f', 2).toLatin1() + "\r\n");
}

void PDVarkel::_send_kvt_data(const QByteArray& data)
{
    // Frames sent while the port is closed are dropped silently. The log shows the frame in
    // lower-case hex.
    if (!ser_ || !ser_->is_open())
        return;
    ser_->write(data);
    controller_log().debug("Sent KVT data: {}", data.toHex().toStdString());
}

void PDVarkel::kvt_start_protocol()
{
    if (kvt_protocol_)
        kvt_protocol_->start_protocol_cmd();
}

void PDVarkel::kvt_enter_bootloader()
{
    if (kvt_protocol_)
        kvt_protocol_->enter_bootloader_cmd();
}

void PDVarkel::kvt_set_output_callback(KVTProtocol::OutputCallback callback)
{
    if (kvt_protocol_)
        kvt_protocol_->set_output_callback(std::move(callback));
}

void PDVarkel::kvt_check_sn()
{
    if (kvt_protocol_)
        kvt_protocol_->check_sn_cmd();
}

void PDVarkel::kvt_check_version()
{
    if (kvt_protocol_)
        kvt_protocol_->check_version_cmd();
}

void PDVarkel::kvt_factory_reset()
{
    if (kvt_protocol_)
        kvt_protocol_->factory_reset_cmd();
}

std::optional<KVTDefaultData> PDVarkel::kvt_get_data() const
{
    if (!kvt_protocol_)
        return std::nullopt;
    return kvt_protocol_->get_default_data();
}

std::optional<KVTVersionData> PDVarkel::kvt_get_version_info() const
{
    if (!kvt_protocol_)
        return std::nullopt;
    return kvt_protocol_->get_version_data();
}

std::optional<KVTSNData> PDVarkel::kvt_get_sn_info() const
{
    if (!kvt_protocol_)
        return std::nullopt;
    return kvt_protocol_->get_sn_data();
}

// is_updating gates KVTProtocol::process_traffic; while it is false, no traffic lines reach the
// output callback.
void PDVarkel::kvt_set_updating(bool state)
{
    if (kvt_protocol_)
        kvt_protocol_->is_updating = state;
}

} // namespace kvt
