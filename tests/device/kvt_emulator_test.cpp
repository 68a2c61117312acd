// The emulated tester's own checks: what it flags in the host's bytes must be real faults, or
// "no violation" in the other tests would prove nothing.
#include "kvt_emulator_frames.h"
#include "link_fixture.h"
#include "serial_port.h"

#include <QFileInfo>
#include <QLockFile>

using namespace kvt;
using kvt::testing_support::LinkFixture;

namespace {

struct HostFault
{
    const char* name;
    int baud;
    QByteArray bytes;
    const char* expect; // part of the one violation expected; nullptr: none
};

class KvtEmulatorChecks : public LinkFixture, public ::testing::WithParamInterface<HostFault>
{
};

TEST_P(KvtEmulatorChecks, FlagsWhatTheHostDidWrong)
{
    const HostFault& c = GetParam();
    SerialPortPtr port = make_serial_port();
    port->open(emu->port(), c.baud);
    port->write(c.bytes);
    const auto frames_and_texts = [&] {
        return emu->host_frames().size() + emu->text_commands().size();
    };
    ASSERT_TRUE(wait_for([&] {
        return frames_and_texts() > 0 && !emu->violations().isEmpty() == (c.expect != nullptr);
    }));
    const QStringList v = emu->violations();
    if (c.expect) {
        ASSERT_EQ(v.size(), 1) << v.join("\n").toStdString();
        EXPECT_TRUE(v[0].contains(QString::fromUtf8(c.expect))) << v[0].toStdString();
        emu->clear_records(); // the fixture checks for violations left over
    }
}

INSTANTIATE_TEST_SUITE_P(KvtEmulator, KvtEmulatorChecks,
    ::testing::Values(HostFault { "GoodFramesAndText", 921600,
                          QByteArray::fromHex("ee0100010a050000000"
                                              "0ee0100020a0600000000")
                              + "OUTP ON\r\n",
                          nullptr },
        HostFault { "CheckByte", 921600,
            QByteArray::fromHex("ee0100010a0700000000").replace(4, 1, "\x0b"), "check byte" },
        HostFault { "Trailer", 921600, QByteArray::fromHex("ee0100010a0700000001"), "trailer" },
        HostFault { "SequenceGap", 921600,
            QByteArray::fromHex("ee0100010a0700000000ee0100030a0700000000"),
            "expected sequence 2" },
        HostFault {
            "DeviceOnlyId", 921600, QByteArray::fromHex("ee0100010a0100000000"), "report id" },
        HostFault {
            "UnknownId", 921600, QByteArray::fromHex("ee0100010a2100000000"), "unknown command" },
        HostFault { "UnknownText", 921600, QByteArray("HELLO\r\n"), "unknown text" },
        HostFault { "BareLineFeed", 921600, QByteArray("OUTP ON\n"), "unknown text" },
        HostFault { "WrongBaud", 115200, QByteArray("OUTP ON\r\n"), "line settings" }),
    [](const auto& info) { return std::string(info.param.name); });

// QSerialPort names its machine-wide lock file after the port path ("/dev/" dropped, '/' as
// '_') in the first lock folder it may write; pty numbers are reused as soon as they are free.
QString lock_file_for(const QString& device)
{
    QString name = device.startsWith(QStringLiteral("/dev/")) ? device.mid(5) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char* folder : { "/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
             "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock" }) {
        const QFileInfo info(QString::fromLatin1(folder));
        if (info.isReadable() && info.isWritable())
            return info.filePath() + QStringLiteral("/LCK..") + name;
    }
    return {};
}

using KvtEmulatorPorts = LinkFixture;

TEST_F(KvtEmulatorPorts, ALockHeldUnderThePtysOwnNameDoesNotBlockThePort)
{
    // As when another process still holds the lock of an earlier pty with this number.
    const QFileInfo port_info(emu->port());
    const QString slave = port_info.isSymLink() ? port_info.symLinkTarget() : emu->port();
    ASSERT_TRUE(slave.startsWith(QStringLiteral("/dev/pts/"))) << slave.toStdString();
    QLockFile other(lock_file_for(slave));
    ASSERT_TRUE(other.tryLock(0));
    SerialPortPtr port = make_serial_port();
    EXPECT_NO_THROW(port->open(emu->port(), 921600));
    EXPECT_TRUE(port->is_open());
}

TEST_F(KvtEmulatorPorts, EachPlugInHasAPortOfItsOwnThatGoesWithIt)
{
    second = make_emulator();
    const QString first = emu->port();
    const QString other = second->port();
    EXPECT_NE(first, other);
    emu->set_reenumerate_delay(0.05);
    emu->reenumerate(emulator::Mode::bootloader);
    EXPECT_FALSE(QFileInfo(first).isSymLink());
    ASSERT_TRUE(wait_for([&] { return !emu->port().isEmpty(); }));
    const QString again = emu->port();
    EXPECT_NE(again, first);
    EXPECT_NE(again, other);
    EXPECT_TRUE(QFileInfo(again).symLinkTarget().startsWith(QStringLiteral("/dev/pts/")));
    const std::vector<PortInfo> listed = enumerator->ports();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].port, other);
    EXPECT_EQ(listed[1].port, again);
    second.reset();
    EXPECT_FALSE(QFileInfo(other).isSymLink());
}

} // namespace

// The bench's tester stream relies on it: a line that changes on every frame, on every field the
// chart and the strip can show.
TEST(KvtEmulatorSignal, ChangingValuesRepeatNoFieldFromOneFrameToTheNext)
{
    using kvt::emulator::changing_live_values;
    for (std::uint32_t k = 1; k < 5000; ++k) {
        const auto a = changing_live_values(k - 1);
        const auto b = changing_live_values(k);
        ASSERT_NE(a.vout_mv, b.vout_mv) << k;
        ASSERT_NE(a.isence_ma, b.isence_ma) << k;
        for (size_t t = 0; t < a.temps.size(); ++t)
            ASSERT_NE(a.temps[t], b.temps[t]) << k << " temperature " << t;
        ASSERT_GE(b.vout_mv, 4998) << k;
        ASSERT_LE(b.vout_mv, 5997) << k;
    }
}
