/*
 * Runs one checked GET on a private worker thread and hands its progress and outcome back to this
 * object's thread through post_to_gui. start() launches the worker once. The worker's hooks turn
 * body chunks into progress posts, and its last act posts deliver(), which joins the worker and
 * turns the GetResult into an HttpGetResult with the window's error text. done_ is shared by
 * abort() and deliver(): whichever sets it first wins, so finished() is emitted at most once and
 * never after abort().
 */
#include "http_get.h"

#include "gui_thread.h"
#include "kvt_log.h"
#include "kvt_loggers.h"

#include <exception>

namespace kvt {

HttpGet::HttpGet(const QUrl& url, int timeout_ms, qint64 max_bytes, QObject* parent)
    : QObject(parent), timeout_ms_(timeout_ms)
{
    request_.url = url;
    request_.body = GetRequest::Body::text;
    request_.max_bytes = max_bytes;
    // Both the connect wait and the read wait take the whole time-out in seconds, so 2500 ms gives
    // 2.5 s for each; start() adds one deadline over the whole request as well.
    request_.connect_timeout_s = timeout_ms / 1000.0;
    request_.read_timeout_s = timeout_ms / 1000.0;
}

HttpGet::HttpGet(const GetRequest& request, QObject* parent)
    : QObject(parent), request_(request) { }

HttpGet::~HttpGet()
{
    abort();
}

void HttpGet::start()
{
    // A second start, or a start after abort() or after delivery, does nothing.
    if (worker_.joinable() || done_)
        return;
    // The deadline is made here, so it counts from the start of the request and not from
    // construction.
    if (timeout_ms_ > 0)
        request_.deadline = QDeadlineTimer(timeout_ms_);
    // The worker only posts to this object (the one way back), never waits for its thread:
    // abort() can join it.
    worker_ = std::thread([this] {
        GetResult result;
        try {
            GetHooks hooks;
            qint64 announced = -1;
            hooks.on_headers = [&announced](const ReplyHead& head) {
                announced = head.content_length.value_or(-1);
            };
            int last_percent = -1;
            hooks.on_chunk = [this, &announced, &last_percent](const QByteArray&, qint64 received) {
                // One post per whole percent: a window has nothing to show in between.
                const qint64 total = announced;
                // With 1000 bytes announced, 505 received gives 50 and 509 received also gives 50,
                // so the second chunk posts nothing. Without an announced length every chunk gives
                // -1, so only the first chunk posts.
                const int percent = total > 0 ? static_cast<int>(received * 100 / total) : -1;
                if (percent == last_percent)
                    return;
                last_percent = percent;
                post_to_gui(this, [this, received, total] { emit progress(received, total); });
            };
            result = checked_get(request_, hooks, &cancel_);
        } catch (const std::exception& e) {
            updates_log().critical("Unhandled exception occurred: {}", e.what());
            result.error = QString::fromUtf8(e.what());
        } catch (...) {
            updates_log().critical("Unhandled exception occurred");
            result.error = QStringLiteral("unknown error");
        }
        post_to_gui(this, [this, result] { deliver(result); });
    });
}

void HttpGet::abort()
{
    // done_ is set before the cancel, so a deliver() already queued on this thread returns at once
    // without emitting finished().
    done_ = true;
    cancel_.cancel();
    if (worker_.joinable())
        worker_.join();
}

void HttpGet::deliver(const GetResult& result)
{
    if (done_)
        return;
    done_ = true;
    if (worker_.joinable())
        worker_.join(); // it has posted this, its last act
    HttpGetResult r;
    r.get = result;
    r.ok = result.ok();
    r.status = result.head.status;
    r.body = result.body;
    using Failure = GetResult::Failure;
    switch (result.failure) {
    case Failure::none:
        break;
    case Failure::http_status:
        r.error = result.error;
        break;
    case Failure::connect_timeout:
    case Failure::read_timeouts:
    case Failure::deadline:
        // When a time-out is set, the three time-out failures share one text that names the URL
        // and the milliseconds; otherwise the checked GET's own text is kept.
        r.error = timeout_ms_ > 0
            ? QStringLiteral("请求 %1 超时 (%2 ms)").arg(request_.url.toString()).arg(timeout_ms_)
            : result.error;
        break;
    case Failure::refused:
        r.error = result.refusal == GetResult::Refusal::over_cap
            ? QStringLiteral("服务器应答过长 (超过 %1 字节)").arg(request_.max_bytes)
            : result.error;
        break;
    default:
        r.error = result.error;
        break;
    }
    emit finished(r);
}

} // namespace kvt
