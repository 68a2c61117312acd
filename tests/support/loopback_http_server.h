// A scripted HTTP server on 127.0.0.1 (a free port) standing in for the update server.
// Runs cpp-httplib on threads of its own; every method is thread-safe.
//
// Controls:
//   script(path, replies)   answers for GET path, one per request; the last one repeats
//   requests()              each request's path and headers (names lower-cased), in order
//   request_count(path)     how many requests asked for path
//   base_url(), url(path)   http://127.0.0.1:<port>...
// A reply (HttpReply) chooses: status, body, Content-Type, framing (Content-Length, none with
// the connection closed at the end, chunked), an announced length other than the body's, a
// pause before the headers, a stall (pause) after some body bytes, a cut (connection closed) after some body bytes, a
// redirect target, extra headers and a body that trickles in.
#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace kvt::test {

struct HttpReply
{
    enum class Framing { content_length, close, chunked };

    int status = 200;
    QByteArray body;
    std::string content_type = "application/octet-stream";
    Framing framing = Framing::content_length;
    std::optional<qint64> announced_length; ///< Content-Length to send in place of the body's
    std::optional<qint64> stall_after; ///< body bytes sent before the pause
    double stall_s = 0.0;
    std::optional<qint64> cut_after; ///< body bytes sent before the connection drops
    std::string location; ///< Location header (redirects)
    double delay_headers_s = 0.0; ///< pause before the status line goes out
    /// Headers sent besides ours, in order (a second Content-Length, a Content-Encoding ...).
    std::vector<std::pair<std::string, std::string>> extra_headers;
    qint64 trickle_bytes = 0; ///< body sent this many bytes at a time (0: as fast as it goes)
    double trickle_pause_s = 0.0; ///< pause after each trickled piece

    static HttpReply ok(const QByteArray& body, Framing framing = Framing::content_length);
    static HttpReply error(int status);
    static HttpReply html(int status = 200);
    static HttpReply redirect(const std::string& location, int status = 302);
};

struct RecordedRequest
{
    std::string path;
    std::map<std::string, std::string> headers; // names lower-cased

    std::string header(const std::string& lower_name) const
    {
        const auto it = headers.find(lower_name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class LoopbackHttpServer
{
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }

    QString base_url() const;
    QString url(const std::string& path) const;

    void script(const std::string& path, std::vector<HttpReply> replies);
    std::vector<RecordedRequest> requests() const;
    int request_count(const std::string& path) const;

private:
    HttpReply next_reply(const std::string& path);
    /// Sleeps up to `seconds`, returning early when the server stops.
    void stall(double seconds);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_; // guards scripts_, served_, requests_, stopping_
    std::condition_variable stop_cv_;
    std::map<std::string, std::vector<HttpReply>> scripts_;
    std::map<std::string, size_t> served_;
    std::vector<RecordedRequest> requests_;
    bool stopping_ = false;
};

} // namespace kvt::test
