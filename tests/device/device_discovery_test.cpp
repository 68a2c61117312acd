// Discovery against a fake enumerator and a fake clock: the listings, the single-port lookup
// and the wait for a bootloader port, with no real time passing.
#include "device_discovery.h"
#include "fake_clock.h"
#include "fake_port_enumerator.h"
#include "kvt_log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

using namespace kvt;
using kvt::emulator::FakeClock;
using kvt::emulator::ScopedFakeEnumerator;

namespace {

// A normal-mode port with the normal vid and pid; the USB path and serial number stay empty.
PortInfo normal(const QString& port, const QString& description = QStringLiteral("KVT"))
{
    return { port, description, kNormalModeVid, kNormalModePid };
}

// A bootloader-mode port with the bootloader vid and pid.
PortInfo bootloader(const QString& port, const QString& description = QStringLiteral("Boot"))
{
    return { port, description, kBootloaderModeVid, kBootloaderModePid };
}

// One listing row: the ports the fake enumerator reports, and the expected results of the three
// listing functions and of _find_port_name.
struct ListingCase
{
    const char* name;
    std::vector<PortInfo> ports;
    std::vector<DevicePair> normal;
    std::vector<DevicePair> boot;
    std::vector<SerialDeviceInfo> info;
    const char* find_error; // nullptr: _find_port_name gives find_port
    // The port name _find_port_name must return when find_error is null.
    const char* find_port;
};

class DeviceDiscoveryListing : public ::testing::TestWithParam<ListingCase>
{
protected:
    // Holds the fake enumerator the discovery functions read in this test; set_ports decides what
    // they list.
    ScopedFakeEnumerator fake;
};

// Runs every listing function against the same set of ports, so their results are compared on
// equal input.
TEST_P(DeviceDiscoveryListing, ListsByIdentityInEnumerationOrder)
{
    const ListingCase& c = GetParam();
    fake->set_ports(c.ports);
    EXPECT_EQ(find_all_devices(), c.normal);
    EXPECT_EQ(find_bootloader_devices(), c.boot);
    EXPECT_EQ(get_all_serial_devices_info(), c.info);
    if (c.find_error) {
        // The whole error text is compared with e.what(), line breaks included.
        try {
            _find_port_name();
            ADD_FAILURE() << "no error";
        } catch (const DeviceNotFoundError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(c.find_error));
        }
    } else {
        EXPECT_EQ(_find_port_name(), QString::fromUtf8(c.find_port));
    }
}

// Text the info listing shows for an id that is missing or zero.
const QString kNA = QStringLiteral("N/A");

// A port with the normal vid but the bootloader pid lands in neither list yet still appears in the
// info. A zero vid with a real pid shows N/A for the vid only. Ids appear as four upper-case hex
// digits. Two normal ports make _find_port_name throw with a numbered list of both.
INSTANTIATE_TEST_SUITE_P(DeviceDiscovery, DeviceDiscoveryListing,
    ::testing::Values(
        ListingCase { "NoPorts", {}, {}, {}, {}, "Cannot find KVT\n请检查连接是否正确", nullptr },
        ListingCase { "OneNormal", { normal("ttyACM0", "KVT-01") }, { { "ttyACM0", "KVT-01" } }, {},
            { { "ttyACM0", "KVT-01", "0906", "5A3E" } }, nullptr, "ttyACM0" },
        ListingCase { "MixedIdentityMatchesNeither",
            { { "ttyACM1", "odd", kNormalModeVid, kBootloaderModePid } }, {}, {},
            { { "ttyACM1", "odd", "0906", "5A42" } }, "Cannot find KVT\n请检查连接是否正确",
            nullptr },
        ListingCase { "NoOrZeroIdsShowNA",
            { { "ttyS0", "serial", std::nullopt, std::nullopt },
                { "ttyS1", "zero", quint16(0), quint16(0x5A3E) } },
            {}, {}, { { "ttyS0", "serial", kNA, kNA }, { "ttyS1", "zero", kNA, "5A3E" } },
            "Cannot find KVT\n请检查连接是否正确", nullptr },
        ListingCase { "TwoNormalPortsAreListedForChoice",
            { normal("COM3", "A"), bootloader("COM5"), normal("COM7", "B") },
            { { "COM3", "A" }, { "COM7", "B" } }, { { "COM5", "Boot" } },
            { { "COM3", "A", "0906", "5A3E" }, { "COM5", "Boot", "07E7", "5A42" },
                { "COM7", "B", "0906", "5A3E" } },
            "发现多台KVT设备，请选择要连接的设备:\n1. COM3: A\n2. COM7: B\n", nullptr }),
    [](const auto& info) { return std::string(info.param.name); });

