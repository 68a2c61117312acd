/*
 * Tests the YMODEM sender against a byte-level emulated bootloader wired into a fake serial port,
 * plus the packet builders, the CRC and the single-byte wait helper. `YmodemFixture::attach`
 * creates a receiver, makes the port feed every write to it and return its reply, and queues the
 * receiver's first "C" so the sender sees a request. `send` then runs `YModemTransfer` and records
 * the progress values and texts it reports. Script cases swap in other responders to make the
 * receiver go silent, refuse, cancel or unplug, and check the texts that end the run and the
 * restored read time-out.
 */
#include "emulated_bootloader.h"
#include "fake_serial_port.h"
#include "ymodem.h"
#include "ymodem_receiver.h"

#include <QStringList>

#include <gtest/gtest.h>
#include <memory>

namespace kvt {
namespace {

    using test::make_image;

    using test::FakeSerialPort;
    using test::YmodemReceiver;

    // Waits are shortened so that failing cases end quickly. The C wait (0.6 s) is kept well above
    // the ACK wait (0.15 s) so a late answer can land between them.
    YmodemTimings fast_timings()
    {
        YmodemTimings t;
        t.request_wait_s = 0.3;
        t.handshake_wait_s = 0.3;
        t.ack_wait_s = 0.15;
        t.late_c_wait_s = 0.6;
        t.eot_nak_wait_s = 0.05;
        t.end_request_wait_s = 0.05;
        t.block_pause_s = 0.0;
        t.poll_read_timeout_s = 0.005;
        return t;
    }

    // The CRC is the last two bytes of a block, high byte first.
    std::uint16_t crc_of_block(const QByteArray& block)
    {
        return static_cast<std::uint16_t>(
            (static_cast<unsigned char>(block.at(block.size() - 2)) << 8)
            | static_cast<unsigned char>(block.at(block.size() - 1)));
    }

    // A port wired to the byte-level bootloader receiver, plus what the sender reported.
    class YmodemFixture : public ::testing::Test
    {
    protected:
        void attach(YmodemReceiver::Script script = {})
        {
            // A zero request interval is used for the fixture's receiver, and only its first poll
            // is queued below. The sender sees one "C" request at the start.
            script.request_interval_s = 0;
            receiver = std::make_shared<YmodemReceiver>(script);
            // The responder holds its own shared pointer, so the receiver lives as long as the
            // port's responder, whatever happens to the fixture member.
            auto rx = receiver;
            port.set_responder([rx](const QByteArray& w) {
                return std::vector<FakeSerialPort::Reply> { { rx->feed(w), 0.0 } };
            });
            port.feed_received(receiver->poll());
        }

        bool send(const QByteArray& image, const YmodemTimings& timings = fast_timings())
        {
            return YModemTransfer(
                image, QStringLiteral("KVT_MPP_V2.bin"), port, &view,
                [this](int p) { progress.push_back(p); }, timings);
        }

        void SetUp() override
        {
            port.open(QStringLiteral("fake0"), 115200);
            // Tests check that this 1.5 s read time-out is back in place after every transfer,
            // however it ended.
            port.set_timeout(1.5);
        }

        FakeSerialPort port;
        std::shared_ptr<YmodemReceiver> receiver;
        QStringList texts;
        CallbackTextView view { [this](const QString& t) { texts << t; } };
        std::vector<int> progress;
    };

    TEST(YmodemCrc, MatchesXmodemCheckValues)
    {
        struct Case
        {
            QByteArray data;
            std::uint16_t crc;
        };

        const std::vector<Case> cases = {
            { QByteArray("123456789"), 0x31C3 },
            { QByteArray(128, '\0'), 0x0000 },
            { QByteArray(), 0x0000 },
            { QByteArray("A"), 0x58E5 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.data.toHex().toStdString());
            EXPECT_EQ(_crc16_xmodem(c.data), c.crc);
        }
    }

