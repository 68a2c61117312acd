/*
 * Finds tester ports by matching USB vendor and product ids against a fresh listing from
 * port_enumerator, and polls for a bootloader-mode port until a time-out. The overloads of the
 * wait chain down to one loop that takes a sleep function and a port filter. The defaults are the
 * discovery clock's sleep and every bootloader port. The clock is a mutex-guarded override
 * installed by tests, or else a steady clock. Several matches go to a chooser callback, while
 * _find_port_name instead throws with a numbered list of them.
 */
#include "device_discovery.h"

#include "kvt_log.h"
#include "kvt_loggers.h"
#include "kvt_protocol_clock.h"
#include "kvt_protocol_numbers.h"

#include <QLocale>

#include <chrono>
#include <mutex>
#include <thread>

namespace kvt {

namespace {

    class SteadyDiscoveryClock : public DiscoveryClock
    {
    public:
        double now_s() override { return monotonic_seconds(); }

        void sleep_s(double seconds) override
        {
            // A zero or negative duration returns at once, without a call into the thread library.
            if (seconds > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        }
    };

    std::mutex clock_mutex; // guards clock_override
    std::shared_ptr<DiscoveryClock> clock_override;

    // Returns the override when set; otherwise it builds a new steady clock on each call.
    std::shared_ptr<DiscoveryClock> discovery_clock()
    {
        std::lock_guard<std::mutex> g(clock_mutex);
        if (clock_override)
            return clock_override;
        return std::make_shared<SteadyDiscoveryClock>();
    }

    // A port with no vendor or product id never matches, because an empty optional compares
    // unequal to any value.
    std::vector<DevicePair> by_identity(
        const std::vector<PortInfo>& listing, quint16 vid, quint16 pid)
    {
        std::vector<DevicePair> out;
        for (const PortInfo& p : listing) {
            if (p.vid == vid && p.pid == pid)
                out.emplace_back(p.port, p.description);
        }
        return out;
    }

    std::vector<DevicePair> find_by_identity(quint16 vid, quint16 pid)
    {
        return by_identity(port_enumerator()->ports(), vid, pid);
    }

    QString id_text(const std::optional<quint16>& id)
    {
        // A missing id and an id of 0 both show as "N/A". Other ids are padded to four upper-case
        // hex digits, so 0x7E7 gives "07E7".
        if (!id || *id == 0)
            return QStringLiteral("N/A");
        return QStringLiteral("%1").arg(*id, 4, 16, QLatin1Char('0')).toUpper();
    }

} // namespace

std::vector<DevicePair> find_all_devices()
{
    return find_by_identity(kNormalModeVid, kNormalModePid);
}

std::vector<DevicePair> find_bootloader_devices()
{
    return find_by_identity(kBootloaderModeVid, kBootloaderModePid);
}

std::vector<SerialDeviceInfo> get_all_serial_devices_info()
{
    std::vector<SerialDeviceInfo> out;
    for (const PortInfo& p : port_enumerator()->ports())
        out.emplace_back(p.port, p.description, id_text(p.vid), id_text(p.pid));
    return out;
}

std::optional<QString> wait_for_bootloader_device_with_callback(
    double timeout, double check_interval, const DeviceChoiceCallback& multi_device_callback)
{
    const std::shared_ptr<DiscoveryClock> clock = discovery_clock();
    // This sleep never asks to give up, so only a found port, a choice or the time-out ends this
    // wait.
    return wait_for_bootloader_device_with_callback(
        timeout, check_interval, multi_device_callback, [clock](double seconds) {
            clock->sleep_s(seconds);
            return true;
        });
}

std::vector<DevicePair> bootloader_ports_of(const std::vector<PortInfo>& listing)
{
    return by_identity(listing, kBootloaderModeVid, kBootloaderModePid);
}

std::optional<QString> wait_for_bootloader_device_with_callback(double timeout,
    double check_interval, const DeviceChoiceCallback& multi_device_callback,
    const InterruptibleSleep& sleep)
{
    return wait_for_bootloader_device_with_callback(
        timeout, check_interval, multi_device_callback, sleep, bootloader_ports_of);
}

std::optional<QString> wait_for_bootloader_device_with_callback(double timeout,
    double check_interval, const DeviceChoiceCallback& multi_device_callback,
    const InterruptibleSleep& sleep, const BootloaderFilter& filter)
{
    const std::shared_ptr<DiscoveryClock> clock = discovery_clock();
    const double start = clock->now_s();
    // The time-out is checked before each look. A timeout of 0 or less makes no look at all and
    // returns nullopt. With the defaults (10 s, 0.5 s) there are about 20 looks.
    while (clock->now_s() - start < timeout) {
        const std::vector<DevicePair> devices = filter(port_enumerator()->ports());
        // A single match returns at once; the callback is not called.
        if (devices.size() == 1) {
            controller_log().info(
                "Found bootloader device: {} - {}", devices[0].first, devices[0].second);
            return devices[0].first;
        }
        if (devices.size() > 1) {
            controller_log().info("Found {} bootloader devices", devices.size());
            if (multi_device_callback) {
                // The user's time in the chooser does not count against the time-out.
                const std::optional<QString> chosen = multi_device_callback(devices);
                // An empty string counts as a cancel, the same as nullopt.
                if (!chosen || chosen->isEmpty()) {
                    controller_log().info("User cancelled bootloader device selection");
                    return std::nullopt;
                }
                controller_log().info("User selected bootloader device: {}", *chosen);
                return chosen;
            }
            controller_log().info(
                "No callback provided, using first bootloader device: {}", devices[0].first);
            // Without a callback, the first port in listing order is returned.
            return devices[0].first;
        }
        if (!sleep(check_interval)) {
            controller_log().info("Stopped waiting for a bootloader device");
            return std::nullopt;
        }
    }
    // Reached only when the time-out passed with no match on any look.
    controller_log().warning(
        "Timeout waiting for bootloader device after {}s", decimal_qstring(timeout));
    return std::nullopt;
}

QString _find_port_name()
{
    const std::vector<DevicePair> devices = find_all_devices();
    // Exactly one normal-mode port is the only case that returns rather than throws.
    if (devices.size() == 1)
        return devices[0].first;
    if (devices.empty())
        throw DeviceNotFoundError("Cannot find KVT\n请检查连接是否正确");
    QString text = QStringLiteral("发现多台KVT设备，请选择要连接的设备:\n");
    int number = 1;
    // Builds lines such as "1. COM3: description", numbered from 1 in listing order, so the
    // message shows the user every candidate.
    for (const DevicePair& d : devices)
        text += QString::number(number++) + QStringLiteral(". ") + d.first + QStringLiteral(": ")
            + d.second + QStringLiteral("\n");
    // toStdString gives UTF-8, so what() carries the Chinese text intact.
    throw DeviceNotFoundError(text.toStdString());
}

void set_discovery_clock_for_test(std::shared_ptr<DiscoveryClock> clock)
{
    std::lock_guard<std::mutex> g(clock_mutex);
    // Null makes later waits use a new steady clock again.
    clock_override = std::move(clock);
}

} // namespace kvt
