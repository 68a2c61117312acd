// The on-demand queries of the tester's serial number and firmware versions: clear the answer
// fields on the protocol object, send the command, then poll the fields until they hold an
// acceptable answer, resending a few times. Answers arrive only inside the poll tick, which
// runs on the GUI thread like these timers; GUI thread only.
#pragma once

#include "device_handle.h"
#include "kvt_log.h"
#include "tester_answers.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace kvt {

class KVTProtocol;

/// How long a query waits; tests shrink these.
struct QueryTimings
{
    int timeout_ms = 3000; ///< single shot after every send
    int poll_ms = 100; ///< repeating look at the answer fields
    int retry_delay_ms = 500; ///< pause between giving up on a send and the resend
};

/// What the answer fields hold right now.
enum class AnswerState {
    absent, ///< not (all) written yet
    blank, ///< written, but blank after trimming (a serial number only)
    fallback, ///< a fallback word: the tester's answer was damaged
    implausible, ///< text that fails the plausibility rules
    acceptable,
};

AnswerState sn_answer_state(const KVTProtocol& protocol);
AnswerState version_answer_state(const KVTProtocol& protocol);

/// One query kind's state machine: idle, or busy (waiting for an answer, or pausing before a
/// resend). At most one time-out and one poll run at a time; presses while busy are ignored.
class DeviceQuery : public QObject
{
    Q_OBJECT

public:
    struct Kind
    {
        const char* name; ///< "SN" or "version", for log lines
        std::function<void(KVTProtocol&)> clear;
        std::function<void(KVTProtocol&)> send;
        std::function<AnswerState(const KVTProtocol&)> state;
        /// Writes a status text into the query's field(s).
        std::function<void(const QString&)> show_status;
        /// Writes the accepted answer into the query's field(s).
        std::function<void(const KVTProtocol&)> show_answer;
    };

    using HandleSource = std::function<std::shared_ptr<DeviceHandle>()>;

    static constexpr int kMaxRetries = 3;

    DeviceQuery(Kind kind, HandleSource handle, QueryTimings timings, QObject* parent = nullptr);

    /// The button press: starts a query, or shows why it cannot (no handle, no protocol
    /// object); ignored while busy.
    void start();

    bool busy() const { return querying_; }

    int retry_count() const { return retry_count_; }

    int max_retries() const { return max_retries_; }

    /// Commands sent since construction (first sends and resends).
    int sends() const { return sends_; }

private:
    KVTProtocol* protocol() const;
    void start_waiting();
    void poll();
    void check_response();
    void trigger_retry();
    void retry_query();
    void succeed(const KVTProtocol& protocol);
    void end(const QString& status);
    void stop_timers();

    Kind kind_;
    HandleSource handle_;
    QueryTimings timings_;
    kvt::log::Logger log_;
    bool querying_ = false;
    int retry_count_ = 0;
    int max_retries_ = kMaxRetries;
    int sends_ = 0;
    QTimer timeout_timer_; // single shot after each send
    QTimer poll_timer_; // repeating while waiting
    QTimer retry_timer_; // single shot before a resend
};

} // namespace kvt