    TEST(YmodemFileBlock, HoldsNameSizeAndZeroThirdByte)
    {
        const QByteArray block = build_initial_packet(QStringLiteral("KVT_MPP_V2.bin"), 3000);
        ASSERT_EQ(block.size(), 133);
        EXPECT_EQ(block.left(3), QByteArray("\x01\x00\x00", 3));
        QByteArray data("KVT_MPP_V2.bin");
        data += '\0';
        data += "3000";
        data += '\0';
        // The file block's data is the name, a NUL, the size in decimal and a NUL, padded with
        // zeros to 128 bytes. The CRC covers only these 128 bytes, not the header.
        data.append(128 - data.size(), '\0');
        EXPECT_EQ(block.mid(3, 128), data);
        EXPECT_EQ(crc_of_block(block), _crc16_xmodem(data));
        // The end block carries an all-zero payload, and the CRC of that payload is also zero, so
        // the whole block after the header is 130 zero bytes.
        EXPECT_EQ(build_end_packet(), QByteArray("\x01\x00\x00", 3) + QByteArray(130, '\0'));
    }

    TEST(YmodemFileBlock, RefusesNamesThatDoNotFit)
    {
        struct Case
        {
            QString name;
            qint64 size;
            bool fits;
        };

        // The rule is name + NUL + decimal size + NUL ≤ 128. For example, 122 + 1 + 4 ("1000") + 1
        // = 128 fits, while 123 characters make 129. Non-ASCII and empty names are refused as
        // well.
        const std::vector<Case> cases = {
            { QString(125, 'a'), 0, true }, // 125 + NUL + "0" + NUL = 128
            { QString(126, 'a'), 0, false },
            { QString(122, 'a'), 1000, true },
            { QString(123, 'a'), 1000, false },
            { QString(127, 'a'), 5, false },
            { QStringLiteral("固件.bin"), 10, false },
            { QStringLiteral("é.bin"), 10, false },
            { QString(), 10, false },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name.toStdString() + " size " + std::to_string(c.size));
            FakeSerialPort port;
            port.open();
            EXPECT_EQ(_send_initial_packet(port, c.name, c.size), c.fits);
            // A refused name writes nothing to the port. An accepted one is a single write.
            EXPECT_EQ(port.written().size(), c.fits ? 1u : 0u);
        }
    }

