/*
 * Performs one HTTP or HTTPS GET through libcurl's multi interface and checks the reply while it
 * arrives, keeping the body in memory or writing it to a file that takes the old file's place only
 * once the whole body is in. checked_get builds a CheckedTransfer. Its run() opens the file and
 * sets the curl options, then drive() polls curl in short steps while check_limits() enforces
 * cancel, the deadline, and the connect and read time-outs. curl's header callback feeds
 * take_header_line() and headers_ended(), which judge the status, encodings, lengths, size cap and
 * page type. The write callback feeds take_body() and store(), which cut the body into pieces,
 * sniff its first bytes and count them. The first fail() or refuse() decides the result, and after
 * it every callback returns 0 so curl stops. A DownloadCancel may be shared with another thread,
 * whose cancel() wakes the poll through the attached multi handle.
 */
#include "checked_get.h"

#include "file_write.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <curl/curl.h>
#include <exception>
#include <memory>
#include <new>

namespace kvt {

namespace {

    using Clock = std::chrono::steady_clock;

    // How many leading body bytes are kept in head_ and looked at by looks_like_text().
    constexpr int kSniffBytes = 512;
    // Upper bound on one curl_multi_poll wait, so the cancel flag and every limit are looked at
    // again at least once a second, even when no socket is busy.
    constexpr int kLongestPollMs = 1000;

    void init_curl_once()
    {
        // curl_global_init runs once per process, even when several threads start transfers at the
        // same time.
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    double seconds_since(Clock::time_point t)
    {
        return std::chrono::duration<double>(Clock::now() - t).count();
    }

    // Milliseconds until a limit of limit_s seconds, counted from `since`, runs out. The +1 rounds
    // the cut fraction up, so the poll does not wake just short of the limit. Example: limit 10 s
    // with 9.9996 s gone leaves 0.4 ms, which gives 0 + 1 = 1. Once the limit has passed the
    // result is 0 + 1 = 1 as well.
    int ms_left(double limit_s, Clock::time_point since)
    {
        return static_cast<int>(std::max(0.0, (limit_s - seconds_since(since)) * 1000.0)) + 1;
    }

    // Statuses that curl follows when the reply names a Location.
    bool is_followed_redirect(int status)
    {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

} // namespace

// Looks only at the media type before any ';' parameters, trimmed and lower-cased. For example
// "Text/HTML; charset=utf-8" becomes "text/html" and counts as a page, while
// "application/octet-stream" does not. An empty type counts as no page.
bool is_page_type(const QString& content_type)
{
    const QString type = content_type.section(';', 0, 0).trimmed().toLower();
    return type.startsWith(QLatin1String("text/")) || type.contains(QLatin1String("html"))
        || type.endsWith(QLatin1String("xml")) || type.endsWith(QLatin1String("json"));
}

// True when the first kSniffBytes bytes open with a markup tag, or hold only printable ASCII plus
// tab, LF and CR. An empty array counts as text because the loop finds nothing against it. Any
// byte of 0x7F or above counts as binary, so UTF-8 text with non-ASCII letters is not taken as
// text.
bool looks_like_text(const QByteArray& data)
{
    const QByteArray head = data.left(kSniffBytes);
    // The openers are matched against at most 16 bytes after leading whitespace, lower-cased, so "
    // <!DOCTYPE html>" matches.
    const QByteArray lead = head.trimmed().left(16).toLower();
    if (lead.startsWith("<!doctype") || lead.startsWith("<html") || lead.startsWith("<?xml")
        || lead.startsWith("<head") || lead.startsWith("<body"))
        return true;
    for (char c : head) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u >= 0x7F)
            return false;
    }
    return true;
}

// The flag stays set until reset(), so a later attach() refuses and the next check_limits() fails
// the transfer as cancelled.
void DownloadCancel::cancel()
{
    std::lock_guard<std::mutex> g(mutex_);
    cancelled_ = true;
    // curl_multi_wakeup may be called from any thread; detach() waits for this lock before
    // the handle goes.
    if (multi_)
        curl_multi_wakeup(static_cast<CURLM*>(multi_));
    cv_.notify_all();
}

// Clears only the flag and leaves any attached handle alone. It is needed before the object serves
// another transfer, because cancelled() stays true otherwise.
void DownloadCancel::reset()
{
    std::lock_guard<std::mutex> g(mutex_);
    cancelled_ = false;
}

bool DownloadCancel::cancelled() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return cancelled_;
}

// Sleeps up to `seconds` or until cancel(). It returns true when cancelled, and returns true at
// once if the flag is already set. It returns false when the time runs out. The predicate keeps a
// spurious wakeup from ending the wait early.
bool DownloadCancel::wait(double seconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(
        lock, std::chrono::duration<double>(seconds), [this] { return cancelled_; });
}

