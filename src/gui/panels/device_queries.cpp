/*
 * Judges an answer as absent, blank, fallback, implausible or acceptable, and drives one query
 * through send, poll, timeout and retry. start clears the old answer and sends. The repeating poll
 * timer accepts a good answer early or retries a refused one, and the single-shot timeout retries
 * or ends the query. Each retry waits retry_delay_ms, resends and restarts both waits, so one
 * press sends at most max_retries_ + 1 times. succeed and end stop every timer and clear
 * querying_, which lets the next press start.
 */
#include "device_queries.h"

#include "kvt_loggers.h"
#include "kvt_protocol.h"

#include <exception>
#include <stdexcept>

namespace kvt {

AnswerState sn_answer_state(const KVTProtocol& protocol)
{
    // A raw empty string means no answer yet. A whitespace-only answer counts as blank: poll keeps
    // waiting on it, but the timeout treats it as a refused answer.
    if (protocol.sn_data.isEmpty())
        return AnswerState::absent;
    const QString sn = protocol.sn_data.trimmed();
    if (sn.isEmpty())
        return AnswerState::blank;
    if (sn_fallback_words().contains(sn))
        return AnswerState::fallback;
    return _is_valid_sn(sn) ? AnswerState::acceptable : AnswerState::implausible;
}

AnswerState version_answer_state(const KVTProtocol& protocol)
{
    const QString* fields[] = { &protocol.software_version, &protocol.hardware_version,
        &protocol.bootloader_version };
    // All three fields must be present before any is judged, and a fallback word in any field wins
    // over an invalid one.
    for (const QString* f : fields) {
        if (f->isEmpty())
            return AnswerState::absent;
    }
    for (const QString* f : fields) {
        if (version_fallback_words().contains(f->trimmed()))
            return AnswerState::fallback;
    }
    for (const QString* f : fields) {
        if (!_is_valid_version(*f))
            return AnswerState::implausible;
    }
    return AnswerState::acceptable;
}

DeviceQuery::DeviceQuery(Kind kind, HandleSource handle, QueryTimings timings, QObject* parent)
    : QObject(parent), kind_(std::move(kind)), handle_(std::move(handle)), timings_(timings),
      log_(gui_panels_log())
{
    // Only the poll timer repeats; the timeout and retry timers fire once per wait.
    timeout_timer_.setSingleShot(true);
    retry_timer_.setSingleShot(true);
    connect(&timeout_timer_, &QTimer::timeout, this, &DeviceQuery::check_response);
    connect(&poll_timer_, &QTimer::timeout, this, &DeviceQuery::poll);
    connect(&retry_timer_, &QTimer::timeout, this, &DeviceQuery::retry_query);
}

KVTProtocol* DeviceQuery::protocol() const
{
    // The handle is looked up on each call, so the handle current at that moment is the one
    // polled.
    const auto handle = handle_ ? handle_() : nullptr;
    return handle ? handle->kvt_protocol() : nullptr;
}

void DeviceQuery::start()
{
    const auto handle = handle_ ? handle_() : nullptr;
    if (!handle) {
        kind_.show_status(QStringLiteral("设备未连接"));
        return;
    }
    KVTProtocol* p = handle->kvt_protocol();
    if (!p) {
        kind_.show_status(QStringLiteral("KVT协议不可用"));
        return;
    }
    // The connection checks run before the busy check, so a press without a device shows its
    // status even while a query is running.
    if (querying_) {
        log_.warning("{} query already running, press ignored", kind_.name);
        return;
    }
    try {
        querying_ = true;
        // Clearing first keeps an answer left from an earlier query from being accepted as this
        // one's.
        kind_.clear(*p);
        kind_.send(*p);
        ++sends_;
        // Each press starts a fresh retry budget.
        retry_count_ = 0;
        max_retries_ = kMaxRetries;
        start_waiting();
        kind_.show_status(QStringLiteral("查询中..."));
        log_.info("{} query sent", kind_.name);
    } catch (const std::exception& e) {
        log_.error("{} query failed: {}", kind_.name, e.what());
        end(QStringLiteral("查询失败"));
    }
}

void DeviceQuery::start_waiting()
{
    timeout_timer_.start(timings_.timeout_ms);
    poll_timer_.start(timings_.poll_ms);
}

void DeviceQuery::poll()
{
    try {
        const KVTProtocol* p = protocol();
        if (!p)
            return;
        // Absent and blank answers keep the poll running until the timeout.
        switch (kind_.state(*p)) {
        case AnswerState::absent:
        case AnswerState::blank:
            return;
        case AnswerState::acceptable:
            succeed(*p);
            return;
        case AnswerState::fallback:
        case AnswerState::implausible:
            log_.warning("{} answer refused, retrying", kind_.name);
            trigger_retry();
            return;
        }
    } catch (const std::exception& e) {
        log_.error("{} poll failed: {}", kind_.name, e.what());
    }
}

void DeviceQuery::check_response()
{
    try {
        // Polling stops at the timeout, so the judgement made here decides alone.
        poll_timer_.stop();
        const KVTProtocol* p = protocol();
        if (!p) {
            end(QStringLiteral("协议错误"));
            return;
        }
        const AnswerState state = kind_.state(*p);
        if (state == AnswerState::acceptable) {
            succeed(*p);
        } else if (state != AnswerState::absent) {
            trigger_retry();
        } else if (retry_count_ < max_retries_) {
            log_.warning("{} query timed out, retrying", kind_.name);
            trigger_retry();
        } else {
            log_.warning("{} query timed out", kind_.name);
            end(QStringLiteral("查询超时"));
        }
    } catch (const std::exception& e) {
        log_.error("{} response check failed: {}", kind_.name, e.what());
        end(QStringLiteral("响应错误"));
    }
}

// The timers stop during the delay, so poll does not see the same refused answer again and spend
// another retry.
void DeviceQuery::trigger_retry()
{
    if (retry_count_ < max_retries_) {
        ++retry_count_;
        log_.info("{} query retry {}/{}", kind_.name, retry_count_, max_retries_);
        stop_timers();
        retry_timer_.start(timings_.retry_delay_ms);
        return;
    }
    log_.error("{} query gave up after {} retries", kind_.name, max_retries_);
    end(QStringLiteral("查询失败(重试超限)"));
}

void DeviceQuery::retry_query()
{
    try {
        KVTProtocol* p = protocol();
        // A missing protocol object is turned into an exception, so the catch below ends the query
        // with a status text.
        if (!p)
            throw std::runtime_error("no protocol object to resend on");
        kind_.clear(*p);
        kind_.send(*p);
        ++sends_;
        kind_.show_status(
            QStringLiteral("重试查询中(%1/%2)...").arg(retry_count_).arg(max_retries_));
        start_waiting();
    } catch (const std::exception& e) {
        log_.error("{} query resend failed: {}", kind_.name, e.what());
        end(QStringLiteral("重试失败"));
    }
}

void DeviceQuery::succeed(const KVTProtocol& protocol)
{
    stop_timers();
    querying_ = false;
    kind_.show_answer(protocol);
    log_.info("{} query answered", kind_.name);
}

void DeviceQuery::end(const QString& status)
{
    // Every end stops both timers, so a finished query never reports twice.
    stop_timers();
    querying_ = false;
    kind_.show_status(status);
}

void DeviceQuery::stop_timers()
{
    timeout_timer_.stop();
    poll_timer_.stop();
    retry_timer_.stop();
}

} // namespace kvt
