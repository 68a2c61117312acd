/*
 * Checks the emulated bootloader receiver on its own, with no sender involved: it is fed packets
 * built by the same helpers the sender uses and polled at chosen clock times. One test feeds
 * faulty packets and reads the first entry of `errors()`. Two tests drive a `Script` that makes it
 * refuse, re-request or drop acknowledgements, and check the counters it keeps for these. The
 * remaining test feeds a stream in 7-byte slices and checks that the reassembled image is cut to
 * the size declared in the file block.
 */
#include "ymodem.h"
#include "ymodem_receiver.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

    using test::YmodemReceiver;

    // Flips the lowest bit of one byte. The block is taken by value, so the packet passed in stays
    // intact for the other cases.
    QByteArray corrupt(QByteArray block, int at)
    {
        block[at] = static_cast<char>(block.at(at) ^ 0x01);
        return block;
    }

    // The emulated bootloader must flag what a faulty sender does, or the end-to-end test proves little.
    TEST(YmodemReceiver, FlagsFaultyBlocks)
    {
        struct Case
        {
            const char* name;
            QByteArray file_block;
            QByteArray data_block;
            QString fault;
        };

        // A file block is 133 bytes: 3 header bytes, 128 data bytes and a 2-byte CRC, so index 132
        // is the low CRC byte.
        const QByteArray file = build_initial_packet(QStringLiteral("KVT_MPP_V2.bin"), 10);
        QByteArray ff_third = file;
        // The receiver expects 00 00 as the block 0 header, so setting the third byte to FF must
        // be flagged.
        ff_third[2] = static_cast<char>(0xFF);
        const QByteArray data = build_data_packet(1, QByteArray("0123456789"));
        // Each case spoils exactly one thing. Index 500 of the data block lies inside its 1024
        // data bytes, and the "short block" has a 128-byte (0x01) header numbered 1/FE where a
        // 1024-byte block is awaited.
        const std::vector<Case> cases = {
            { "file block CRC", corrupt(file, 132), data, "file block CRC mismatch" },
            { "file block third byte", ff_third, data, "file block header 00 ff, expected 00 00" },
            { "data block CRC", file, corrupt(data, 500), "data block 1 CRC mismatch" },
            { "data block number", file, build_data_packet(2, QByteArray("0123456789")),
                "data block 1 numbered 2/253" },
            { "short block", file, QByteArray("\x01\x01\xFE", 3) + QByteArray(130, '\0'),
                "128-byte block in place of data block 1" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            YmodemReceiver rx;
            rx.feed(c.file_block);
            rx.feed(c.data_block);
            // Asserting before reading `front()` keeps an empty error list from being
            // dereferenced.
            ASSERT_FALSE(rx.errors().isEmpty());
            EXPECT_EQ(rx.errors().front(), c.fault);
        }
    }

    TEST(YmodemReceiver, TakesSplitPacketsAndCutsTheImageToItsSize)
    {
        YmodemReceiver::Script script;
        // Block 2 is answered with NAK instead of its normal answer. The image and raw data still
        // come out whole, so the block is still stored.
        script.block_answers[2] = QByteArray("\x15", 1);
        YmodemReceiver rx(script);
        EXPECT_EQ(rx.poll(), QByteArray("C"));
        QByteArray stream = build_initial_packet(QStringLiteral("a.bin"), 1500);
        const QByteArray image(1500, 'z');
        stream += build_data_packet(1, image.left(1024));
        stream += build_data_packet(2, image.mid(1024));
        stream += char(0x04);
        stream += build_end_packet();
        QByteArray answers;
        // Slices of 7 bytes cut every packet across several feeds, so the receiver must buffer
        // partial packets. The answers are concatenated and compared as one sequence.
        for (int i = 0; i < stream.size(); i += 7)
            answers += rx.feed(stream.mid(i, 7));
        EXPECT_EQ(answers,
            QByteArray("\x06"
                       "C"
                       "\x06"
                       "\x15"
                       "\x15"
                       "C"));
        EXPECT_TRUE(rx.complete());
        EXPECT_TRUE(rx.errors().isEmpty()) << rx.errors().join('\n').toStdString();
        EXPECT_EQ(rx.file_name(), QStringLiteral("a.bin"));
        EXPECT_EQ(rx.image(), image);
        // Raw data keeps both full 1024-byte blocks (2048 bytes), padding included. `image()` is
        // cut to the 1500 bytes named in the file block.
        EXPECT_EQ(rx.raw_data().size(), 2048);
    }

    TEST(YmodemReceiver, RepeatsItsRequestAndAnswersRbCommand)
    {
        using namespace std::chrono;
        YmodemReceiver rx;
        const auto t0 = steady_clock::now();
        EXPECT_EQ(rx.poll(t0), QByteArray("C"));
        // With the default script a new "C" comes only once a full second has passed: nothing at
        // 500 ms, another at 1000 ms.
        EXPECT_TRUE(rx.poll(t0 + milliseconds(500)).isEmpty());
        EXPECT_EQ(rx.poll(t0 + milliseconds(1000)), QByteArray("C"));
        // A text "rb" command line is answered with a reply holding "C" and is recorded by
        // `rb_command_seen()`.
        const QByteArray answer = rx.feed("rb -E\r");
        EXPECT_TRUE(answer.contains('C'));
        EXPECT_TRUE(rx.rb_command_seen());
        rx.feed(build_initial_packet(QStringLiteral("a.bin"), 1));
        // Once the file block has arrived, polling stops sending requests, even long after the
        // last one.
        EXPECT_TRUE(rx.poll(t0 + seconds(5)).isEmpty());
    }

    // The modes that ask for a block again: a refused send is not written, "C" repeats while
    // the block is awaited, and the repeat of a block whose ACK was lost is acknowledged but
    // not written twice (a repeat with other bytes is flagged).
    TEST(YmodemReceiver, AsksForABlockAgainAndTakesEachBlockOnce)
    {
        using namespace std::chrono;
        YmodemReceiver::Script script;
        script.request_interval_s = 0;
        // The first send of block 1 is answered with "C" and not stored. Block 2 is stored, but
        // its ACK is withheld.
        script.refused_blocks[1] = 1;
        script.lost_acks.insert(2);
        script.ask_again_interval_s = 1.0;
        YmodemReceiver rx(script);
        const auto t0 = steady_clock::now();
        EXPECT_EQ(rx.poll(t0), QByteArray("C"));
        const QByteArray image = QByteArray(1024, 'a') + QByteArray(1024, 'b');
        const QByteArray block1 = build_data_packet(1, image.left(1024));
        const QByteArray block2 = build_data_packet(2, image.mid(1024));
        rx.feed(build_initial_packet(QStringLiteral("a.bin"), image.size()));

        EXPECT_EQ(rx.feed(block1), QByteArray("C"));
        EXPECT_EQ(rx.blocks_received(), 0);
        // After the refusal, "C" repeats only once a full ask-again interval has passed since the
        // earlier poll. So 100 ms and 600 ms give nothing and 1100 ms gives "C".
        EXPECT_TRUE(rx.poll(t0 + milliseconds(100)).isEmpty());
        EXPECT_TRUE(rx.poll(t0 + milliseconds(600)).isEmpty());
        EXPECT_EQ(rx.poll(t0 + milliseconds(1100)), QByteArray("C"));
        EXPECT_EQ(rx.feed(block1), QByteArray("\x06", 1));
        EXPECT_TRUE(rx.poll(t0 + seconds(5)).isEmpty());

        EXPECT_TRUE(rx.feed(block2).isEmpty()); // its ACK is lost
        EXPECT_TRUE(rx.poll(t0 + seconds(6)).isEmpty());
        EXPECT_EQ(rx.poll(t0 + seconds(7)), QByteArray("C"));
        // The repeat of block 2 with the same bytes is acknowledged but not stored again. The next
        // send carries different data and gets NAK.
        EXPECT_EQ(rx.feed(block2), QByteArray("\x06", 1));
        EXPECT_EQ(rx.feed(build_data_packet(2, QByteArray(1024, 'c'))), QByteArray("\x15", 1));
        rx.feed(QByteArray(1, 0x04));
        rx.feed(build_end_packet());

        EXPECT_TRUE(rx.complete());
        EXPECT_EQ(rx.image(), image);
        EXPECT_EQ(rx.blocks_received(), 2);
        EXPECT_EQ(rx.refusals(), 1);
        EXPECT_EQ(rx.repeats_acknowledged(), 1);
        EXPECT_EQ(
            rx.errors(), QStringList { QStringLiteral("data block 2 repeated with other data") });
    }

} // namespace
} // namespace kvt