// Registers the multi handle so cancel() can wake its poll. It returns false when a cancel came
// first, so run() then fails as cancelled without doing any network work. Only one handle is held:
// a second attach replaces the first.
bool DownloadCancel::attach(void* multi)
{
    std::lock_guard<std::mutex> g(mutex_);
    if (cancelled_)
        return false;
    multi_ = multi;
    return true;
}

// run() calls this right after drive() returns and before the multi handle is freed, so a later
// cancel() finds no handle to wake.
void DownloadCancel::detach()
{
    std::lock_guard<std::mutex> g(mutex_);
    multi_ = nullptr;
}

// One transfer: curl's callbacks check each header line and each piece of the body as it comes,
// and the loop in run() holds every time limit between two short polls.
class CheckedTransfer
{
public:
    // Keeps references to the request and hooks, so both must outlive run(). checked_get()
    // satisfies this by using its own arguments.
    CheckedTransfer(const GetRequest& request, const GetHooks& hooks, DownloadCancel* cancel)
        : request_(request), hooks_(hooks), cancel_(cancel)
    { }

    // result_.failure is set to none only at the end of body_ended(). Every other path leaves the
    // first failure and its text in result_.
    GetResult run()
    {
        init_curl_once();
        // An empty save_path keeps the body in memory, in result_.body.
        if (!request_.save_path.isEmpty()) {
            // Each piece's write is checked and the file takes the old one's place only whole:
            // a buffered QSaveFile flushes its last piece at commit() and renames a cut file
            // over the old one when that flush fails (a full disk).
            file_ = std::make_unique<files::ReplacingFile>();
            const files::WriteError e = file_->open(request_.save_path);
            if (e.failed()) {
                fail(GetResult::Failure::sink, QStringLiteral("无法写入临时文件: ") + e.log_text());
                return result_;
            }
        }
        // On every return these are freed in reverse order: the header list first, then the multi
        // handle, then the easy handle. Once the easy handle has been added, it is removed from
        // the multi handle further down before that happens.
        std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
        std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi(curl_multi_init(), curl_multi_cleanup);
        std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
            curl_slist_append(nullptr, "Accept-Encoding: identity"), curl_slist_free_all);
        if (!easy || !multi || !headers) {
            fail(GetResult::Failure::out_of_memory, QStringLiteral("cannot set up the request"));
            return result_;
        }
        if (!set_options(easy.get(), headers.get()))
            return result_; // the unwritten temporary file goes with file_
        curl_multi_add_handle(multi.get(), easy.get());
        // A failed attach means cancel() came before the transfer started, so drive() never runs.
        if (cancel_ && !cancel_->attach(multi.get()))
            fail(GetResult::Failure::cancelled, QStringLiteral("cancelled"));
        else
            drive(multi.get());
        if (cancel_)
            cancel_->detach();
        CURLcode code = CURLE_OK;
        bool ended = false;
        int left = 0;
        // Drains every message. With a single easy handle, at most one CURLMSG_DONE carries the
        // transfer's result. When drive() stopped on a failed check, no DONE message may come, but
        // failed_ is already set then.
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
            if (msg->msg == CURLMSG_DONE) {
                code = msg->data.result;
                ended = true;
            }
        }
        // The OS error is read before the handle is removed. fail_with() uses it to tell a refused
        // connection from other connect errors.
        long os_errno = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &os_errno);
        curl_multi_remove_handle(multi.get(), easy.get());
        // A failure already recorded by a callback or a limit wins over curl's code. For a
        // callback that returned 0, curl's code would only report a write error.
        if (!failed_) {
            if (!ended)
                fail(GetResult::Failure::network, QStringLiteral("the transfer did not end"));
            else if (code != CURLE_OK)
                fail_with(code, os_errno);
            else
                body_ended();
        }
        // A failed transfer's temporary file is cancelled, so it cannot replace the target.
        if (file_ && failed_)
            file_->cancel();
        file_.reset(); // an uncommitted file is removed here
        return result_;
    }

    // curl calls this for each header line, including each status line and the blank line that
    // ends a head. Returning anything other than the full length makes curl abort, and run() then
    // keeps the failure already recorded.
    static size_t header_line(char* data, size_t size, size_t count, void* self)
    {
        auto* t = static_cast<CheckedTransfer*>(self);
        const size_t length = size * count;
        return t->guarded([&] { return t->take_header_line(QByteArray(data, int(length))); })
            ? length
            : 0;
    }

    // Only records whether TLS bytes went out and came back on the current hop, for
    // fail_connect_timeout(). It always returns 0, as curl requires of this callback.
    static int debug_info(CURL*, curl_infotype type, char*, size_t, void* self)
    {
        auto* t = static_cast<CheckedTransfer*>(self);
        if (type == CURLINFO_SSL_DATA_OUT)
            t->tls_sent_ = true;
        else if (type == CURLINFO_SSL_DATA_IN)
            t->tls_answered_ = true;
        return 0;
    }

    // Same contract as header_line(): the full length keeps the transfer going, 0 ends it.
    static size_t body_data(char* data, size_t size, size_t count, void* self)
    {
        auto* t = static_cast<CheckedTransfer*>(self);
        const size_t length = size * count;
        return t->guarded([&] { return t->take_body(data, length); }) ? length : 0;
    }

