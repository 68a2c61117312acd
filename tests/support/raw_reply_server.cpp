/*
 * Binds a listening socket on loopback to a port the kernel picks, reads that port back, then
 * starts one thread that runs serve() until the destructor sets stopping_. That thread handles
 * connections one at a time: it reads the request head, writes the fixed reply, holds the
 * connection, then closes it. The destructor joins the thread before closing the listener, so
 * serve() never polls a descriptor that is already closed.
 */
#include "raw_reply_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace kvt::test {

RawReplyServer::RawReplyServer(QByteArray reply, double hold_s)
    : reply_(std::move(reply)), hold_s_(hold_s)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0)
        throw std::runtime_error("RawReplyServer: no socket");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below gives the port actually bound.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(listener_, 8) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        throw std::runtime_error("RawReplyServer: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, once listener_ and port_ are set, so serve() only ever sees a bound
    // listener.
    thread_ = std::thread([this] { serve(); });
}

RawReplyServer::~RawReplyServer()
{
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

void RawReplyServer::serve()
{
    while (!stopping_) {
        pollfd listening { listener_, POLLIN, 0 };
        // The 20 ms timeout bounds how long a stop takes to be noticed while no client is
        // connecting.
        if (::poll(&listening, 1, 20) <= 0)
            continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            continue;
        ++connections_;
        // Reads the request's head (or what comes within a short while), then answers.
        QByteArray request;
        // Stops at the blank line that ends the headers, at 64 KiB, after 500 ms with no bytes, or
        // on EOF or error; the request's content is never looked at.
        while (!request.contains("\r\n\r\n") && request.size() < 65536) {
            pollfd in { client, POLLIN, 0 };
            if (::poll(&in, 1, 500) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::read(client, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            request.append(buffer, static_cast<int>(n));
        }
        qint64 sent = 0;
        while (sent < reply_.size()) {
            const ssize_t n = ::send(client, reply_.constData() + sent,
                static_cast<size_t>(reply_.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        // Silent until the hold ends or the client goes (a read of 0), ending early on a stop.
        for (double held = 0.0; held < hold_s_ && !stopping_; held += 0.02) {
            pollfd in { client, POLLIN, 0 };
            if (::poll(&in, 1, 20) > 0) {
                char buffer[4096];
                if (::read(client, buffer, sizeof(buffer)) <= 0)
                    break;
            }
        }
        ::shutdown(client, SHUT_WR);
        ::close(client);
    }
}

} // namespace kvt::test
