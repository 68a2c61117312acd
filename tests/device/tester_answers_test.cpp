// The serial-number query over an open port, as the flashers use it off the GUI thread: the
// answer arrives among the live stream, late, damaged or not at all.
#include "kvt_protocol.h"
#include "link_fixture.h"
#include "serial_port.h"
#include "tester_answers.h"

#include <chrono>

namespace kvt::testing_support {
namespace {

    struct SnCase
    {
        const char* name;
        emulator::Reply reply;
        bool stream; ///< the live stream runs at the full line rate meanwhile
        const char* expect; ///< nullptr: no answer
    };

    class ReadTesterSn : public LinkFixture, public ::testing::WithParamInterface<SnCase>
    {
    };

    TEST_P(ReadTesterSn, GivesThePlausibleAnswerOrNoneWithinItsWait)
    {
        const SnCase& c = GetParam();
        emu->set_serial_number("KVT01-0042");
        emu->set_sn_reply(c.reply);
        emu->set_late_delay(0.3);
        const SerialPortPtr port = make_serial_port();
        port->open(emu->port(), 921600);
        if (c.stream) {
            emu->set_full_line_rate(true);
            KVTProtocol starter;
            starter.set_send_data_callback([&](const QByteArray& f) { port->write(f); });
            starter.start_protocol_cmd();
            ASSERT_TRUE(wait_for([&] { return port->in_waiting() > 1000; }));
        }
        SnReadTimings t;
        t.timeout_s = 1.5;
        t.resend_s = 0.2;
        const auto start = std::chrono::steady_clock::now();
        const std::optional<QString> sn = read_tester_sn(*port, t);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (c.expect) {
            EXPECT_EQ(sn, QString::fromUtf8(c.expect));
        } else {
            EXPECT_EQ(sn, std::nullopt);
            EXPECT_GE(took, t.timeout_s - 0.05); // it waited its whole time, and no longer
        }
        EXPECT_LT(took, t.timeout_s + 1.0);
        port->close();
    }

    INSTANTIATE_TEST_SUITE_P(TesterAnswers, ReadTesterSn,
        ::testing::Values(SnCase { "Answers", emulator::Reply::normal, false, "KVT01-0042" },
            SnCase { "AnswersLate", emulator::Reply::late, false, "KVT01-0042" },
            SnCase { "AnswersAmongTheStream", emulator::Reply::normal, true, "KVT01-0042" },
            SnCase { "LateAmongTheStream", emulator::Reply::late, true, "KVT01-0042" },
            SnCase { "Damaged", emulator::Reply::damaged, false, nullptr },
            SnCase { "Silent", emulator::Reply::none, false, nullptr }),
        [](const auto& info) { return std::string(info.param.name); });

    TEST_F(LinkFixture, AskTesterSnOpensAndClosesItsOwnPort)
    {
        emu->set_serial_number("KVT01-0007");
        EXPECT_EQ(ask_tester_sn(emu->port()), QStringLiteral("KVT01-0007"));
        // Closed again: the port opens for the next owner.
        const SerialPortPtr port = make_serial_port();
        EXPECT_NO_THROW(port->open(emu->port(), 921600));
        port->close();
        EXPECT_EQ(ask_tester_sn(QStringLiteral("/nonexistent/tty")), std::nullopt);
    }

} // namespace
} // namespace kvt::testing_support
