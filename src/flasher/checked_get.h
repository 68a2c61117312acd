// The one HTTP GET for everything this program fetches from the update server: firmware images,
// version answers and the updater. checked_get() reads the transfer with libcurl on the calling
// thread and blocks it until the reply is taken or refused; its hooks run synchronously on that
// thread, and it posts nothing anywhere. DownloadCancel stops it at once from any thread.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QUrl>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace kvt {

/// Most header lines one reply may send (status line included); a reply past it is refused.
constexpr int kMaxHeaderLines = 100;
/// Most header bytes one reply may send.
constexpr qint64 kMaxHeaderBytes = 64 * 1024;
/// Redirects followed before the request fails.
constexpr int kMaxRedirects = 10;

/// Stops a checked GET, and a wait between attempts, from any thread.
class DownloadCancel
{
public:
    /// The GET in progress ends at once with `cancelled`, and so does every later one until
    /// reset(). Any thread.
    void cancel();
    void reset();
    bool cancelled() const;
    /// Waits up to `seconds`; true when cancelled before or during the wait.
    bool wait(double seconds);

private:
    friend class CheckedTransfer;
    /// Registers the running transfer's multi handle so that cancel() wakes it; false when
    /// already cancelled.
    bool attach(void* multi);
    void detach();

    mutable std::mutex mutex_; // guards cancelled_ and multi_
    std::condition_variable cv_;
    bool cancelled_ = false;
    void* multi_ = nullptr;
};

struct GetRequest
{
    enum class Body {
        binary, ///< a file: refused when it is a page or text, or when its end cannot be proven
        text, ///< an answer such as JSON
    };

    QUrl url;
    QByteArray user_agent; ///< empty: none sent
    Body body = Body::binary;
    qint64 max_bytes = 0; ///< a body longer than this is refused
    bool refuse_empty = false;
    double connect_timeout_s = 15.0; ///< from the request until the final reply's headers are in
    double read_timeout_s = 8.0; ///< longest silence while the body arrives
    int max_read_timeouts = 1; ///< read time-outs in a row that end the transfer
    QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever); ///< for the whole GET
    /// When set the body goes into a temporary file beside this path, each write checked, which
    /// takes its place only when the reply is taken; the body is not kept in memory then.
    QString save_path;
    /// on_chunk gets the body in pieces this large (the last shorter); 0: as it comes.
    int chunk_bytes = 8192;
};

/// The final reply's headers, after redirects.
struct ReplyHead
{
    int status = 0;
    QString reason; ///< the status line's reason phrase
    std::optional<qint64> content_length;
    QString content_type; ///< as sent, empty when absent
    bool chunked = false;
    QString url; ///< the address that answered
};

struct GetHooks
{
    /// The final headers passed every check; the body follows.
    std::function<void(const ReplyHead& head)> on_headers;
    /// One piece of the body has been stored; `received` counts every body byte so far.
    std::function<void(const QByteArray& chunk, qint64 received)> on_chunk;
    /// A silence of read_timeout_s that did not end the transfer; `count` in a row.
    std::function<void(int count)> on_read_timeout;
};

struct GetResult
{
    enum class Failure {
        none,
        network, ///< connection, transfer or protocol error (a cut body included)
        connect_timeout, ///< no final headers within connect_timeout_s
        http_status, ///< the final status is not 2xx
        refused, ///< the reply broke a rule below
        read_timeouts, ///< max_read_timeouts silences in a row
        deadline,
        cancelled,
        out_of_memory, ///< storing the body ran out of memory
        sink, ///< the file could not be written
    };
    enum class Refusal {
        none,
        header_lines,
        header_bytes,
        encoding, ///< a Content-Encoding other than identity, a Transfer-Encoding but chunked
        length_rule, ///< conflicting or invalid Content-Length headers
        over_cap, ///< announced or sent more than max_bytes
        end_unproven, ///< binary without Content-Length and not chunked
        page, ///< binary with a page's Content-Type
        text, ///< binary whose body is text or starts with markup
        empty,
    };

    Failure failure = Failure::network;
    Refusal refusal = Refusal::none;
    bool headers_in = false; ///< the final headers were taken before the end
    ReplyHead head; ///< status, reason and url also for an http_status failure
    QByteArray body; ///< the whole body, unless it went to save_path
    qint64 received = 0; ///< body bytes that came
    QString error; ///< why it failed, in English; empty when taken

    bool ok() const { return failure == Failure::none; }
};

/// Runs one GET to its end on the calling thread. Taken (ok()) means: a 2xx status, identity
/// encoding, headers under their caps, at most max_bytes, and a body whose end was proven by
/// its Content-Length or its last chunk (a text answer may also end with the connection).
/// With save_path a failed GET leaves no file behind.
GetResult checked_get(
    const GetRequest& request, const GetHooks& hooks = {}, DownloadCancel* cancel = nullptr);

/// Content-Type of a page rather than a file (HTML, XML, JSON, any text/).
bool is_page_type(const QString& content_type);
/// Opening bytes of a page or text rather than a binary file: markup at the start, or nothing
/// but printable text.
bool looks_like_text(const QByteArray& head);

} // namespace kvt
