// The tester's bootloader side of a YMODEM transfer, as a byte-level state machine with no I/O:
// feed it what the host wrote, send back what it returns. A pty peer or the emulated tester
// drives it; tests read the image and any protocol fault afterwards. Not thread-safe.
//
// Controls (YmodemReceiver::Script):
//   request_interval_s   how often "C" is repeated while no file block came (0: once only)
//   after_file_block     the answer to the file block (default ACK, C)
//   block_answers        per data block number (from 1), an answer in place of ACK
//   refused_blocks       per data block number, how many of its sends are answered with "C" and
//                        not taken (a large count: every one)
//   lost_acks            data blocks taken whose ACK is lost, once each
//   ask_again_interval_s while a refused block or one whose ACK was lost is awaited again, "C"
//                        is repeated this often (a repeat of a block taken is acknowledged and
//                        not written again)
//   after_eot            the answer to EOT (default NAK, C)
//   rb_answer            the answer to the text command "rb -E" + CR
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <optional>
#include <set>

namespace kvt::test {

class YmodemReceiver
{
public:
    struct Script
    {
        double request_interval_s = 1.0;
        QByteArray after_file_block = QByteArray("\x06", 1) + 'C';
        std::map<int, QByteArray> block_answers;
        std::map<int, int> refused_blocks;
        std::set<int> lost_acks;
        double ask_again_interval_s = 1.0;
        QByteArray after_eot = QByteArray("\x15", 1) + 'C';
        QByteArray rb_answer = QByteArray("rb -E\r\nC");
    };

    enum class State { waiting_file_block, receiving, waiting_end_block, done };

    YmodemReceiver();
    explicit YmodemReceiver(Script script);

    /// The receiver asks for a file by itself: the first "C", and repeats while nothing came;
    /// likewise for a block it wants again. Call now and then; returns what to send (often
    /// nothing).
    QByteArray poll(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    /// Takes bytes the host wrote (any split); returns the answer to send back.
    QByteArray feed(const QByteArray& bytes);

    State state() const { return state_; }

    bool complete() const { return state_ == State::done; }

    QString file_name() const { return file_name_; }

    qint64 declared_size() const { return declared_size_; }

    /// The data blocks' bytes cut to the size the file block declared.
    QByteArray image() const { return data_.left(static_cast<int>(declared_size_)); }

    /// Every data block's bytes as they came, padding included.
    QByteArray raw_data() const { return data_; }

    int blocks_received() const { return blocks_; }

    /// Repeats of the block just taken that were acknowledged and not written.
    int repeats_acknowledged() const { return repeats_; }

    /// Sends of data blocks answered with "C" and not taken.
    int refusals() const { return refusals_; }

    bool rb_command_seen() const { return rb_seen_; }

    /// Protocol faults seen in what the host sent (bad CRC, block number, layout ...).
    QStringList errors() const { return errors_; }

    /// Starts over, as a freshly entered bootloader would.
    void reset();

private:
    QByteArray take_packets();
    QByteArray on_file_block(const QByteArray& packet);
    QByteArray on_data_block(const QByteArray& packet);
    QByteArray on_end_block(const QByteArray& packet);
    QByteArray on_text_byte(char c);
    bool crc_ok(const QByteArray& packet, int data_bytes);
    void ask_again();

    Script script_;
    State state_ = State::waiting_file_block;
    QByteArray buffer_;
    QByteArray text_line_;
    QByteArray data_;
    QString file_name_;
    qint64 declared_size_ = 0;
    int blocks_ = 0;
    int repeats_ = 0;
    int refusals_ = 0;
    std::map<int, int> refused_sends_; // per block number
    std::set<int> acks_lost_;
    bool asking_again_ = false; // "C" repeats until a block or EOT comes
    bool rb_seen_ = false;
    std::optional<std::chrono::steady_clock::time_point> last_request_;
    QStringList errors_;
};

} // namespace kvt::test