// Gives discovery the fake clock for each test; TearDown passes nullptr so later tests do not keep
// this clock.
class DeviceDiscoveryWait : public ::testing::Test
{
protected:
    void SetUp() override { set_discovery_clock_for_test(clock); }

    void TearDown() override { set_discovery_clock_for_test(nullptr); }

    ScopedFakeEnumerator fake;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

TEST_F(DeviceDiscoveryWait, ChoosesAmongSeveralPorts)
{
    struct Case
    {
        const char* name;
        bool with_callback;
        std::optional<QString> answer;
        std::optional<QString> expect;
    };

    // Without a callback the first bootloader port in listing order is taken. With one, its answer
    // is used, and both nullopt and an empty name cancel the wait, giving nullopt.
    const std::vector<Case> cases = {
        { "no callback takes the first", false, std::nullopt, QStringLiteral("ttyB1") },
        { "callback's choice", true, QStringLiteral("ttyB2"), QStringLiteral("ttyB2") },
        { "cancel with none", true, std::nullopt, std::nullopt },
        { "cancel with empty name", true, QString(), std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case. The normal port is never offered, so the callback sees only the two
        // bootloader ports.
        fake->set_ports({ normal("ttyN"), bootloader("ttyB1"), bootloader("ttyB2") });
        const int lists_before = fake->list_count();
        int calls = 0;
        DeviceChoiceCallback callback;
        if (c.with_callback) {
            callback = [&](const std::vector<DevicePair>& devices) {
                ++calls;
                EXPECT_EQ(devices.size(), 2u);
                return c.answer;
            };
        }
        // 8.0 s is the timeout and 0.3 s the pause between looks, as the timing tests below bear
        // out.
        EXPECT_EQ(wait_for_bootloader_device_with_callback(8.0, 0.3, callback), c.expect);
        EXPECT_EQ(calls, c.with_callback ? 1 : 0);
        EXPECT_EQ(fake->list_count() - lists_before, 1) << "a choice or a cancel ends the wait";
        // No sleep at all: several ports at the first look are settled by that look alone.
        EXPECT_EQ(clock->sleeps(), 0);
    }
}

TEST_F(DeviceDiscoveryWait, FindsAPortThatAppearsAtTheNextLook)
{
    const double start = clock->now_s();
    // Runs before each listing, so the port appears at the first look at or after 2 s of fake
    // time.
    fake->set_before_list([&] {
        if (clock->now_s() - start >= 2.0)
            fake->set_ports({ bootloader("ttyBOOT") });
    });
    EXPECT_EQ(wait_for_bootloader_device_with_callback(8.0, 0.3), QStringLiteral("ttyBOOT"));
    const double found_after = clock->now_s() - start;
    EXPECT_GE(found_after, 2.0);
    // Looks fall every 0.3 s, so the port is found at most one pause after it appears. For
    // example, a look near 2.1 s falls within 2.3 s. The 1e-9 absorbs rounding in the summed
    // pauses.
    EXPECT_LE(found_after, 2.0 + 0.3 + 1e-9);
}

TEST_F(DeviceDiscoveryWait, GivesNoneAfterTheTimeout)
{
    // The log is captured to check for the timeout warning.
    log::capture_start();
    const double start = clock->now_s();
    EXPECT_EQ(wait_for_bootloader_device_with_callback(8.0, 0.3), std::nullopt);
    const std::vector<std::string> lines = log::capture_stop();
    const double waited = clock->now_s() - start;
    EXPECT_GE(waited, 8.0);
    // The last pause may go past 8.0 s, but by less than one pause.
    EXPECT_LT(waited, 8.3 + 1e-9);
    // Equal counts mean the wait ends on the clock check after a pause, never right after a look.
    EXPECT_EQ(fake->list_count(), clock->sleeps()) << "one look before each sleep";
    // The captured line has the form level|category|message, and the seconds are shown with one
    // decimal.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                  "warning|kvt.controller|Timeout waiting for bootloader device after 8.0s"),
        lines.end());
}

// The flashers' wait: only the ports the filter picks count, one listing per look, and the
// choice offers those alone.
TEST_F(DeviceDiscoveryWait, AFilterPicksThePortsTheWaitMayGive)
{
    const double start = clock->now_s();
    fake->set_ports({ bootloader("ttyOTHER") });
    fake->set_before_list([&] {
        if (clock->now_s() - start >= 1.0)
            fake->set_ports({ bootloader("ttyOTHER"), bootloader("ttyOWN") });
    });
    int looks = 0;
    // Counts its calls and keeps only bootloader ports other than ttyOTHER, so ttyOTHER, listed
    // from the start, is never given.
    const BootloaderFilter filter = [&](const std::vector<PortInfo>& listing) {
        ++looks;
        std::vector<DevicePair> own;
        for (const DevicePair& d : bootloader_ports_of(listing))
            if (d.first != QStringLiteral("ttyOTHER"))
                own.push_back(d);
        return own;
    };
    int asked = 0;
    const DeviceChoiceCallback choose = [&](const std::vector<DevicePair>&) {
        ++asked;
        return std::optional<QString>();
    };
    // The sleep function given here advances the fake clock by each requested pause and returns
    // true.
    EXPECT_EQ(wait_for_bootloader_device_with_callback(
                  8.0, 0.3, choose,
                  [&](double s) {
                      clock->sleep_s(s);
                      return true;
                  },
                  filter),
        QStringLiteral("ttyOWN"));
    EXPECT_GE(clock->now_s() - start, 1.0);
    EXPECT_EQ(asked, 0) << "one port picked: nothing to choose";
    // The filter runs exactly once per listing, with no extra looks of its own.
    EXPECT_EQ(looks, fake->list_count());
}

TEST_F(DeviceDiscoveryWait, AFailingCallbackEndsTheWait)
{
    fake->set_ports({ bootloader("ttyB1"), bootloader("ttyB2") });
    // An exception from the chooser passes straight out of the wait instead of being treated as a
    // cancel.
    EXPECT_THROW(wait_for_bootloader_device_with_callback(8.0, 0.3,
                     [](const std::vector<DevicePair>&) -> std::optional<QString> {
                         throw std::runtime_error("chooser failed");
                     }),
        std::runtime_error);
}

TEST(PortEnumerator, ParsesEmulatedPortsAndSkipsMalformedItems)
{
    // Items are comma-separated, and spaces around them are allowed. Hex ids ignore case. Items
    // are dropped when they have no '=', non-hex ids, an empty name, or an id too wide for 16
    // bits, as 12345 is.
    const std::vector<PortInfo> ports = parse_emulated_ports(QStringLiteral(
        "/tmp/a=0906:5A3E, /tmp/b=07e7:5a42,bad,/tmp/c=zz:11,=0906:5A3E,/tmp/d=12345:1"));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].port, QStringLiteral("/tmp/a"));
    EXPECT_EQ(ports[0].vid, kNormalModeVid);
    EXPECT_EQ(ports[0].pid, kNormalModePid);
    EXPECT_EQ(ports[1].port, QStringLiteral("/tmp/b"));
    EXPECT_EQ(ports[1].vid, kBootloaderModeVid);
    EXPECT_EQ(ports[1].pid, kBootloaderModePid);
    EXPECT_TRUE(ports[1].usb_path.isEmpty());
    EXPECT_TRUE(ports[1].serial_number.isEmpty());
}

