/*
 * Lists the serial ports the controller can see: the platform's ports from QSerialPortInfo,
 * followed by emulated ports named in the KVT_EMULATED_PORTS environment variable, whose paths
 * must exist at the time of each listing. Emulated entries are comma-separated items of the form
 * path=VVVV:PPPP; malformed ones are logged and skipped. A process-wide override, guarded by a
 * mutex, lets tests replace the enumerator that port_enumerator hands out.
 */
#include "port_enumerator.h"

#include "kvt_log.h"
#include "kvt_loggers.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>

#include <mutex>

namespace kvt {

namespace {

    const char kEmulatedPortsVariable[] = "KVT_EMULATED_PORTS";

    // Accepts one to four hex digits, so the value always fits 16 bits: "5A3E" gives 0x5A3E, while
    // "" or "12345" gives nullopt.
    std::optional<quint16> parse_id(const QString& text)
    {
        if (text.isEmpty() || text.size() > 4)
            return std::nullopt;
        bool ok = false;
        const uint value = text.toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        return static_cast<quint16>(value);
    }

    std::mutex enumerator_mutex; // guards enumerator_override
    std::shared_ptr<PortEnumerator> enumerator_override;

} // namespace

std::vector<PortInfo> QtPortEnumerator::ports() const
{
    std::vector<PortInfo> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortInfo p;
        p.port = info.portName();
        p.description = info.description();
        if (info.hasVendorIdentifier())
            p.vid = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            p.pid = info.productIdentifier();
        out.push_back(std::move(p));
    }
    for (PortInfo& p : emulated_ports_from_environment())
        out.push_back(std::move(p));
    return out;
}

std::vector<PortInfo> parse_emulated_ports(const QString& value)
{
    const log::Logger& log = controller_log();
    std::vector<PortInfo> out;
    // Empty items between commas are dropped before parsing, so "a=1:2,,b=3:4" yields two items.
    const QStringList items = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& raw : items) {
        const QString item = raw.trimmed();
        // Splitting at the last '=' keeps any '=' inside the path. The check eq > 0 rejects an
        // item that starts with '='.
        const int eq = item.lastIndexOf(QLatin1Char('='));
        const QString path = eq > 0 ? item.left(eq) : QString();
        const QStringList ids = eq > 0 ? item.mid(eq + 1).split(QLatin1Char(':')) : QStringList();
        std::optional<quint16> vid, pid;
        // Exactly two colon-separated ids are required; with any other count vid and pid stay
        // empty and the item is rejected below.
        if (ids.size() == 2) {
            vid = parse_id(ids[0]);
            pid = parse_id(ids[1]);
        }
        if (path.isEmpty() || !vid || !pid) {
            log.warning("Ignoring malformed {} item '{}' (expected path=VVVV:PPPP)",
                kEmulatedPortsVariable, item);
            continue;
        }
        out.push_back(PortInfo { path, QStringLiteral("KVT-01 emulated tester"), vid, pid });
    }
    return out;
}

std::vector<PortInfo> emulated_ports_from_environment()
{
    const QString value = qEnvironmentVariable(kEmulatedPortsVariable);
    if (value.isEmpty())
        return {};
    std::vector<PortInfo> out;
    for (PortInfo& p : parse_emulated_ports(value)) {
        // Entries whose path does not exist are left out of this listing only; they appear again
        // once the path exists.
        if (QFileInfo::exists(p.port))
            out.push_back(std::move(p));
    }
    return out;
}

std::shared_ptr<PortEnumerator> port_enumerator()
{
    std::lock_guard<std::mutex> g(enumerator_mutex);
    // Hands every caller the same override object; without one, each call gets a new Qt
    // enumerator.
    if (enumerator_override)
        return enumerator_override;
    return std::make_shared<QtPortEnumerator>();
}

void set_port_enumerator_for_test(std::shared_ptr<PortEnumerator> enumerator)
{
    std::lock_guard<std::mutex> g(enumerator_mutex);
    // Passing null clears the override, and later calls get the Qt enumerator again.
    enumerator_override = std::move(enumerator);
}

} // namespace kvt