private:
    // An option libcurl does not take (an older runtime, no memory) would leave the request
    // without a limit it relies on, so none may fail quietly.
    bool applied(CURLcode code, const char* purpose)
    {
        // Returns false after recording the failure, so the && chain in set_options() stops at the
        // first option that is not taken.
        if (code == CURLE_OK)
            return true;
        fail(code == CURLE_OUT_OF_MEMORY ? GetResult::Failure::out_of_memory
                                         : GetResult::Failure::network,
            QStringLiteral("cannot set up the request: libcurl cannot %1 (%2)")
                .arg(QLatin1String(purpose), QString::fromUtf8(curl_easy_strerror(code))));
        return false;
    }

    // easy_ is kept so headers_ended() can read the address that answered. When an option fails,
    // the options after it are never set and run() returns without starting the transfer.
    bool set_options(CURL* easy, curl_slist* headers)
    {
        easy_ = easy;
        // The percent-encoded form of the address. curl copies string options, so this local may
        // go when set_options() returns.
        const QByteArray url = request_.url.toEncoded();
        // Redirects only to an address at least as safe as the one asked.
        const bool https =
            request_.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        // The connect time-out in ms, floored at 1, because curl reads 0 as "use the default".
        // Example: 0.0004 s gives 0.4, which becomes 1 ms.
        const long connect_ms =
            static_cast<long>(std::max(1.0, request_.connect_timeout_s * 1000.0));
#if LIBCURL_VERSION_NUM >= 0x075700
        // A cancel or time limit must not wait for a name lookup still running in curl's
        // resolver thread; an older runtime without the option only waits as before.
        (void)curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
        // An https request may be redirected only to https, an http request to either. curl's own
        // connect time-out backs up check_limits(), and its timeout code is turned into the same
        // connect-time-out message in fail_with().
        return applied(curl_easy_setopt(easy, CURLOPT_URL, url.constData()), "take the address")
            && applied(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"),
                "limit the request to http and https")
            && applied(
                curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https"),
                "limit redirects to addresses as safe as the one asked")
            && applied(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L), "follow redirects")
            && applied(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects)),
                "bound the redirects")
            && applied(curl_easy_setopt(
                           easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
                "use HTTP/1.1")
            // The bytes as sent: nothing unpacks a body behind the size and length checks.
            && applied(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers), "set the headers")
            && applied(curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L),
                "leave the body undecoded")
            && (request_.user_agent.isEmpty()
                || applied(
                    curl_easy_setopt(easy, CURLOPT_USERAGENT, request_.user_agent.constData()),
                    "set the user agent"))
            && applied(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L), "run without signals")
            // A reply without a status line reaches take_body(), which refuses it with its
            // opening bytes: curl would only say "HTTP/0.9".
            && applied(curl_easy_setopt(easy, CURLOPT_HTTP09_ALLOWED, 1L),
                "pass on a reply that is not HTTP")
            // The TLS handshake's messages tell a server that does not speak https.
            && applied(curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &CheckedTransfer::debug_info),
                "watch the TLS handshake")
            && applied(curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this), "watch the TLS handshake")
            && applied(curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L), "watch the TLS handshake")
            // Straight to the server, as before: no proxy from the environment.
            && applied(curl_easy_setopt(easy, CURLOPT_PROXY, ""), "turn off proxies")
            && applied(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_ms),
                "set the connect time-out")
            && applied(
                curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CheckedTransfer::header_line),
                "check the headers")
            && applied(curl_easy_setopt(easy, CURLOPT_HEADERDATA, this), "check the headers")
            && applied(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CheckedTransfer::body_data),
                "check the body")
            && applied(curl_easy_setopt(easy, CURLOPT_WRITEDATA, this), "check the body")
            && applied(
                curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer_), "report its errors");
    }

    // Runs the transfer until it ends, fails a check or passes a time limit. Each turn does a
    // bounded piece of work, so no reply can keep the limits from being looked at.
    void drive(CURLM* multi)
    {
        // Starts the wait for the final head. headers_ended() restarts this clock on each followed
        // redirect.
        phase_start_ = Clock::now();
        while (!failed_) {
            int running = 0;
            // Does whatever work is ready without blocking. Callbacks run inside this call and may
            // set failed_, hence the check right after it.
            const CURLMcode mc = curl_multi_perform(multi, &running);
            if (failed_)
                return;
            if (mc != CURLM_OK) {
                fail(GetResult::Failure::network, QString::fromUtf8(curl_multi_strerror(mc)));
                return;
            }
            // No running transfer means curl has finished. Its result is read with
            // curl_multi_info_read in run().
            if (!running)
                return;
            if (!check_limits())
                return;
            // The wait is the smallest of one second, the deadline's remaining ms + 1, and the
            // time left on the active time-out. Example: read time-out 30 s with data last seen
            // 29.5 s ago gives about 501 ms, and a deadline 200 ms away gives 201, so the poll
            // waits 201 ms. The floor of 1 keeps the loop from spinning, and socket activity or
            // cancel() ends the wait sooner.
            int wait_ms = kLongestPollMs;
            if (!request_.deadline.isForever())
                wait_ms = static_cast<int>(
                    std::min<qint64>(wait_ms, request_.deadline.remainingTime() + 1));
            wait_ms = std::min(wait_ms,
                headers_done_ ? ms_left(request_.read_timeout_s, last_data_)
                              : ms_left(request_.connect_timeout_s, phase_start_));
            curl_multi_poll(multi, nullptr, 0, std::max(1, wait_ms), nullptr);
        }
    }

    // Checked in order: cancel first, so it is reported as cancelled even when the deadline has
    // also passed. Before the final head, only the connect time-out applies, covering connect, TLS
    // and the wait for the head. After it, silences are counted as read time-outs.
    bool check_limits()
    {
        if (cancel_ && cancel_->cancelled()) {
            fail(GetResult::Failure::cancelled, QStringLiteral("cancelled"));
            return false;
        }
        if (request_.deadline.hasExpired()) {
            fail(GetResult::Failure::deadline, QStringLiteral("not finished before its deadline"));
            return false;
        }
        if (!headers_done_) {
            if (seconds_since(phase_start_) >= request_.connect_timeout_s) {
                fail_connect_timeout();
                return false;
            }
            return true;
        }
        // A read time-out is read_timeout_s seconds without body bytes. Each one is counted and
        // the clock restarted, and the transfer fails when the count reaches max_read_timeouts.
        // Example: 10 s and a limit of 3 means 30 s of silence fails with "no data for 10 s, 3
        // times in a row". take_body() resets the count on any data.
        if (seconds_since(last_data_) < request_.read_timeout_s)
            return true;
        ++read_timeouts_;
        if (read_timeouts_ >= request_.max_read_timeouts) {
            const QString silence = QString::number(request_.read_timeout_s);
            fail(GetResult::Failure::read_timeouts,
                read_timeouts_ == 1 ? QStringLiteral("no data for %1 s").arg(silence)
                                    : QStringLiteral("no data for %1 s, %2 times in a row")
                                          .arg(silence)
                                          .arg(read_timeouts_));
            return false;
        }
        last_data_ = Clock::now();
        // The hook gets the count so far and runs under guarded(), so an exception from it ends
        // the transfer.
        if (hooks_.on_read_timeout)
            return guarded([&] {
                hooks_.on_read_timeout(read_timeouts_);
                return true;
            });
        return true;
    }

    // No exception may cross curl: one in a check or a hook ends the transfer with its text.
    template <typename F> bool guarded(F&& f)
    {
        // Once a failure is recorded, no check or hook runs again, and curl gets 0 from either
        // callback.
        if (failed_)
            return false;
        try {
            return f();
        } catch (const std::bad_alloc&) {
            fail(GetResult::Failure::out_of_memory, QStringLiteral("out of memory"));
        } catch (const std::exception& e) {
            fail(GetResult::Failure::network, QString::fromUtf8(e.what()));
        }
        return false;
    }

    // Every line of a head, including its status line, counts against kMaxHeaderLines and
    // kMaxHeaderBytes. start_reply() resets both counts, so each redirect or interim reply has its
    // own budget. Only five header names are recorded.
    bool take_header_line(const QByteArray& line)
    {
        // Only a reply's first line is its status line; one amid the headers opens nothing.
        if (!headers_done_ && status_due_ && line.startsWith("HTTP/"))
            start_reply(line);
        status_due_ = false;
        ++header_lines_;
        header_bytes_ += line.size();
        if (header_lines_ > kMaxHeaderLines)
            return refuse(GetResult::Refusal::header_lines,
                QStringLiteral("the reply sends more than %1 header lines").arg(kMaxHeaderLines));
        if (header_bytes_ > kMaxHeaderBytes)
            return refuse(GetResult::Refusal::header_bytes,
                QStringLiteral("the reply's headers pass the %1-byte cap").arg(kMaxHeaderBytes));
        // Trailer lines after a chunked body still count against the final head's caps.
        if (headers_done_)
            return true; // a chunked body's trailer: counted, not read
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            return headers_ended();
        const int colon = trimmed.indexOf(':');
        // A line without a colon, or one starting with a colon, is passed over.
        if (colon <= 0)
            return true;
        const QByteArray name = trimmed.left(colon).trimmed().toLower();
        const QByteArray value = trimmed.mid(colon + 1).trimmed();
        // Repeated headers and comma lists both add values: "Content-Length: 10, 10" gives two.
        // headers_ended() demands that all of them agree.
        if (name == "content-length")
            lengths_ += value.split(',');
        else if (name == "content-type")
            content_type_ = QString::fromLatin1(value);
        else if (name == "content-encoding")
            content_encoding_ = value.toLower();
        else if (name == "transfer-encoding")
            transfer_encoding_ = value.toLower();
        else if (name == "location") {
            has_location_ = true;
            location_ = QString::fromUtf8(value);
        }
        return true;
    }

    // A status line opens a reply: a redirect's or an interim one's headers are forgotten.
    void start_reply(const QByteArray& line)
    {
        // Example: "HTTP/1.1 404 Not Found" splits into four parts, giving status 404 and reason
        // "Not Found", the text after the first two fields and their two spaces. A missing or
        // non-numeric code gives 0, which later fails as an HTTP status. location_ is kept, so
        // redirect_refused() still sees the last target.
        const QList<QByteArray> parts = line.trimmed().split(' ');
        status_ = parts.size() > 1 ? parts[1].toInt() : 0;
        reason_ = parts.size() > 2
            ? QString::fromLatin1(line.trimmed().mid(parts[0].size() + parts[1].size() + 2))
            : QString();
        header_lines_ = 0;
        header_bytes_ = 0;
        lengths_.clear();
        content_type_.clear();
        content_encoding_.clear();
        transfer_encoding_.clear();
        has_location_ = false;
    }

    bool headers_ended()
    {
        if (status_ >= 100 && status_ < 200) {
            status_due_ = true; // an interim reply; the real one follows
            return true;
        }
        if (is_followed_redirect(status_) && has_location_) {
            status_due_ = true;
            phase_start_ = Clock::now(); // each hop has the connect time-out to answer
            hop_url_ = hop_url_.resolved(QUrl(location_));
            tls_sent_ = false;
            tls_answered_ = false;
            return true;
        }
        // This is the final head. Its fields are filled before the status check, so the caller
        // sees them even when the status fails.
        ReplyHead& head = result_.head;
        head.status = status_;
        head.reason = reason_;
        head.content_type = content_type_;
        const char* answered = nullptr;
        // The last address curl asked, after any redirects. The request's own address is used when
        // curl gives none.
        curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &answered);
        head.url = answered ? QString::fromUtf8(answered) : request_.url.toString();
        if (status_ < 200 || status_ > 299) {
            fail(GetResult::Failure::http_status,
                QStringLiteral("HTTP %1 %2").arg(status_).arg(reason_).trimmed());
            return false;
        }
        // With decoding turned off, a packed body would reach the size checks and the file still
        // packed, so any encoding other than identity is refused.
        if (!content_encoding_.isEmpty() && content_encoding_ != "identity")
            return refuse(GetResult::Refusal::encoding,
                QStringLiteral("the reply is sent with Content-Encoding %1, not identity")
                    .arg(QString::fromLatin1(content_encoding_)));
        if (!transfer_encoding_.isEmpty()) {
            if (transfer_encoding_ != "chunked")
                return refuse(GetResult::Refusal::encoding,
                    QStringLiteral("the reply is sent with Transfer-Encoding %1, not chunked")
                        .arg(QString::fromLatin1(transfer_encoding_)));
            head.chunked = true;
        }
        // Every value must parse and all must be equal: "10, 10" passes, while "10, 12", "ten" or
        // a negative value is refused. A chunked reply has its lengths checked but not kept, so
        // its end is judged by the chunk framing and body_ended() skips the length comparison.
        if (!lengths_.isEmpty()) {
            bool ok = true;
            const qint64 first = lengths_.front().trimmed().toLongLong(&ok);
            for (const QByteArray& value : lengths_) {
                bool parsed = false;
                if (value.trimmed().toLongLong(&parsed) != first || !parsed)
                    ok = false;
            }
            if (!ok || first < 0) {
                QStringList values;
                for (const QByteArray& value : lengths_)
                    values << QString::fromLatin1(value.trimmed());
                return refuse(GetResult::Refusal::length_rule,
                    QStringLiteral("the reply has conflicting or invalid Content-Length headers "
                                   "(%1)")
                        .arg(values.join(QStringLiteral(", "))));
            }
            if (!head.chunked)
                head.content_length = first;
        }
        // An announced size above the cap is refused before any body byte is stored.
        if (head.content_length && *head.content_length > request_.max_bytes)
            return refuse(GetResult::Refusal::over_cap,
                QStringLiteral("the reply announces %1 bytes, more than the %2-byte cap")
                    .arg(*head.content_length)
                    .arg(request_.max_bytes));
        // A binary request refuses a page type, and also refuses a reply whose end cannot be told
        // apart from a dropped connection.
        if (request_.body == GetRequest::Body::binary) {
            if (is_page_type(content_type_))
                return refuse(GetResult::Refusal::page,
                    QStringLiteral("the reply is a page (%1), not a file").arg(content_type_));
            if (!head.content_length && !head.chunked)
                return refuse(GetResult::Refusal::end_unproven,
                    QStringLiteral("the reply gives no Content-Length and is not chunked, so "
                                   "its end cannot be told from a cut"));
        }
        // From here check_limits() switches from the connect time-out to read time-outs, whose
        // clock starts now.
        headers_done_ = true;
        result_.headers_in = true;
        last_data_ = Clock::now();
        // on_headers runs inside the header callback's guarded() call, so an exception from it
        // fails the transfer.
        if (hooks_.on_headers)
            hooks_.on_headers(head);
        return !failed_;
    }

    bool take_body(const char* data, size_t length)
    {
        // Body bytes before any accepted head mean curl saw no status line and passed the reply on
        // as HTTP/0.9.
        if (!headers_done_) {
            // No status line came: whatever answered does not speak HTTP.
            const QByteArray start = QByteArray(data, int(std::min<size_t>(length, 40)));
            const QByteArray line =
                start.left(start.indexOf('\n') < 0 ? start.size() : start.indexOf('\n')).trimmed();
            fail(GetResult::Failure::network,
                QStringLiteral("the server does not answer in HTTP (its reply begins with \"%1\")")
                    .arg(printable(line)));
            return false;
        }
        last_data_ = Clock::now();
        read_timeouts_ = 0;
        pending_.append(data, int(length));
        // Pieces of exactly chunk_bytes are stored, and the rest waits in pending_ for more data
        // or for body_ended(). A chunk_bytes of 0 or less stores each callback's data whole.
        // Example: with 4096 and two callbacks of 3000 bytes, the first stores nothing and the
        // second stores 4096 and keeps 1904.
        const int piece = request_.chunk_bytes > 0 ? request_.chunk_bytes : pending_.size();
        while (!failed_ && !pending_.isEmpty() && pending_.size() >= piece) {
            const QByteArray chunk = pending_.left(piece);
            pending_.remove(0, piece);
            if (!store(chunk, false))
                return false;
        }
        return !failed_;
    }

    /// `last`: the body ended with this piece.
    bool store(const QByteArray& chunk, bool last)
    {
        // The piece is written first and checked against the cap after. On a refusal, run() then
        // discards the temporary file or returns the in-memory body with the failure.
        if (file_) {
            if (const files::WriteError e = file_->write(chunk); e.failed()) {
                fail(GetResult::Failure::sink, QStringLiteral("写入临时文件失败: ") + e.log_text());
                return false;
            }
        } else {
            try {
                result_.body.append(chunk);
            } catch (const std::bad_alloc&) {
                fail(GetResult::Failure::out_of_memory,
                    QStringLiteral("out of memory while storing the body"));
                return false;
            }
        }
        result_.received += chunk.size();
        // head_ fills from the first pieces up to kSniffBytes. sniff() runs once when head_ is
        // full, or on the last piece of a shorter body. Example: pieces of 300 bytes give 300,
        // then 300 + 212 = 512, and the sniff runs.
        if (head_.size() < kSniffBytes) {
            head_ += chunk.left(kSniffBytes - head_.size());
            if ((head_.size() == kSniffBytes || last) && !sniff())
                return false;
        }
        if (result_.received > request_.max_bytes)
            return refuse(GetResult::Refusal::over_cap,
                QStringLiteral("the body passed the %1-byte cap").arg(request_.max_bytes));
        // on_chunk gets the piece and the running total, which includes that piece.
        if (hooks_.on_chunk)
            hooks_.on_chunk(chunk, result_.received);
        return !failed_;
    }

    bool sniff()
    {
        // Marks the sniff as done so body_ended() does not repeat it. Only a binary request
        // refuses text.
        sniffed_ = true;
        if (request_.body == GetRequest::Body::binary && looks_like_text(head_))
            return refuse(
                GetResult::Refusal::text, QStringLiteral("the body is text or markup, not a file"));
        return true;
    }

    // Runs when curl ends with CURLE_OK. It stores the leftover bytes as the last piece, sniffs a
    // short body, compares the length, checks for an empty body, and only then commits, so the
    // file replaces the old one only after every check has passed.
    void body_ended()
    {
        if (!headers_done_) {
            fail(GetResult::Failure::network, QStringLiteral("the server sent no reply headers"));
            return;
        }
        if (!pending_.isEmpty() && !guarded([&] { return store(pending_, true); }))
            return;
        pending_.clear();
        // A body shorter than the sniffed head that came in whole pieces is looked at here.
        if (!sniffed_ && result_.received > 0 && !guarded([&] { return sniff(); }))
            return;
        const ReplyHead& head = result_.head;
        // A chunked reply has no content_length here, so its end was judged by curl from the final
        // chunk.
        if (head.content_length && *head.content_length != result_.received) {
            fail_short();
            return;
        }
        if (request_.refuse_empty && result_.received == 0) {
            refuse(GetResult::Refusal::empty, QStringLiteral("the body is empty"));
            return;
        }
        // A commit happens only when the body goes to a file. The in-memory body needs no commit.
        if (const files::WriteError e = file_ ? file_->commit() : files::WriteError(); e.failed()) {
            fail(GetResult::Failure::sink, QStringLiteral("保存文件失败: ") + e.log_text());
            return;
        }
        // Success is marked only here.
        result_.failure = GetResult::Failure::none;
        result_.error.clear();
    }

    // The count includes bytes still waiting in pending_. Example: 1000 stored plus 200 pending of
    // 2000 announced reads "after 1200 of 2000 bytes".
    void fail_short()
    {
        const ReplyHead& head = result_.head;
        if (head.content_length)
            fail(GetResult::Failure::network,
                QStringLiteral("the connection closed after %1 of %2 bytes")
                    .arg(result_.received + pending_.size())
                    .arg(*head.content_length));
        else
            fail(GetResult::Failure::network,
                QStringLiteral("the connection closed before the last chunk, after %1 bytes")
                    .arg(result_.received + pending_.size()));
    }

    // Reached from check_limits() when the wait for the final head passes connect_timeout_s, or
    // from curl's own time-out before the head. The TLS case names the current hop's host and
    // port, the plain case the request's host.
    void fail_connect_timeout()
    {
        // Connected, asked for TLS, and no answer: a plain server waits for a request line.
        if (tls_sent_ && !tls_answered_) {
            fail(GetResult::Failure::network,
                QStringLiteral("the TLS handshake with %1 got no answer within %2 s: the "
                               "server does not seem to speak https")
                    .arg(hop_address(), QString::number(request_.connect_timeout_s)));
            return;
        }
        fail(GetResult::Failure::connect_timeout,
            QStringLiteral("Connection to %1 timed out after %2 s")
                .arg(request_.url.host(), QString::number(request_.connect_timeout_s)));
    }

    QString hop_address() const
    {
        const int port = hop_url_.port(
            hop_url_.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
        return QStringLiteral("%1:%2").arg(hop_url_.host()).arg(port);
    }

    // Whether the last redirect pointed at a scheme this request may not follow.
    bool redirect_refused() const
    {
        // Without any Location there is no redirect to blame. hop_url_ holds the last target,
        // since headers_ended() resolved it.
        if (location_.isEmpty())
            return false;
        const QString scheme = hop_url_.scheme().toLower();
        const bool https =
            request_.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        return https ? scheme != QLatin1String("https")
                     : scheme != QLatin1String("http") && scheme != QLatin1String("https");
    }

    // Escapes control bytes, bytes of 0x7F and above, the quote and the backslash as \xNN in
    // lower-case hex. A CR becomes \x0d and '"' becomes \x22, so the text can sit inside the
    // quoted message.
    static QString printable(const QByteArray& bytes)
    {
        QString text;
        for (char c : bytes) {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\')
                text += QLatin1Char(c);
            else
                text += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        }
        return text;
    }

    void fail_with(CURLcode code, long os_errno)
    {
        // curl's error buffer holds a message for this transfer and is preferred over the generic
        // text for the code. Cases that break out of the switch end as a plain network failure
        // with this text.
        const QString detail = error_buffer_[0] ? QString::fromUtf8(error_buffer_)
                                                : QString::fromUtf8(curl_easy_strerror(code));
        switch (code) {
        case CURLE_PARTIAL_FILE:
            // The connection closed before the announced end, which is reported with byte counts.
            // Before the head, curl's text is used.
            if (headers_done_) {
                fail_short();
                return;
            }
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            fail(GetResult::Failure::network,
                QStringLiteral("Host %1 not found (name resolution failed)")
                    .arg(request_.url.host()));
            return;
        case CURLE_COULDNT_CONNECT:
            // Only a refused connection gets its own message. Other connect errors keep curl's
            // text.
            if (os_errno == ECONNREFUSED) {
                fail(GetResult::Failure::network, QStringLiteral("Connection refused"));
                return;
            }
            break;
        case CURLE_OPERATION_TIMEDOUT:
            // After the head, curl's own time-out is reported with curl's text.
            if (!headers_done_) {
                fail_connect_timeout();
                return;
            }
            break;
        case CURLE_OUT_OF_MEMORY:
            // curl's own limit on one header line, above ours on the whole head.
            if (!headers_done_) {
                refuse(GetResult::Refusal::header_bytes,
                    QStringLiteral("the reply's headers pass the %1-byte cap")
                        .arg(kMaxHeaderBytes));
                return;
            }
            fail(GetResult::Failure::out_of_memory, detail);
            return;
        case CURLE_TOO_MANY_REDIRECTS:
            fail(GetResult::Failure::network,
                QStringLiteral("more than %1 redirects").arg(kMaxRedirects));
            return;
        case CURLE_UNSUPPORTED_PROTOCOL:
            if (redirect_refused()) {
                fail(GetResult::Failure::network,
                    QStringLiteral("a redirect to a less safe address was refused (%1)")
                        .arg(detail));
                return;
            }
            // curl's word for a status line it cannot read ("Unsupported HTTP version ...").
            fail(GetResult::Failure::network,
                QStringLiteral("the server's status line is not valid HTTP (%1)").arg(detail));
            return;
        case CURLE_WEIRD_SERVER_REPLY:
            fail(GetResult::Failure::network,
                QStringLiteral("the server's reply is not valid HTTP (%1)").arg(detail));
            return;
        case CURLE_SSL_CONNECT_ERROR:
            fail(GetResult::Failure::network,
                QStringLiteral("the TLS handshake with %1 failed: the server does not seem to "
                               "speak https (%2)")
                    .arg(hop_address(), detail));
            return;
        case CURLE_GOT_NOTHING:
            fail(GetResult::Failure::network,
                QStringLiteral("the server closed the connection without a reply"));
            return;
        default:
            break;
        }
        fail(GetResult::Failure::network, detail);
    }

    // Always returns false, so callers can hand the result straight back to curl.
    bool refuse(GetResult::Refusal refusal, const QString& reason)
    {
        fail(GetResult::Failure::refused, reason);
        result_.refusal = refusal;
        return false;
    }

    // The first failure wins and later ones are dropped, so the result reports what went wrong
    // first.
    void fail(GetResult::Failure failure, const QString& error)
    {
        if (failed_)
            return;
        failed_ = true;
        result_.failure = failure;
        result_.error = error;
    }

    const GetRequest& request_;
    const GetHooks& hooks_;
    DownloadCancel* cancel_;
    GetResult result_;
    bool failed_ = false;
    CURL* easy_ = nullptr;
    // Zeroed, so an empty first byte means curl wrote no message.
    char error_buffer_[CURL_ERROR_SIZE] = {};
    std::unique_ptr<files::ReplacingFile> file_;

    Clock::time_point phase_start_; // of the wait for the final headers
    Clock::time_point last_data_; // last body bytes, or the end of the headers
    int read_timeouts_ = 0;
    bool headers_done_ = false;

    // The reply whose headers are coming in.
    int status_ = 0;
    QString reason_;
    int header_lines_ = 0;
    qint64 header_bytes_ = 0;
    // Every Content-Length value of the current head, one per comma-separated item across repeated
    // headers.
    QList<QByteArray> lengths_;
    QString content_type_;
    QByteArray content_encoding_;
    QByteArray transfer_encoding_;
    bool has_location_ = false;
    QString location_; // the last redirect's target, as sent
    // Initialised from request_, which is declared earlier and so is already bound.
    QUrl hop_url_ = request_.url; // the address asked now, after the redirects so far
    bool tls_sent_ = false; // this hop's TLS handshake has begun ...
    bool tls_answered_ = false; // ... and the server answered it
    bool status_due_ = true; // the next header line opens a reply

    QByteArray pending_; // body bytes short of one chunk
    QByteArray head_; // the first bytes, for the text sniff
    bool sniffed_ = false;
};

// Blocks the calling thread until the transfer ends. The hooks are called on this thread from
// inside curl's callbacks or the poll loop. cancel may be null, and another thread may call its
// cancel() at any time.
GetResult checked_get(const GetRequest& request, const GetHooks& hooks, DownloadCancel* cancel)
{
    CheckedTransfer transfer(request, hooks, cancel);
    return transfer.run();
}

} // namespace kvt
