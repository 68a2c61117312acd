// A TCP server on 127.0.0.1 (a free port) that answers every connection with the same bytes,
// whatever was asked, and then closes it: for replies no HTTP server would send (a broken
// status line, a server that does not speak HTTP at all, one that says nothing). Runs a thread
// of its own.
#pragma once

#include <QByteArray>

#include <atomic>
#include <thread>

namespace kvt::test {

class RawReplyServer
{
public:
    /// Each connection gets `reply`, then stays open, silent, for `hold_s` before it closes.
    explicit RawReplyServer(QByteArray reply, double hold_s = 0.0);
    ~RawReplyServer();
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    int port() const { return port_; }

    /// Connections answered so far.
    int connections() const { return connections_; }

private:
    void serve();

    QByteArray reply_;
    double hold_s_ = 0.0;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_ { false };
    std::atomic<int> connections_ { 0 };
    std::thread thread_;
};

} // namespace kvt::test
