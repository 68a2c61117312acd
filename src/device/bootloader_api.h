// The device handle of a tester in bootloader mode: only its port, which its creator opened at
// 115200 baud with a 1 s read time-out; no protocol object. GUI thread or a flasher's thread.
#pragma once

#include "device_handle.h"

#include <QString>

#include <memory>

namespace kvt {

class BootloaderAPI : public DeviceHandle
{
public:
    static constexpr int kBaudrate = 115200;
    static constexpr double kReadTimeoutS = 1.0;

    /// Wraps a port its creator has opened.
    explicit BootloaderAPI(SerialPortPtr serial_port);

    /// Opens `port` at 115200 baud with a 1 s read time-out and wraps it. Throws SerialError.
    static std::shared_ptr<BootloaderAPI> open_port(const QString& port);

    /// Closes the port when it is open.
    void close() override;

    KVTProtocol* kvt_protocol() const override { return nullptr; }

    SerialPortPtr port() const override { return serial_port_; }

    const SerialPortPtr& serial_port() const { return serial_port_; }

    /// True while the port is open.
    bool is_connected() const;

private:
    SerialPortPtr serial_port_;
};

} // namespace kvt