TEST(PortEnumerator, ParsesTheOptionalUsbPathAndSerialNumber)
{
    // Options follow the ids as ;key=value in any order. An empty usb= drops its item (c), an
    // unknown key drops its item (d), and e keeps its USB path with an empty serial number.
    const std::vector<PortInfo> ports = parse_emulated_ports(QStringLiteral(
        "/tmp/a=0906:5A3E;usb=1-2.1;serial=SN1,/tmp/b=07E7:5A42;serial=SN2;usb=1-2.1,"
        "/tmp/c=0906:5A3E;usb=,/tmp/d=0906:5A3E;colour=red,/tmp/e=07E7:5A42;usb=3-1"));
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].port, QStringLiteral("/tmp/a"));
    EXPECT_EQ(ports[0].usb_path, QStringLiteral("1-2.1"));
    EXPECT_EQ(ports[0].serial_number, QStringLiteral("SN1"));
    EXPECT_EQ(ports[1].port, QStringLiteral("/tmp/b"));
    EXPECT_EQ(ports[1].vid, kBootloaderModeVid);
    EXPECT_EQ(ports[1].usb_path, QStringLiteral("1-2.1"));
    EXPECT_EQ(ports[1].serial_number, QStringLiteral("SN2"));
    EXPECT_EQ(ports[2].port, QStringLiteral("/tmp/e"));
    EXPECT_EQ(ports[2].usb_path, QStringLiteral("3-1"));
    EXPECT_TRUE(ports[2].serial_number.isEmpty());
}

