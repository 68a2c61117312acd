// Where a COM port's USB device sits on Windows, from SetupAPI. Plain C++ without Qt so that it
// builds on its own with a cross compiler; elsewhere it answers empty. Any thread.
#pragma once

#include <string>

namespace kvt {

/// The first location path of the USB device behind the COM port `port_name` ("COM5", or
/// "\\.\COM5"), e.g. "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)". It is the USB device's own
/// path, not its serial interface's, so one tester has the same path in normal and in
/// bootloader mode. Empty when no such port is present, it is no USB port, Windows gives no
/// path, or off Windows.
std::string usb_location_of_com_port(const std::wstring& port_name);

} // namespace kvt
