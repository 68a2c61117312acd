// The emulated tester's own checks: what it flags in the host's bytes must be real faults, or
// "no violation" in the other tests would prove nothing.
#include "link_fixture.h"
#include "serial_port.h"

using namespace kvt;
using kvt::testing_support::LinkFixture;

namespace {

// One parameter row: the baud the host port opens at, the raw bytes written, and the text expected
// in the violation.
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

// Opens a real serial port to the emulator at the row's baud, writes the bytes, and checks what
// the emulator recorded.
TEST_P(KvtEmulatorChecks, FlagsWhatTheHostDidWrong)
{
    const HostFault& c = GetParam();
    SerialPortPtr port = make_serial_port();
    port->open(emu->port(), c.baud);
    port->write(c.bytes);
    const auto frames_and_texts = [&] {
        return emu->host_frames().size() + emu->text_commands().size();
    };
    // Waits for both conditions, so a clean row cannot pass before the emulator has parsed
    // anything, and a faulty row waits until its violation appears.
    ASSERT_TRUE(wait_for([&] {
        return frames_and_texts() > 0 && !emu->violations().isEmpty() == (c.expect != nullptr);
    }));
    const QStringList v = emu->violations();
    if (c.expect) {
        // Exactly one violation, so each row proves that a single fault is flagged on its own.
        ASSERT_EQ(v.size(), 1) << v.join("\n").toStdString();
        EXPECT_TRUE(v[0].contains(QString::fromUtf8(c.expect))) << v[0].toStdString();
        emu->clear_records(); // the fixture checks for violations left over
    }
}

// The first row is well-formed traffic that must produce nothing. Each later row breaks one rule:
// an overwritten byte, a bad trailer, a skipped sequence, disallowed or unknown ids, unknown text,
// a line ended by a bare line feed, and a port opened at 115200 instead of 921600.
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

} // namespace