#if defined(Q_OS_LINUX)
// The USB path of a tty from a small sysfs: a CDC port (the interface is the device), a
// USB-serial adapter (the tty is one below its interface) and a port on no USB.
TEST(PortEnumerator, FindsTheUsbPathOfATtyUnderSysfs)
{
    // Builds a small sysfs under a temporary root: the device trees, plus class/tty entries whose
    // device links point into them.
    QTemporaryDir sys;
    ASSERT_TRUE(sys.isValid());
    const QString root = sys.path();
    const QString usb_dev = root + "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.4";
    QDir().mkpath(usb_dev + "/1-2.4:1.0/tty/ttyACM0");
    QDir().mkpath(usb_dev + "/1-2.4:1.1/ttyUSB0");
    QDir().mkpath(root + "/devices/platform/serial8250/tty/ttyS0");
    QDir().mkpath(root + "/class/tty/ttyACM0");
    QDir().mkpath(root + "/class/tty/ttyUSB0");
    QDir().mkpath(root + "/class/tty/ttyS0");
    // The ACM link points at the USB interface directory. The USB-serial link points at the tty's
    // own directory one level below its interface. The serial8250 link is under no USB device.
    ASSERT_TRUE(QFile::link(usb_dev + "/1-2.4:1.0", root + "/class/tty/ttyACM0/device"));
    ASSERT_TRUE(QFile::link(usb_dev + "/1-2.4:1.1/ttyUSB0", root + "/class/tty/ttyUSB0/device"));
    ASSERT_TRUE(
        QFile::link(root + "/devices/platform/serial8250", root + "/class/tty/ttyS0/device"));
    // Both ttys resolve to the same USB device, compared in canonical form because the lookup
    // follows the links. A /dev/ prefix on the name is accepted.
    const QString expected = QDir(usb_dev).canonicalPath();
    EXPECT_EQ(usb_path_of_tty(QStringLiteral("/dev/ttyACM0"), root), expected);
    EXPECT_EQ(usb_path_of_tty(QStringLiteral("ttyUSB0"), root), expected);
    EXPECT_TRUE(usb_path_of_tty(QStringLiteral("ttyS0"), root).isEmpty());
    EXPECT_TRUE(usb_path_of_tty(QStringLiteral("ttyNONE"), root).isEmpty());
}
#endif

TEST(PortEnumerator, ListsOnlyEmulatedPortsThatExist)
{
    QTemporaryFile present;
    ASSERT_TRUE(present.open());
    // One port names an existing temporary file and one a path that does not exist; only the first
    // may be listed. The variable is unset right after the call so later tests do not see it.
    qputenv("KVT_EMULATED_PORTS",
        (present.fileName() + QStringLiteral("=0906:5A3E,/nonexistent/kvt=07E7:5A42"))
            .toLocal8Bit());
    const std::vector<PortInfo> ports = emulated_ports_from_environment();
    qunsetenv("KVT_EMULATED_PORTS");
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].port, present.fileName());
}

} // namespace
