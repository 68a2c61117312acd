/*
 * Wraps an opened serial port as the device handle of a bootloader-mode tester. open_port sets
 * both time-outs before opening the port, so they apply from the first transfer.
 */
#include "bootloader_api.h"

#include "kvt_log.h"
#include "kvt_loggers.h"

namespace kvt {

BootloaderAPI::BootloaderAPI(SerialPortPtr serial_port) : serial_port_(std::move(serial_port)) { }

std::shared_ptr<BootloaderAPI> BootloaderAPI::open_port(const QString& port)
{
    SerialPortPtr ser = make_serial_port();
    ser->set_timeout(kReadTimeoutS);
    ser->set_write_timeout(kReadTimeoutS);
    ser->open(port, kBaudrate);
    const log::Logger& log = controller_log();
    log.info("Bootloader device opened on {}", port);
    return std::make_shared<BootloaderAPI>(std::move(ser));
}

void BootloaderAPI::close()
{
    // A null or already closed port is left alone, so close may be called more than once.
    if (serial_port_ && serial_port_->is_open())
        serial_port_->close();
}

bool BootloaderAPI::is_connected() const
{
    return serial_port_ && serial_port_->is_open();
}

} // namespace kvt
