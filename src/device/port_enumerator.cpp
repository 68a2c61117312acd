/*
 * Builds the list of serial ports that discovery sees. Each port Qt reports is listed with its USB
 * location, taken from sysfs on Linux or from the Windows helper. Emulated testers declared in an
 * environment variable follow, kept only while their paths exist; malformed declarations are
 * logged and dropped. A mutex-guarded override lets tests replace what port_enumerator() hands
 * out; otherwise each call makes a fresh Qt-backed enumerator.
 */
#include "port_enumerator.h"

#include "kvt_log.h"
#include "kvt_loggers.h"
#include "usb_location_win.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QStringList>

#include <mutex>

namespace kvt {

namespace {

    const char kEmulatedPortsVariable[] = "KVT_EMULATED_PORTS";

    // One to four hex digits, so every accepted value fits in 16 bits: "5A3E" gives 0x5A3E, while
    // "" or "12345" give nullopt.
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
    // Null until a test installs one; read and written only under enumerator_mutex.
    std::shared_ptr<PortEnumerator> enumerator_override;

} // namespace

QString usb_path_of_tty(const QString& port_name, const QString& sysfs_root)
{
#if defined(Q_OS_LINUX)
    // Only the file name of port_name is used, so "/dev/ttyACM0" and "ttyACM0" find the same
    // entry; the device link is resolved to its real folder, and an empty result means no such tty
    // or no link.
    const QString device = QFileInfo(
        QStringLiteral("%1/class/tty/%2/device").arg(sysfs_root, QFileInfo(port_name).fileName()))
                               .canonicalFilePath();
    if (device.isEmpty())
        return {};
    // The interface folder ("1-2.4:1.0") is the device itself (ttyACM) or one above (ttyUSB).
    static const QRegularExpression interface_dir(QStringLiteral("^\\d+-[\\d.]+:\\d+\\.\\d+$"));
    QDir dir(device);
    // Climbs at most three levels. Example: for a ttyUSB the device is …/1-2.4/1-2.4:1.0/ttyUSB0,
    // which does not match; one level up "1-2.4:1.0" matches, and its parent …/1-2.4 is returned.
    // A tty that is not on USB never matches and gives empty.
    for (int up = 0; up < 3; ++up) {
        if (interface_dir.match(dir.dirName()).hasMatch()) {
            dir.cdUp();
            return dir.absolutePath();
        }
        if (!dir.cdUp())
            break;
    }
    return {};
#else
    // Windows: usb_location_of_com_port, by the port's COM name.
    (void)port_name;
    (void)sysfs_root;
    return {};
#endif
}

// vid and pid stay unset when Qt reports no identifier, which is how a port without USB identity
// shows.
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
        p.serial_number = info.serialNumber();
#ifdef Q_OS_WIN
        p.usb_path =
            QString::fromStdString(usb_location_of_com_port(info.portName().toStdWString()));
#else
        // systemLocation is the full node path; only its file name is looked up under sysfs.
        p.usb_path = usb_path_of_tty(info.systemLocation());
#endif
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
    const QStringList items = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& raw : items) {
        const QString item = raw.trimmed();
        const QStringList fields = item.split(QLatin1Char(';'));
        const QString head = fields.front().trimmed();
        // The last '=' splits path from ids, so a path may itself hold '='; eq > 0 also rejects a
        // head with no path before '='. Example: "/tmp/kvt/normal=0906:5A3E" gives path
        // "/tmp/kvt/normal", vid 0x0906, pid 0x5A3E.
        const int eq = head.lastIndexOf(QLatin1Char('='));
        const QString path = eq > 0 ? head.left(eq) : QString();
        const QStringList ids = eq > 0 ? head.mid(eq + 1).split(QLatin1Char(':')) : QStringList();
        std::optional<quint16> vid, pid;
        if (ids.size() == 2) {
            vid = parse_id(ids[0]);
            pid = parse_id(ids[1]);
        }
        // The same description is given to every emulated entry.
        PortInfo info { path, QStringLiteral("KVT-01 emulated tester"), vid, pid };
        bool fields_ok = true;
        // Anything but a non-empty usb= or serial= field spoils the item, including an empty field
        // from a trailing ';'; a repeated field keeps its last value.
        for (int i = 1; i < fields.size(); ++i) {
            const QString field = fields[i].trimmed();
            if (field.startsWith(QLatin1String("usb=")) && field.size() > 4)
                info.usb_path = field.mid(4);
            else if (field.startsWith(QLatin1String("serial=")) && field.size() > 7)
                info.serial_number = field.mid(7);
            else
                fields_ok = false;
        }
        // Only this item is dropped; the rest of the list is still parsed.
        if (path.isEmpty() || !vid || !pid || !fields_ok) {
            log.warning("Ignoring malformed {} item '{}' (expected "
                        "path=VVVV:PPPP[;usb=PATH][;serial=SN])",
                kEmulatedPortsVariable, item);
            continue;
        }
        out.push_back(std::move(info));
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
        // Checked on every call; a relative path is resolved against the current working
        // directory.
        if (QFileInfo::exists(p.port))
            out.push_back(std::move(p));
    }
    return out;
}

// Callers holding a previously installed override keep it alive after a test removes it.
std::shared_ptr<PortEnumerator> port_enumerator()
{
    std::lock_guard<std::mutex> g(enumerator_mutex);
    if (enumerator_override)
        return enumerator_override;
    return std::make_shared<QtPortEnumerator>();
}

void set_port_enumerator_for_test(std::shared_ptr<PortEnumerator> enumerator)
{
    std::lock_guard<std::mutex> g(enumerator_mutex);
    // Enumerators already handed out are unaffected; only later port_enumerator() calls see the
    // change.
    enumerator_override = std::move(enumerator);
}

} // namespace kvt