    TEST(YmodemDataBlock, NumbersWrapAfter255)
    {
        struct Case
        {
            int number;
            unsigned char byte;
            unsigned char complement;
        };

        // The number byte is n mod 256 and its complement is 255 minus that byte, so 256 gives
        // 00/FF like 0 would.
        const std::vector<Case> cases = { { 1, 0x01, 0xFE }, { 255, 0xFF, 0x00 },
            { 256, 0x00, 0xFF }, { 257, 0x01, 0xFE } };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.number);
            const QByteArray block = build_data_packet(c.number, QByteArray("x"));
            ASSERT_EQ(block.size(), 1029);
            EXPECT_EQ(static_cast<unsigned char>(block.at(0)), 0x02);
            EXPECT_EQ(static_cast<unsigned char>(block.at(1)), c.byte);
            EXPECT_EQ(static_cast<unsigned char>(block.at(2)), c.complement);
        }
        // Data longer than 1024 bytes cannot form a block, and the builder returns an empty array.
        EXPECT_TRUE(build_data_packet(1, QByteArray(1025, 'x')).isEmpty());
    }

    class YmodemSizes : public YmodemFixture, public ::testing::WithParamInterface<int>
    {
    };

    TEST_P(YmodemSizes, SendsPaddedBlocksThatArriveExactly)
    {
        const int size = GetParam();
        const QByteArray image = make_image(size);
        attach();
        ASSERT_TRUE(send(image)) << texts.join('\n').toStdString();

        const std::vector<QByteArray> w = port.written();
        const int blocks = (size + 1023) / 1024;
        // Writes are the file block, one write per 1024-byte block, one EOT and the end block.
        // Size 0 gives no data blocks, and 300 KiB gives 300 blocks whose numbers wrap past 255.
        ASSERT_EQ(static_cast<int>(w.size()), 1 + blocks + 2);
        EXPECT_EQ(w.front(), build_initial_packet(QStringLiteral("KVT_MPP_V2.bin"), size));
        for (int n = 1; n <= blocks; ++n) {
            SCOPED_TRACE(n);
            const QByteArray& block = w[static_cast<size_t>(n)];
            ASSERT_EQ(block.size(), 1029);
            EXPECT_EQ(static_cast<unsigned char>(block.at(1)), n % 256);
            EXPECT_EQ(static_cast<unsigned char>(block.at(2)), 255 - n % 256);
            QByteArray expected = image.mid((n - 1) * 1024, 1024);
            // The last block is padded with 0x1A up to 1024 bytes, and its CRC covers the padding
            // too.
            expected.append(1024 - expected.size(), 0x1A);
            EXPECT_EQ(block.mid(3, 1024), expected);
            EXPECT_EQ(crc_of_block(block), _crc16_xmodem(expected));
        }
        EXPECT_EQ(w[w.size() - 2], QByteArray(1, 0x04)); // one EOT only
        EXPECT_EQ(w.back(), build_end_packet());

        EXPECT_TRUE(receiver->complete());
        EXPECT_TRUE(receiver->errors().isEmpty()) << receiver->errors().join('\n').toStdString();
        EXPECT_EQ(receiver->declared_size(), size);
        EXPECT_EQ(receiver->image(), image);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 100);
        EXPECT_EQ(texts.back(), QStringLiteral("固件传输完成！"));
    }

    INSTANTIATE_TEST_SUITE_P(YModemTransfer, YmodemSizes,
        ::testing::Values(0, 1, 1023, 1024, 1025, 2048, 3000, 300 * 1024));

    TEST_F(YmodemFixture, ReportsEveryStepAndProgressOf3000Bytes)
    {
        attach();
        ASSERT_TRUE(send(make_image(3000)));
        // With 3000 bytes in three blocks, progress after blocks 1 and 2 is 1024/3000 → 34 and
        // 2048/3000 → 68. The last block reports only 99, and 100 comes after the end block.
        EXPECT_EQ(progress, (std::vector<int> { 34, 68, 99, 100 }));
        const QStringList expected = { "等待设备请求...", "发送文件信息...",
            "等待设备发送数据传输握手 ...", "✓ 检测到数据传输握手，准备发送数据包",
            "开始数据传输...", "发送结束信号...", "EOT确认成功", "收到空包请求，发送空包",
            "等待空包确认...", "固件传输完成！" };
        EXPECT_EQ(texts, expected);
        // The port's read time-out is the 1.5 s set in `SetUp` again after the transfer.
        EXPECT_EQ(port.timeout(), std::optional<double>(1.5));
    }

    TEST_F(YmodemFixture, CountsBlocksEveryFifty)
    {
        attach();
        ASSERT_TRUE(send(make_image(300 * 1024)));
        // The count messages report blocks and bytes sent (49 × 1024 = 50176 of 307200). Six such
        // messages appear over the 300 blocks.
        EXPECT_TRUE(texts.contains(QStringLiteral("已发送 49 个包 (50176/307200 字节)")));
        EXPECT_TRUE(texts.contains(QStringLiteral("已发送 299 个包 (306176/307200 字节)")));
        EXPECT_EQ(texts.filter(QStringLiteral("已发送")).size(), 6);
        // Progress only rises, ends 99 then 100.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        // Together with `is_sorted`, finding no equal neighbours means each progress value is
        // strictly greater than the one before.
        EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end());
        EXPECT_EQ(progress[progress.size() - 2], 99);
    }

    TEST_F(YmodemFixture, EmptyImageSendsNoDataBlock)
    {
        attach();
        ASSERT_TRUE(send(QByteArray()));
        // An empty image writes only the file block, the EOT and the end block, and reports
        // progress once, at 100.
        EXPECT_EQ(port.written().size(), 3u);
        EXPECT_EQ(progress, std::vector<int> { 100 });
        EXPECT_EQ(receiver->file_name(), QStringLiteral("KVT_MPP_V2.bin"));
    }

    // One receiver behaviour per case: the texts that end the run and the result.
    struct ScriptCase
    {
        const char* name;
        // Sets up the port's answers; gets the fixture's port and timings.
        std::function<void(FakeSerialPort&, const YmodemTimings&)> script;
        // Expected return value of the transfer.
        bool result;
        QStringList tail; // last texts
        QStringList absent = {}; // texts that must not appear
    };

    // Lets gtest print a case by its name instead of dumping the struct's bytes.
    void PrintTo(const ScriptCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    // Answers like the bootloader, except `block` gets `answer` (after `delay` s) and, when set,
    // `late` after a further `late_delay` s.
    std::function<void(FakeSerialPort&, const YmodemTimings&)> block_answer(
        int block, QByteArray answer, QByteArray late = {}, double late_delay = 0)
    {
        // A fresh receiver answers every write. The scripted answer replaces its reply only when a
        // write makes block `block` arrive for the first time, that is when the count goes from
        // block − 1 to block. The receiver has still stored that block. An empty `answer` means
        // silence.
        return [=](FakeSerialPort& port, const YmodemTimings&) {
            auto rx = std::make_shared<YmodemReceiver>();
            port.set_responder([=](const QByteArray& w) {
                const int before = rx->blocks_received();
                QByteArray reply = rx->feed(w);
                std::vector<FakeSerialPort::Reply> out;
                if (rx->blocks_received() == block && before == block - 1) {
                    out.push_back({ answer, 0.0 });
                    if (!late.isEmpty())
                        out.push_back({ late, late_delay });
                } else {
                    out.push_back({ reply, 0.0 });
                }
                return out;
            });
            // The opening request, so the sender starts without the fixture's `attach`.
            port.feed_received("C");
        };
    }

    // The receiver answers `sends` sends of `block` with "C" and does not take them.
    std::function<void(FakeSerialPort&, const YmodemTimings&)> refusing(int block, int sends)
    {
        return [=](FakeSerialPort& port, const YmodemTimings&) {
            YmodemReceiver::Script script;
            // The receiver answers the first `sends` sends of `block` with "C" and does not store
            // them.
            script.refused_blocks[block] = sends;
            auto rx = std::make_shared<YmodemReceiver>(script);
            port.set_responder([rx](const QByteArray& w) {
                return std::vector<FakeSerialPort::Reply> { { rx->feed(w), 0.0 } };
            });
            port.feed_received("C");
        };
    }

    const QByteArray kNak(1, 0x15);
    // Two CAN bytes in a row, which the sender takes as a cancel. A single CAN is not enough.
    const QByteArray kCanCan("\x18\x18");

    class YmodemScripts : public YmodemFixture, public ::testing::WithParamInterface<ScriptCase>
    {
    };

    TEST_P(YmodemScripts, EndsAsTheReceiverDecides)
    {
        const ScriptCase& c = GetParam();
        const YmodemTimings t = fast_timings();
        // The case installs its own responder on the fixture port, and `attach` is not used here.
        c.script(port, t);
        const bool ok = send(make_image(5000), t);
        EXPECT_EQ(ok, c.result) << texts.join('\n').toStdString();
        ASSERT_GE(texts.size(), c.tail.size());
        // Only the last texts are compared, so each case fixes how the run ended without pinning
        // every earlier step.
        EXPECT_EQ(texts.mid(texts.size() - c.tail.size()), c.tail)
            << texts.join('\n').toStdString();
        for (const QString& a : c.absent)
            EXPECT_FALSE(texts.contains(a)) << a.toStdString();
        // The read time-out is back whatever way the transfer ended.
        EXPECT_EQ(port.timeout(), std::optional<double>(1.5));
        // An unplugged port counts as lost rather than open. Every other case must leave the port
        // open.
        EXPECT_TRUE(port.is_open() || port.is_lost());
    }

    const double kLate =
        0.4; // well after the shortened ACK wait (0.15 s), well within the C wait (0.6 s)

    INSTANTIATE_TEST_SUITE_P(YModemTransfer, YmodemScripts,
        ::testing::Values(ScriptCase { "NoRequest", [](FakeSerialPort&, const YmodemTimings&) {},
                              false, { "等待设备请求...", "等待设备请求超时" } },
            ScriptCase { "FileBlockWriteFails",
                [](FakeSerialPort& p, const YmodemTimings&) {
                    p.feed_received("C");
                    // The request is queued, then every write fails, starting with the file block.
                    p.fail_writes(true);
                },
                false, { "发送文件信息...", "发送文件信息失败" } },
            ScriptCase { "NoHandshake",
                [](FakeSerialPort& p, const YmodemTimings&) {
                    p.feed_received("C");
                    // The responder answers everything with ACK alone and never with "C", so the
                    // sender's wait for the data handshake runs out.
                    p.set_responder([](const QByteArray&) {
                        return std::vector<FakeSerialPort::Reply> { { QByteArray(1, 0x06), 0 } };
                    });
                },
                false, { "等待设备发送数据传输握手 ...", "等待数据传输握手超时" } },
            ScriptCase { "DataBlockWriteFails",
                [](FakeSerialPort& p, const YmodemTimings&) {
                    p.feed_received("C");
                    // The file block is answered with ACK and "C", and write failures are switched
                    // on from then, so data block 1 is the first write to fail. The fixture's port
                    // outlives the lambda that captures it by reference.
                    p.set_responder([&p](const QByteArray&) {
                        p.fail_writes(true);
                        return std::vector<FakeSerialPort::Reply> { { "\x06"
                                                                      "C",
                            0 } };
                    });
                },
                false, { "开始数据传输...", "发送数据包1失败" } },
            ScriptCase { "SilentBlock", block_answer(3, {}), false,
                { "数据包3ACK确认超时", "数据包3确认超时" } },
            ScriptCase { "NakOnly", block_answer(3, kNak), false,
                { "数据包3ACK确认超时", "数据包3确认超时" } },
            ScriptCase { "NakThenLateC", block_answer(3, kNak, "C", kLate), false,
                { "数据包3ACK确认超时", "数据包3确认超时" } },
            // A C asks for the block again; this receiver had taken it and acknowledges the
            // repeat.
            ScriptCase { "LateCWithoutNakAsksAgain", block_answer(3, {}, "C", kLate), true,
                { "固件传输完成！" }, { "数据包3确认超时" } },
            ScriptCase { "CInPlaceOfTheAckAsksAgain", block_answer(3, "C"), true,
                { "固件传输完成！" }, { "数据包3确认超时" } },
            ScriptCase { "EverySendRefusedWithC", refusing(3, 1000), false,
                { "数据包3ACK确认超时", "数据包3ACK确认超时", "数据包3ACK确认超时",
                    "数据包3确认超时" },
                { "发送结束信号..." } },
            ScriptCase { "CancelDuringAckWait", block_answer(2, kCanCan), false,
                { "开始数据传输...", "传输错误: 设备已取消传输" }, { "数据包2ACK确认超时" } },
            ScriptCase { "CancelAfterAckWait", block_answer(2, {}, kCanCan, kLate), false,
                { "数据包2ACK确认超时", "传输错误: 设备已取消传输" }, { "数据包2确认超时" } },
            ScriptCase { "CancelAtStart",
                [](FakeSerialPort& p, const YmodemTimings&) { p.feed_received(kCanCan); }, false,
                { "等待设备请求...", "传输错误: 设备已取消传输" }, { "等待设备请求超时" } },
            ScriptCase { "SingleCanIsNotACancel", block_answer(2, QByteArray("\x18\x06", 2)), true,
                { "固件传输完成！" } },
            ScriptCase { "UnplugDuringAckWait",
                [](FakeSerialPort& p, const YmodemTimings& t) {
                    // This call supplies the opening "C". The responder it installs is replaced on
                    // the next lines.
                    block_answer(2, {})(p, t);
                    auto inner = std::make_shared<YmodemReceiver>();
                    p.set_responder([&p, inner](const QByteArray& w) {
                        const QByteArray reply = inner->feed(w);
                        // The port is unplugged as soon as block 2 is stored, but that block's
                        // reply is still returned. The sender must report the lost port, not a
                        // time-out.
                        if (inner->blocks_received() == 2)
                            p.inject_unplug();
                        return std::vector<FakeSerialPort::Reply> { { reply, 0 } };
                    });
                },
                false, { "开始数据传输...", "传输错误: 串口已断开" },
                { "数据包2ACK确认超时", "数据包2确认超时" } },
            // A port that goes away says so: nothing timed out.
            ScriptCase { "UnplugBeforeTheRequest",
                [](FakeSerialPort& p, const YmodemTimings&) { p.inject_unplug(); }, false,
                { "等待设备请求...", "传输错误: 串口已断开" }, { "等待设备请求超时" } },
            ScriptCase { "NoAnswerAfterEot",
                [](FakeSerialPort& p, const YmodemTimings&) {
                    YmodemReceiver::Script s;
                    // Clearing `after_eot` leaves the EOT unanswered. The sender must report the
                    // EOT time-out, still send the end block and finish.
                    s.after_eot.clear();
                    auto rx = std::make_shared<YmodemReceiver>(s);
                    p.set_responder([rx](const QByteArray& w) {
                        return std::vector<FakeSerialPort::Reply> { { rx->feed(w), 0 } };
                    });
                    p.feed_received("C");
                },
                true,
                { "发送结束信号...", "EOT确认超时，但继续发送空包", "等待空包确认...",
                    "固件传输完成！" },
                { "收到空包请求，发送空包" } }),
        [](const auto& info) { return std::string(info.param.name); });

    TEST(YmodemWait, ClosedPortReturnsAtOnce)
    {
        FakeSerialPort port;
        EXPECT_FALSE(_wait_for_char(port, 'C', 30.0));
        // A closed port makes the wait fail at once, without a single read, even with a 30 s
        // limit.
        EXPECT_EQ(port.read_calls(), 0);
    }

    TEST(YmodemWait, FindsTheByteInABatchAndDropsTheRest)
    {
        FakeSerialPort port;
        port.open();
        port.set_timeout(std::nullopt);
        port.feed_received(QByteArray("\x06xyC123", 7));
        EXPECT_TRUE(_wait_for_char(port, 'C', 1.0, fast_timings()));
        // The "C" is found in the middle of one batch, and the bytes read after it are dropped
        // rather than left waiting. A null time-out is restored as null.
        EXPECT_EQ(port.in_waiting(), 0);
        EXPECT_EQ(port.timeout(), std::nullopt);
    }

    TEST(YmodemWait, TimesOutOnOtherBytesAndRestoresTimeout)
    {
        FakeSerialPort port;
        port.open();
        port.set_timeout(0.7);
        port.feed_received("xyz");
        // Only other bytes arrive, including some 0.02 s later, so the 0.1 s wait fails. The
        // port's 0.7 s time-out is restored afterwards.
        port.feed_received_after(0.02, "abc");
        EXPECT_FALSE(_wait_for_char(port, 'C', 0.1, fast_timings()));
        EXPECT_EQ(port.timeout(), std::optional<double>(0.7));
    }

} // namespace
} // namespace kvt
