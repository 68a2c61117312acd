// Lists the machine's serial ports with their USB identity. The platform enumerator asks Qt and
// appends the emulated testers named in KVT_EMULATED_PORTS; tests install a fake. Any thread.
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace kvt {

/// One serial port; a port without a USB identity has no ids.
struct PortInfo
{
    QString port; // name to open: "ttyACM0", or a path
    QString description;
    std::optional<quint16> vid;
    std::optional<quint16> pid;
    /// Where the device sits on the USB tree, the same in every mode of one tester; empty where
    /// the platform does not say (Linux: the USB device's folder under /sys/devices; Windows:
    /// the USB device's first location path).
    QString usb_path = {};
    /// The USB serial number; empty when the device gives none.
    QString serial_number = {};
};

class PortEnumerator
{
public:
    virtual ~PortEnumerator() = default;
    /// Every port, in the platform's order.
    virtual std::vector<PortInfo> ports() const = 0;
};

/// QSerialPortInfo's ports, then the present entries of KVT_EMULATED_PORTS.
class QtPortEnumerator : public PortEnumerator
{
public:
    std::vector<PortInfo> ports() const override;
};

/// Where the tty `port_name` ("ttyACM0" or "/dev/ttyACM0") sits on the USB tree: the USB
/// device's folder under `sysfs_root`/devices, found from `sysfs_root`/class/tty/<name>/device;
/// empty when it is no USB port, or on platforms other than Linux (Windows:
/// usb_location_of_com_port).
QString usb_path_of_tty(
    const QString& port_name, const QString& sysfs_root = QStringLiteral("/sys"));

/// Parses a KVT_EMULATED_PORTS value: comma-separated `path=VVVV:PPPP` items, ids in
/// hexadecimal, each optionally followed by `;usb=<USB path>` and `;serial=<USB serial number>`
/// (in either order), e.g. `/tmp/kvt/normal=0906:5A3E;usb=1-2;serial=A1`. Malformed items are
/// skipped with a warning.
std::vector<PortInfo> parse_emulated_ports(const QString& value);

/// The entries of KVT_EMULATED_PORTS whose path exists now; an emulator that went away (or
/// re-enumerated under another identity) is no longer listed.
std::vector<PortInfo> emulated_ports_from_environment();

/// The enumerator that discovery asks: the platform one unless a test installed another.
std::shared_ptr<PortEnumerator> port_enumerator();
/// Installs an enumerator for tests; null restores the platform one.
void set_port_enumerator_for_test(std::shared_ptr<PortEnumerator> enumerator);

} // namespace kvt
