// Moves whatever bytes are waiting on the port into a queue of received chunks, without
// blocking. Used by PDVarkel on the thread of the poll tick.
#pragma once

#include "serial_port.h"

#include <QByteArray>

#include <cstdint>
#include <deque>

namespace kvt {

class SerialReader
{
public:
    /// Results of read().
    static constexpr int kNothingRead = 0;
    static constexpr int kChunksRead = 2;
    /// The port was lost (unplugged); distinct so that callers never take it for "no data".
    static constexpr int kLinkLost = -1;

    /// Throws away every byte already waiting on the (open) port.
    explicit SerialReader(SerialPortPtr port);

    /// Queues every waiting chunk: kChunksRead when at least one came, kNothingRead when none
    /// did or the port is closed, kLinkLost when the port was lost. Port errors do not leave it.
    int read();

    SerialPortPtr _ser;
    std::deque<ReceivedChunk> binary_queue;
    /// Text replies; nothing fills it (no reply to a text command is read).
    std::deque<QByteArray> ascii_queue;

private:
    std::uint64_t calls_ = 0;
};

} // namespace kvt
