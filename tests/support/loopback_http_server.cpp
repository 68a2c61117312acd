#include "loopback_http_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <httplib.h>
#include <stdexcept>

namespace kvt::test {

// Status stays 200 and the content type octet-stream, from the field defaults.
HttpReply HttpReply::ok(const QByteArray& body, Framing framing)
{
    HttpReply r;
    r.body = body;
    r.framing = framing;
    return r;
}

HttpReply HttpReply::error(int status)
{
    HttpReply r;
    r.status = status;
    r.body = "error";
    r.content_type = "text/plain";
    return r;
}

HttpReply HttpReply::html(int status)
{
    HttpReply r;
    r.status = status;
    r.body =
        "<!DOCTYPE html>\n<html><head><title>Portal</title></head><body>Sign in</body></html>\n";
    r.content_type = "text/html; charset=utf-8";
    return r;
}

HttpReply HttpReply::redirect(const std::string& location, int status)
{
    HttpReply r;
    r.status = status;
    r.location = location;
    // A redirect has no body; its target goes out only in the Location header.
    r.body.clear();
    r.content_type = "text/plain";
    return r;
}

LoopbackHttpServer::LoopbackHttpServer() : server_(std::make_unique<httplib::Server>())
{
    // Allows one request per connection, so each request comes on a fresh connection.
    server_->set_keep_alive_max_count(1);
    // The pattern ".*" matches every path.
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.path = req.path;
        for (const auto& h : req.headers) {
            std::string name = h.first;
            // Lower-casing merges header names that differ only in case, so the last one of them
            // wins in the map.
            std::transform(name.begin(), name.end(), name.begin(),
                [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            rec.headers[name] = h.second;
        }
        {
            // The request is recorded before its reply is chosen, so requests() also lists
            // requests that are later stalled or cut.
            std::lock_guard<std::mutex> g(mutex_);
            requests_.push_back(rec);
        }
        // next_reply takes mutex_ itself, so it must be called after the block above has released
        // the lock; std::mutex is not recursive.
        const HttpReply reply = next_reply(req.path);
        if (reply.delay_headers_s > 0)
            stall(reply.delay_headers_s);
        res.status = reply.status;
        if (!reply.location.empty())
            res.set_header("Location", reply.location);
        for (const auto& [name, value] : reply.extra_headers)
            res.set_header(name.c_str(), value);
        // Shared so that every copy of the providers uses one body, which lives on after this
        // handler returns while the library calls them.
        const auto body = std::make_shared<QByteArray>(reply.body);
        // Sends body bytes [offset, end) honouring the stall and the cut; false drops the line.
        auto provide = [this, reply, body](size_t offset, size_t end, httplib::DataSink& sink) {
            size_t pos = offset;
            const size_t limit = std::min(end, static_cast<size_t>(body->size()));
            while (pos < limit) {
                const size_t piece =
                    reply.trickle_bytes > 0 ? static_cast<size_t>(reply.trickle_bytes) : 4096;
                size_t next = std::min(limit, pos + piece);
                // A piece stops at the stall point. With stall_after 100 and 4096-byte pieces,
                // bytes 0 to 99 go out, then the pause, then the rest.
                if (reply.stall_after && pos < static_cast<size_t>(*reply.stall_after))
                    next = std::min(next, static_cast<size_t>(*reply.stall_after));
                if (reply.cut_after)
                    next = std::min(next, static_cast<size_t>(*reply.cut_after));
                // When the cut is at or before pos, next is not above pos and nothing is written.
                // A failed write ends the response.
                if (next > pos && !sink.write(body->constData() + pos, next - pos))
                    return false;
                pos = next;
                if (reply.trickle_bytes > 0)
                    stall(reply.trickle_pause_s);
                if (reply.stall_after && pos == static_cast<size_t>(*reply.stall_after))
                    stall(reply.stall_s);
                // Returning false makes the library drop the connection.
                if (reply.cut_after && pos >= static_cast<size_t>(*reply.cut_after))
                    return false;
            }
            // True only when every byte up to limit has been sent.
            return pos >= limit;
        };
        // Only a reply with none of these options skips the provider.
        const bool plain = reply.framing == HttpReply::Framing::content_length
            && !reply.announced_length && !reply.stall_after && !reply.cut_after
            && reply.trickle_bytes == 0;
        if (plain) {
            res.set_content(
                body->constData(), static_cast<size_t>(body->size()), reply.content_type);
            return;
        }
        switch (reply.framing) {
        case HttpReply::Framing::content_length: {
            const size_t announced =
                static_cast<size_t>(reply.announced_length.value_or(body->size()));
            res.set_content_provider(announced, reply.content_type,
                [provide, body, announced](size_t offset, size_t length, httplib::DataSink& sink) {
                    // A body longer than announced goes out whole; a shorter one drops the line.
                    const size_t end = offset + length >= announced
                        ? static_cast<size_t>(body->size())
                        : offset + length;
                    if (!provide(offset, end, sink))
                        return false;
                    // This check comes after provide, so a short body's bytes are sent before the
                    // connection drops.
                    return static_cast<size_t>(body->size()) >= announced;
                });
            break;
        }
        case HttpReply::Framing::close:
        case HttpReply::Framing::chunked: {
            // Sends from offset to the end of the body in one call. done() then ends the body: by
            // closing the connection, or with the final chunk when chunked.
            auto without_length = [provide, body](size_t offset, httplib::DataSink& sink) {
                if (!provide(offset, static_cast<size_t>(body->size()), sink))
                    return false;
                sink.done();
                return true;
            };
            if (reply.framing == HttpReply::Framing::close)
                res.set_content_provider(reply.content_type, without_length);
            else
                res.set_chunked_content_provider(reply.content_type, without_length);
            break;
        }
        }
    });
    // A result of zero or below means no port could be bound.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("loopback HTTP server could not bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing until the listening loop runs, and a server that is destroyed before
    // that would leave its thread in accept() for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits at most ten seconds and carries on even if the loop is still not running.
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Set under the lock, so a stall cannot check the predicate and then miss the notify.
        stopping_ = true;
    }
    stop_cv_.notify_all();
    // Pauses are woken first, so handler threads stuck in them can return and the join finishes.
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

QString LoopbackHttpServer::base_url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

QString LoopbackHttpServer::url(const std::string& path) const
{
    return base_url() + QString::fromStdString(path);
}

void LoopbackHttpServer::script(const std::string& path, std::vector<HttpReply> replies)
{
    std::lock_guard<std::mutex> g(mutex_);
    scripts_[path] = std::move(replies);
    // Scripting a path again resets its count, so the new list starts from its first reply.
    served_[path] = 0;
}

HttpReply LoopbackHttpServer::next_reply(const std::string& path)
{
    std::lock_guard<std::mutex> g(mutex_);
    const auto it = scripts_.find(path);
    // A path with no script, or with an empty one, gets the 404 error reply.
    if (it == scripts_.end() || it->second.empty())
        return HttpReply::error(404);
    size_t& n = served_[path];
    // The index stops at the last reply: with two replies, requests 1, 2 and 3 get replies 0, 1
    // and 1.
    const HttpReply reply = it->second[std::min(n, it->second.size() - 1)];
    ++n;
    return reply;
}

void LoopbackHttpServer::stall(double seconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked first, so a stall that starts after stopping returns at once.
    stop_cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const
{
    std::lock_guard<std::mutex> g(mutex_);
    // Returns a copy taken under the lock.
    return requests_;
}

int LoopbackHttpServer::request_count(const std::string& path) const
{
    std::lock_guard<std::mutex> g(mutex_);
    return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
        [&](const RecordedRequest& r) { return r.path == path; }));
}

} // namespace kvt::test
