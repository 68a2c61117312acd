/*
 * Drains the port without blocking. The constructor throws away whatever is already waiting, and
 * each read() moves every arrived chunk into binary_queue. A per-instance call counter numbers the
 * log lines, and the log helper decides which calls write a line. Port exceptions are caught and
 * logged, and become kNothingRead, or kLinkLost when the port reports itself lost.
 */
#include "serial_reader.h"

#include "kvt_log.h"
#include "kvt_loggers.h"

namespace kvt {

SerialReader::SerialReader(SerialPortPtr port) : _ser(std::move(port))
{
    // Bytes from before this connection would decode as stale samples.
    while (_ser->is_open()) {
        const qint64 waiting = _ser->in_waiting();
        if (waiting <= 0)
            break;
        _ser->read(waiting);
    }
}

int SerialReader::read()
{
    // Counted before any early return, so calls on a closed port also advance the numbering.
    const std::uint64_t n = ++calls_;
    if (!_ser->is_open())
        return _ser->is_lost() ? kLinkLost : kNothingRead;

    qint64 waiting = 0;
    try {
        waiting = _ser->in_waiting();
    } catch (const std::exception& e) {
        if (_ser->is_lost())
            return kLinkLost;
        if (log::is_counted_call(n, 1000))
            controller_log().warning("Serial port error during read #{}: {}", n, e.what());
        return kNothingRead;
    }
    if (log::is_counted_call(n, 10000))
        controller_log().info("SerialReader.read() call #{}: in_waiting={}", n, waiting);

    int result = kNothingRead;
    try {
        // One call takes every chunk that has arrived; each keeps its arrival stamp.
        if (waiting > 0) {
            for (ReceivedChunk& chunk : _ser->read_chunks()) {
                binary_queue.push_back(std::move(chunk));
                result = kChunksRead;
            }
        }
    } catch (const std::exception& e) {
        if (log::is_counted_call(n, 1000))
            controller_log().warning("Serial port read error #{}: {}", n, e.what());
    }
    // Lost is reported only when nothing was queued this call, so chunks read just before the loss
    // still come back as kChunksRead first.
    if (result == kNothingRead && _ser->is_lost())
        return kLinkLost;
    return result;
}

} // namespace kvt
