// Finds the tester among the serial ports by its USB identity, which differs between normal and
// bootloader mode. Stateless: every call asks the port enumerator afresh. Any thread; the wait
// for a bootloader port blocks its caller (a flasher's detection thread).
#pragma once

#include "port_enumerator.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace kvt {

constexpr quint16 kNormalModeVid = 0x0906;
constexpr quint16 kNormalModePid = 0x5A3E;
constexpr quint16 kBootloaderModeVid = 0x07E7;
constexpr quint16 kBootloaderModePid = 0x5A42;

/// (port name, description)
using DevicePair = std::pair<QString, QString>;
/// (port name, description, vendor id, product id); ids as four upper-case hex digits or "N/A".
using SerialDeviceInfo = std::tuple<QString, QString, QString, QString>;
/// Chooses one of several ports: the port name, or nullopt / empty to cancel.
using DeviceChoiceCallback = std::function<std::optional<QString>(const std::vector<DevicePair>&)>;

/// No single normal-mode tester; what() says why (shown to the user).
class DeviceNotFoundError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Normal-mode ports, in enumeration order.
std::vector<DevicePair> find_all_devices();
/// Bootloader-mode (and fastboot-mode) ports, in enumeration order.
std::vector<DevicePair> find_bootloader_devices();
/// Every serial port with its ids.
std::vector<SerialDeviceInfo> get_all_serial_devices_info();

/// Polls every check_interval seconds until a bootloader-mode port shows up, for at most about
/// timeout seconds (steady clock). Several ports go to the callback (none: the first one).
/// nullopt after the time-out or a cancelled choice. A failing callback's exception propagates.
std::optional<QString> wait_for_bootloader_device_with_callback(double timeout = 10.0,
    double check_interval = 0.5, const DeviceChoiceCallback& multi_device_callback = {});

/// Sleeps `seconds` unless told to give up; false gives up at once.
using InterruptibleSleep = std::function<bool(double seconds)>;

/// As above, but sleeps between looks through `sleep`, so that a flasher that stops (or goes
/// away) ends the wait at once: a false from `sleep` gives nullopt without another look.
std::optional<QString> wait_for_bootloader_device_with_callback(double timeout,
    double check_interval, const DeviceChoiceCallback& multi_device_callback,
    const InterruptibleSleep& sleep);

/// Picks, from one listing of every port, the bootloader-mode ports the wait may give (in the
/// listing's order); it may note what it saw. Called on the waiting thread, once per look.
using BootloaderFilter = std::function<std::vector<DevicePair>(const std::vector<PortInfo>&)>;

/// As above, over the ports `filter` picks from each look instead of every bootloader-mode port.
std::optional<QString> wait_for_bootloader_device_with_callback(double timeout,
    double check_interval, const DeviceChoiceCallback& multi_device_callback,
    const InterruptibleSleep& sleep, const BootloaderFilter& filter);

/// The bootloader-mode ports of a listing.
std::vector<DevicePair> bootloader_ports_of(const std::vector<PortInfo>& listing);

/// The single normal-mode port; throws DeviceNotFoundError when there is none or several.
QString _find_port_name();

/// The clock of the wait; tests replace it so that waits take no time.
class DiscoveryClock
{
public:
    virtual ~DiscoveryClock() = default;
    /// Seconds on a steady clock.
    virtual double now_s() = 0;
    virtual void sleep_s(double seconds) = 0;
};

/// Installs a clock for tests; null restores the steady clock.
void set_discovery_clock_for_test(std::shared_ptr<DiscoveryClock> clock);

} // namespace kvt
