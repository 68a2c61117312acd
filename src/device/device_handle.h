// The device handle the main window keeps in `api`: a PDVarkel (normal mode) or a BootloaderAPI
// (bootloader mode). Held by std::shared_ptr; used on the GUI thread, or by a flasher's thread
// after the port hand-over.
#pragma once

#include "serial_port.h"

namespace kvt {

class KVTProtocol;

class DeviceHandle
{
public:
    virtual ~DeviceHandle() = default;
    /// Closes the port; harmless when closed.
    virtual void close() = 0;
    /// The protocol object, or null (always null for a bootloader-mode handle).
    virtual KVTProtocol* kvt_protocol() const = 0;
    /// The port object the handle owns (`_ser` or `serial_port`).
    virtual SerialPortPtr port() const = 0;
};

using DeviceHandlePtr = std::shared_ptr<DeviceHandle>;

} // namespace kvt
