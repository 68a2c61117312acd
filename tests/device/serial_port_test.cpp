// The port object over a real pseudo-terminal (the emulated tester), called from several
// threads: reads, writes, close waking a blocked reader, re-pointing, and loss on unplug.
#include "denied_port_node.h"
#include "kvt_log.h"
#include "link_fixture.h"
#include "serial_port.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>

#include <algorithm>
#include <atomic>
#include <grp.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace kvt;
using kvt::testing_support::LinkFixture;

namespace {

/// The scheduler state of one of this process's threads ('R' running, 'S' asleep ...).
char thread_state(pid_t tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray line = stat.readAll();
    const int after_name = line.lastIndexOf(')'); // the name may hold spaces and parentheses
    return after_name >= 0 && after_name + 2 < line.size() ? line[after_name + 2] : '?';
}

class SerialPortTest : public LinkFixture
{
protected:
    SerialPortPtr open_port(const QString& name, int baud = 921600)
    {
        SerialPortPtr p = make_serial_port();
        p->open(name, baud);
        return p;
    }
};

TEST_F(SerialPortTest, ReadsChunksStampedWithTheirArrival)
{
    SerialPortPtr port = open_port(emu->port());
    const double before = monotonic_seconds();
    emu->send_raw("hello");
    ASSERT_TRUE(wait_for([&] { return port->in_waiting() == 5; }));
    const double after = monotonic_seconds();
    const std::vector<ReceivedChunk> chunks = port->read_chunks();
    QByteArray all;
    for (const ReceivedChunk& c : chunks) {
        all += c.bytes;
        EXPECT_GE(c.arrival_s, before);
        EXPECT_LE(c.arrival_s, after);
    }
    EXPECT_EQ(all, QByteArray("hello"));
    EXPECT_EQ(port->in_waiting(), 0);
}

TEST_F(SerialPortTest, TimedReadGivesWhatCameWithinTheTimeout)
{
    SerialPortPtr port = open_port(emu->port());
    emu->send_raw("abc");
    ASSERT_TRUE(wait_for([&] { return port->in_waiting() == 3; }));
    port->set_timeout(0.05);
    EXPECT_EQ(port->read(2), QByteArray("ab"));
    EXPECT_EQ(port->read(10), QByteArray("c")); // time-out: fewer bytes
    port->set_timeout(0.0);
    EXPECT_EQ(port->read(10), QByteArray()); // never blocks
}

TEST_F(SerialPortTest, CallsOnAClosedPortFail)
{
    SerialPortPtr port = make_serial_port();
    port->set_port(emu->port());
    EXPECT_FALSE(port->is_open());
    EXPECT_THROW(port->in_waiting(), SerialError);
    EXPECT_THROW(port->read(1), SerialError);
    EXPECT_THROW(port->read_chunks(), SerialError);
    EXPECT_THROW(port->write("x"), SerialError);
    port->close(); // harmless
    EXPECT_FALSE(port->is_lost());
}

TEST_F(SerialPortTest, APortHeldElsewhereFailsWithTheSerialLayersText)
{
    SerialPortPtr first = open_port(emu->port());
    QSerialPort bare;
    bare.setPortName(emu->port());
    ASSERT_FALSE(bare.open(QIODevice::ReadWrite));
    const std::string expected = bare.errorString().toStdString();
    EXPECT_FALSE(expected.empty());
    // Qt calls a held lock a permission error as well; the user's rights are not the cause.
    EXPECT_EQ(bare.error(), QSerialPort::PermissionError);

    SerialPortPtr second = make_serial_port();
    try {
        second->open(emu->port(), 921600);
        ADD_FAILURE() << "second open succeeded";
    } catch (const PortAccessDenied& e) {
        ADD_FAILURE() << "a port held elsewhere taken for one the user may not open: " << e.what();
    } catch (const SerialError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_FALSE(second->is_open());
    EXPECT_TRUE(first->is_open());
}

struct DeniedCase
{
    const char* name;
    mode_t mode;
    const char* group; // given the node; nullptr keeps its own
    bool advised; // the group is named as the one to join
};

class DeniedPortTest : public SerialPortTest, public ::testing::WithParamInterface<DeniedCase>
{
};

// The node's permissions refuse the open: the failure says so, with the port as it was named
// (a symlink here) and the group that may use the device, when one may read and write it.
TEST_P(DeniedPortTest, OpenRefusedByTheNodeNamesThePortAndItsGroup)
{
    const DeniedCase& c = GetParam();
    gid_t gid = static_cast<gid_t>(-1);
    if (c.group) {
        const group* g = ::getgrnam(c.group);
        if (!g)
            GTEST_SKIP() << "no group " << c.group << " on this system";
        gid = g->gr_gid;
    }
    kvt::test::DeniedPortNode denied(emu->port(), c.mode, gid);
    if (!denied.why_not().isEmpty())
        GTEST_SKIP() << denied.why_not().toStdString();
    SerialPortPtr port = make_serial_port(); // its I/O thread starts with this thread's rights
    try {
        port->open(emu->port(), 921600);
        ADD_FAILURE() << "opened a node the user may not open";
    } catch (const PortAccessDenied& e) {
        EXPECT_EQ(e.port(), emu->port());
        EXPECT_EQ(e.group(), c.advised ? QString::fromLatin1(c.group) : QString());
        EXPECT_STRNE(e.what(), "");
    }
    EXPECT_FALSE(port->is_open());
}

INSTANTIATE_TEST_SUITE_P(SerialPortTest, DeniedPortTest,
    ::testing::Values(DeniedCase { "NoOneMayUseIt", 0, nullptr, false },
        DeniedCase { "ItsGroupMayUseIt", 060, "dialout", true },
        DeniedCase { "ItsGroupMayOnlyWrite", 020, "dialout", false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialPortTest, ABlockedTimedReadIsWokenByACloseFromAnotherThread)
{
    SerialPortPtr port = open_port(emu->port());
    port->set_timeout(10.0);
    std::atomic<pid_t> reader_tid { 0 };
    std::atomic<bool> returned { false };
    QByteArray got = "unset";
    std::string error;
    std::thread reader([&] {
        reader_tid = static_cast<pid_t>(::syscall(SYS_gettid));
        try {
            got = port->read(100);
        } catch (const std::exception& e) {
            error = e.what(); // the read began after the close: not what this case is about
        }
        returned = true;
    });
    // Close only once the reader sleeps in its read, seen asleep twice a little apart. No
    // ASSERT until the threads are joined.
    const auto asleep = [&] { return reader_tid != 0 && thread_state(reader_tid) == 'S'; };
    EXPECT_TRUE(wait_for([&] {
        if (returned)
            return true;
        if (!asleep())
            return false;
        idle(20);
        return asleep();
    }));
    EXPECT_FALSE(returned.load());
    QElapsedTimer t;
    t.start();
    std::thread closer([&] { port->close(); });
    EXPECT_TRUE(wait_for([&] { return returned.load(); }, 2000));
    closer.join();
    reader.join();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(error, std::string());
    EXPECT_TRUE(got.isEmpty());
    EXPECT_THROW(port->read(1), SerialError);
    EXPECT_FALSE(port->is_lost()) << "a close is not a loss";
}

TEST_F(SerialPortTest, RepointsFromAWorkerThreadWhileOpenOnTheGuiThread)
{
    second = make_emulator();
    SerialPortPtr port = open_port(emu->port());
    port->write("OUTP ON\r\n");
    ASSERT_TRUE(wait_for([&] { return emu->text_commands().size() == 1; }));

    std::thread worker([&] {
        port->close();
        port->set_port(second->port());
        port->set_baudrate(921600);
        port->open();
    });
    worker.join();
    ASSERT_TRUE(port->is_open());
    EXPECT_EQ(port->port(), second->port());

    port->write("OUTP OFF\r\n");
    ASSERT_TRUE(wait_for([&] { return second->text_commands().size() == 1; }));
    EXPECT_EQ(second->text_commands()[0], QByteArray("OUTP OFF\r\n"));
    EXPECT_EQ(emu->text_commands().size(), 1u);

    second->send_raw("xyz");
    port->set_timeout(2.0);
    EXPECT_EQ(port->read(3), QByteArray("xyz"));
    EXPECT_EQ(second->host_closes(), 0);
    EXPECT_TRUE(wait_for([&] { return emu->host_closes() == 1; }));
}

TEST_F(SerialPortTest, WritesAndFlushesDuringAStreamNeverCountAsALoss)
{
    // Writes and input flushes can take the bytes of a pending read notification; Qt then
    // reports errors on a healthy line, which must not close it.
    std::atomic<int> lost { 0 };
    SerialPortPtr port = open_port(emu->port());
    port->set_lost_callback([&] { ++lost; });
    port->set_write_timeout(1.0);
    emu->set_full_line_rate(true);
    port->write(QByteArray::fromHex("ee0100010a0800000000")); // start the stream
    ASSERT_TRUE(wait_for([&] { return port->in_waiting() > 0; }));
    log::capture_start();
    for (int i = 0; i < 300; ++i) {
        port->write("OUTP ON\r\n");
        if (i % 3 == 0)
            port->reset_input_buffer();
    }
    EXPECT_TRUE(port->is_open());
    EXPECT_FALSE(port->is_lost());
    EXPECT_EQ(lost.load(), 0);
    const std::vector<std::string> lines = log::capture_stop();
    const auto ignored = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("Read error on a healthy line ignored") != std::string::npos;
    });
    RecordProperty("healthy_line_read_errors", static_cast<int>(ignored));
    // Still receiving.
    port->read_chunks();
    EXPECT_TRUE(wait_for([&] { return port->in_waiting() > 1000; }));
    EXPECT_TRUE(wait_for([&] { return emu->text_commands().size() == 300u; }));
}

TEST_F(SerialPortTest, UnplugClosesThePortAndReportsTheLossOnce)
{
    std::atomic<int> lost { 0 };
    SerialPortPtr port = open_port(emu->port());
    port->set_lost_callback([&] { ++lost; });
    port->set_timeout(std::nullopt);
    emu->set_live_period(0.001);
    port->write(QByteArray::fromHex("ee0100010a0800000000"));
    ASSERT_TRUE(wait_for([&] { return port->in_waiting() > 0; }));

    std::atomic<bool> reader_done { false };
    std::thread reader([&] {
        try {
            while (true)
                port->read(1 << 20); // blocks until the loss
        } catch (const SerialError&) { }
        reader_done = true;
    });
    emu->unplug();
    ASSERT_TRUE(wait_for([&] { return port->is_lost(); }, 2000));
    EXPECT_TRUE(wait_for([&] { return reader_done.load(); }, 2000)) << "the loss wakes readers";
    reader.join();
    EXPECT_FALSE(port->is_open());
    idle(100);
    EXPECT_EQ(lost.load(), 1);
    EXPECT_THROW(port->in_waiting(), SerialError);
}

} // namespace

TEST_F(SerialPortTest, ArrivalNoticeComesOnceForTheNextChunkOrTheLoss)
{
    SerialPortPtr port = open_port(emu->port());
    std::atomic<int> notices { 0 };
    auto count = [&] { ++notices; };
    ASSERT_TRUE(port->notify_next_arrival(count));
    idle(100);
    EXPECT_EQ(notices.load(), 0) << "nothing came";
    emu->send_raw("a");
    ASSERT_TRUE(wait_for([&] { return notices.load() == 1; }));
    emu->send_raw("b");
    ASSERT_TRUE(wait_for([&] { return port->in_waiting() == 2; }));
    EXPECT_EQ(notices.load(), 1) << "one notice per arming";

    // Bytes already waiting: the notice comes at once.
    ASSERT_TRUE(port->notify_next_arrival(count));
    EXPECT_EQ(notices.load(), 2);

    // Withdrawn: the next chunk wakes nobody.
    port->read_chunks();
    ASSERT_TRUE(port->notify_next_arrival(count));
    ASSERT_TRUE(port->notify_next_arrival({}));
    emu->send_raw("c");
    ASSERT_TRUE(wait_for([&] { return port->in_waiting() == 1; }));
    idle(50);
    EXPECT_EQ(notices.load(), 2);

    // A loss wakes the armed reader, and an arming after it is answered at once.
    port->read_chunks();
    ASSERT_TRUE(port->notify_next_arrival(count));
    emu->unplug();
    ASSERT_TRUE(wait_for([&] { return notices.load() == 3; }, 2000));
    EXPECT_TRUE(port->is_lost());
    ASSERT_TRUE(port->notify_next_arrival(count));
    EXPECT_EQ(notices.load(), 4);
}
