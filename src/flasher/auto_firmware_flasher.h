// The system firmware flasher: one flash run downloads the image, checks it, brings the tester
// into its bootloader on the same port object the device handle lent it, and sends the image
// with YMODEM. A run has a thread of its own. Status, progress and completion reach the caller's
// callbacks on one thread, the flasher's `ui_daemon`, in the order the run made them, never on
// the GUI thread, and nothing of a run comes after its completion. The device choice alone is
// asked on the thread that needs the answer (the run's or its detection thread). Setters,
// start_auto_flash, start_direct_flash and stop_flash may be called from any thread.
//
// A run writes only into the chosen tester: the record its caller gives (set_chosen_tester), or
// else the tester on its port object when the run begins, with the serial number read over the
// link. Every port it takes, in either mode, is one the finder (TesterFinder) shows to be that
// tester; two it cannot tell apart go to the device choice, never the first. A tester that
// cannot be shown to be the chosen one gets no command and no byte: the step fails with the
// finder's reason, which the completion report carries (FlashEnd::cause). A cancelled device
// choice ends the run.
#pragma once

#include "device_discovery.h"
#include "firmware_downloader.h"
#include "flasher_timings.h"
#include "serial_port.h"
#include "tester_answers.h"
#include "tester_identity.h"
#include "update_server_config.h"
#include "ymodem.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kvt {

class KVTProtocol;

/// Where a flasher's server, waits and time-outs come from; tests shorten them.
struct FlasherOptions
{
    UpdateServerConfig server;
    FlasherTimings timings;
    DownloadTimings download;
    YmodemTimings ymodem;
    /// The name the image carries in the YMODEM file block.
    QString ymodem_file_name = QStringLiteral("KVT_MPP_V2.bin");
    /// Test seam: called on the run's thread at the named points of a run ("run", "checked",
    /// "connect", "detect", "transfer", "ending": before the run's end is reported); unset in the
    /// program.
    std::function<void(const char* point)> checkpoint;
};

/// Why a run ended without success, as its completion report gives it: a caller that can wait
/// for the tester to come back tells a lost tester from a failure that would only repeat.
enum class FlashFailure {
    none, ///< the run succeeded
    stopped, ///< stop_flash, or the user declined the device choice
    port_lost, ///< the tester's port went away (or would not open) before a data block was acknowledged
    no_answer, ///< the port stayed, but no data block was acknowledged
    lost_in_transfer, ///< the port went away after the first data block was acknowledged
    other, ///< anything else: the image, the server, a refused start, a tester it cannot tell
};

/// A run's completion report.
struct FlashEnd
{
    bool success = false;
    FlashFailure failure = FlashFailure::other;
    /// Why the run failed in the engineer's words, where a step knew more than "failed": the
    /// finder's refusal ("未找到所选的测试仪 …"), a cancelled choice. Empty otherwise.
    QString cause = {};
};

/// The sender's text view during a flash: each non-empty line becomes the status "烧录: " + line.
class FlashTextView : public TextView
{
public:
    explicit FlashTextView(std::function<void(const QString&)> status) : status_(std::move(status))
    { }

    void append(const QString& text) override;

private:
    std::function<void(const QString&)> status_;
};

class AutoFirmwareFlasher
{
public:
    using ProgressCallback = std::function<void(int)>;
    using StatusCallback = std::function<void(const QString&)>;
    using CompleteCallback = std::function<void(bool)>;
    using DebugCallback = std::function<void()>;
    using EndCallback = std::function<void(const FlashEnd&)>;

    static constexpr int kNormalModeBaud = 921600;
    static constexpr int kBootloaderBaud = 115200;
    static constexpr int kEntryAttempts = 3;
    static constexpr int kConnectTries = 3;
    /// The name in the file block when the options name none, for the kernel image too.
    static constexpr const char* kFileName = "KVT_MPP_V2.bin";

    /// Borrows the handle's port object and protocol object (null: the tester is in bootloader
    /// mode); both must outlive the flasher. The flasher never closes the port for good: the
    /// handle that lent it does. Starts `ui_daemon`.
    AutoFirmwareFlasher(
        SerialPortPtr serial_port, KVTProtocol* kvt_protocol, FlasherOptions options = {});
    /// Stops a running flash (closing the port), joins every thread of the flasher, and lets
    /// `ui_daemon` deliver what is queued. No lock is held while a thread is joined. A
    /// device-choice callback still waiting for the user is waited for: wake it first, or
    /// destroy the flasher only once idle() is true.
    virtual ~AutoFirmwareFlasher();
    AutoFirmwareFlasher(const AutoFirmwareFlasher&) = delete;
    AutoFirmwareFlasher& operator=(const AutoFirmwareFlasher&) = delete;

    // Callbacks: set from any thread, called on the flasher's threads; their errors are logged.
    void set_progress_callback(ProgressCallback callback);
    void set_status_callback(StatusCallback callback);
    void set_complete_callback(CompleteCallback callback);
    /// The completion with why the run failed; called right after the complete callback.
    void set_end_callback(EndCallback callback);
    /// Asked when bootloader ports cannot be told apart; may block until the user answers. A
    /// row the finder shows to be the chosen tester has kChosenMark after its description.
    void set_multi_device_callback(DeviceChoiceCallback callback);
    static constexpr const char* kChosenMark = " (所选的测试仪)";

    /// The tester the runs work on, recorded when the update began; set before a start. Unset
    /// (or empty), a run records the tester on its port object when it begins.
    void set_chosen_tester(ChosenTester chosen);
    /// The record the last run worked on, with the serial number it read; empty before a run.
    ChosenTester chosen_tester() const;
    /// What the last run's looks knew of the ports at its end (which are another tester's), for
    /// the next look for the same tester; empty before a run.
    TesterFinder tester_finder() const;
    /// The cause of the last run's failure (FlashEnd::cause); empty after a success.
    QString failure_cause() const;
    /// Called when the clean-up of the protocol object fails.
    void set_debug_callback(DebugCallback callback);

    /// Starts a flash run on a thread of its own and returns at once (it never waits for an
    /// earlier run's thread); false when one is running. The image is always downloaded afresh
    /// (`force_download` has no effect).
    bool start_auto_flash(bool force_download = false);
    /// Stops a running flash: closes the port, wakes every wait; no later step reopens the port
    /// or sends a block. The run then ends with completion false; is_flashing clears then. A
    /// stop while no run goes on holds for the next run this flasher begins, which then ends at
    /// once with completion false (a stop that raced its run's start is never lost).
    void stop_flash();
    /// The direct flash (four steps, the "rb -E" readiness test before the transfer) on a
    /// thread of its own; returns at once. `firmware_path` empty: the server's image, downloaded
    /// afresh; else that file's bytes, read on the run's thread and passed through the download's
    /// image checks. False when a run goes on (a status, no completion: the completion is that
    /// run's) or the port object is absent or closed (a status, then completion false);
    /// otherwise the completion comes as for start_auto_flash.
    bool start_direct_flash(const QString& firmware_path);
    /// The same direct flash on the caller's thread (never the GUI thread): true on success.
    bool _flash_firmware_direct(const QString& firmware_path = QString());

    /// True from an accepted start until the run's own end.
    std::atomic<bool> is_flashing { false };
    /// True when no run goes on, every thread of the flasher but `ui_daemon` has ended and every
    /// report has been delivered: destroying the flasher then waits for nothing.
    bool idle() const;
    /// Number and count of the steps of the run (5; 4 for the direct flash).
    std::atomic<int> current_step_num { 0 };
    std::atomic<int> total_steps { 5 };
    QString current_step() const;

    FirmwareDownloader& downloader() { return downloader_; }

    // ---- reports (any thread) ------------------------------------------------------------
    /// Logs and queues a status for `ui_daemon`; never blocks.
    void _update_status(const QString& message);
    /// The progress rule: no fall, repeats only of the listed values, test and update as one.
    void _update_progress(int progress);
    /// Marks step `step_num`, passes its base progress (if it has one), says "[n/total] name".
    void _update_step(int step_num, const QString& step_name);
    /// The downloader's reports: p % becomes p × 0.2 overall; a status gets "[1/5] " in front.
    void _on_download_progress(int percent);
    void _on_download_status(const QString& status);

    // ---- steps of a run (the run's thread) -------------------------------------------------
    /// Brings the tester into its bootloader; true when the port object is open on it.
    virtual bool _enter_bootloader(int max_retries = kEntryAttempts);
    bool _reconnect_device_before_retry();
    bool _enter_bootloader_attempt();
    /// Closes the port object, points it at `port` (115200 for a bootloader type) and reopens
    /// it with 5 s time-outs; up to `max_retries` tries.
    bool _safe_serial_connect(const QString& port, int baudrate, const QString& device_type,
        int max_retries = kConnectTries);
    /// Reads away what the port still delivers of the normal-mode stream, under serial_lock.
    bool _verify_bootloader_stability();
    bool _flash_firmware();
    bool _flash_firmware_with_path(const QString& firmware_path);
    /// Writes "rb -E" CR and waits for a C; call with serial_lock held.
    bool _test_ymodem_readiness();
    /// Runs the sender on a worker thread for at most `timeout` seconds (default 300 s). A
    /// time-out is a failure and closes the port object.
    bool _ymodem_memory_with_timeout(const QByteArray& firmware_data, const QString& file_name,
        std::shared_ptr<TextView> textview, std::function<void(int)> progress_callback,
        std::optional<double> timeout = std::nullopt);

protected:
    /// Stops and joins every thread; the kernel flasher calls it before its own parts go.
    void shutdown();
    /// Waits `seconds` unless the run is stopped; false when it was.
    bool pause(double seconds);
    bool stopping() const;
    /// The test seam of FlasherOptions, if set.
    void checkpoint(const char* point) const;

    /// The port the run began on (empty without a port object).
    const QString& start_port() const { return start_port_; }

    /// A mode command sent with retries: `send` up to `tries` times until one goes out; before
    /// each retry `before_retry` (if set) gets the try's number, then `port` (if open) is
    /// cleared and `flush_wait_s` waited; after a try that went out, `command_wait_s`. A failed
    /// try is logged as "Sending the <name> command failed". True once a try went out.
    struct CommandTries
    {
        const char* name;
        int tries;
        std::function<void()> send;
        SerialPortPtr port;
        double flush_wait_s;
        double command_wait_s;
        std::function<void(int)> before_retry;
    };

    bool send_with_retries(const CommandTries& command);
    /// The existing bootloader port the finder answered, or one of its candidates by the
    /// device choice, with the statuses; none when cancelled or without a choice.
    std::optional<QString> choose_bootloader_port(const FoundTester& found);
    /// A report from a helper thread of run `run`: dropped once that run has completed.
    void helper_status(quint64 run, const QString& message);
    void helper_progress(quint64 run, int progress);
    /// The number of the run going on (or of the last one).
    quint64 current_run() const;

    /// What the run knows of its own tester. Guarded by own_mutex_: the run's thread and its
    /// detection threads both feed it listings.
    struct OwnTester
    {
        enum class Began { unknown, normal, bootloader };
        Began began = Began::unknown;
        QString port; ///< the port the run began on
        bool watching = false; ///< `finder` has the record, its origin and a first listing
        TesterFinder finder; ///< finds the chosen tester in every listing
        QStringList ignored; ///< bootloader ports seen that are not the run's tester
        QString kept; ///< the port a step found and opens by name (keep_found_port)
        TesterMode kept_mode = TesterMode::normal;
        bool kept_left = false; ///< `kept` was missing from a listing since
    };

    /// Takes one listing of every port into what the run knows of its tester.
    void observe_ports(const std::vector<PortInfo>& listing);
    /// The finder's answer over the last listing (taken now when `listing` is null); for normal
    /// mode it asks candidates their serial number. Ports that are another tester's are logged
    /// once and go to `ignored`.
    FoundTester find_own(TesterMode mode, const std::vector<PortInfo>* listing = nullptr,
        QStringList* ignored = nullptr);
    /// The rows of a device choice over `ports`, the chosen tester's marked.
    std::vector<DevicePair> choice_rows(const std::vector<PortInfo>& ports) const;
    /// Notes why no port could be taken; the completion report carries the last one.
    void set_cause(const QString& cause);

    /// The tester's own port had left the listing when the run looked for it: it restarted
    /// under the run, even where the port object has not noticed yet. The run's failure then
    /// counts as its port lost.
    void note_own_port_left() { own_port_left_ = true; }

    /// A step found `port` and is about to wait and open it by name: from now on every listing
    /// notes whether it left.
    void keep_found_port(const QString& port, TesterMode mode);
    /// After the waits (or the open), before anything goes to `port` or its name is vouched:
    /// whether it stayed listed since keep_found_port and is still what find_own(mode) shows
    /// (`picked` in the device choice: still among the candidates). False, with the reason as
    /// status and cause, when not.
    bool confirm_found_port(const QString& port, TesterMode mode, bool picked);
    /// Whether the port of keep_found_port was missing from a listing since.
    bool kept_port_left() const;

    /// A pause after a mode command that keeps looking at the ports every detection interval,
    /// so that a port that comes up meanwhile is seen coming up while the run's port is listed.
    bool watching_pause(double seconds);

    /// Right before the run's first bootloader or fastboot command: a listing, so that the ports
    /// there now count as having come up while the run's own port was listed.
    void before_first_command();

    /// Before the run touches the tester: the record (the caller's, or taken now from the port
    /// object, its serial number read over the link) and whether the port object is on the
    /// chosen tester. False, with the reason as status and cause, when it is another tester.
    bool confirm_chosen_tester();

    /// The kernel flasher has taken the tester on `port` in normal mode: the run's tester is
    /// the one on that port from now on.
    void began_in_normal_mode(const QString& port);

    /// The run began on a tester in bootloader mode: it keeps that port.
    bool began_in_bootloader() const;

    /// The user cancelled a device choice in this run: no further attempt follows.
    bool choice_cancelled() const { return choice_cancelled_; }

    /// The detection's answer: a port, or why there is none.
    struct Detected
    {
        std::optional<QString> port;
        bool cancelled = false; ///< the user cancelled the device choice
        QStringList ignored; ///< bootloader ports listed that are not the run's tester
        QString refusal; ///< the finder's reason at the last look
    };

    /// The status for an attempt whose detection found no port: a cancel, other testers' ports
    /// only, or `otherwise`.
    void report_not_detected(const Detected& detected, const QString& otherwise);
    /// The run's detection thread: a bootloader port that may be the run's tester (several go
    /// to the device choice), or none (time-out, cancel, stop).
    Detected detect_bootloader_port();
    /// Takes over the bootloader port the detection found, then checks it is stable; false,
    /// with the status, when it cannot be opened.
    bool connect_found_bootloader(const QString& port);

    SerialPortPtr serial_port_;
    KVTProtocol* kvt_protocol_ = nullptr; // not owned (or own_protocol_)
    std::unique_ptr<KVTProtocol> own_protocol_; // the kernel flasher's fastboot sender
    const FlasherTimings timings_;
    const YmodemTimings ymodem_timings_;
    const QString ymodem_file_name_;
    const std::function<void(const char*)> checkpoint_;
    std::mutex serial_lock_; // guards the port during the drain and the direct transfer

private:
    struct Reports;
    struct Detection;

    void _run_flash_process();
    void _complete_flash(bool success);
    /// Why the run that ends now failed (run's thread, at its end).
    FlashFailure failure_of_run() const;
    /// The port the run works on has gone: lost, or closed and no longer listed.
    bool port_gone() const;
    bool begin_run();
    /// Steps 1 to 3, the same in the flash run and the direct flash; `file_path` empty: the
    /// server's image.
    bool first_steps(const QString& file_path = QString());
    bool download_step();
    /// Step 1 of a direct flash of a local file: its bytes, as a download would give them.
    std::optional<DownloadedImage> read_file_step(const QString& path);
    bool check_step(const std::optional<DownloadedImage>& image);
    /// A direct flash after its start was accepted.
    bool direct_run(const QString& firmware_path);
    /// The direct flash's refusals before a run begins; true when it may begin.
    bool direct_may_begin();
    /// Right before a transfer: both buffers cleared, `settle_s` waited; false when the run was
    /// stopped meanwhile, or the port failed (with the status).
    bool flush_before_transfer(double settle_s);
    /// The checked image through the time-out guard, the sender's lines and `progress` kept to
    /// run `run`; says `success` or the failure.
    bool send_image(
        quint64 run, std::function<void(int)> progress, double timeout_s, const QString& success);
    /// A start refused while no run goes on: `why`, then completion false, in that order.
    void refuse_start(const QString& why);
    DeviceChoiceCallback multi_device_callback() const;
    DebugCallback debug_callback() const;
    /// Below every percent again (the direct flash).
    void reset_progress();
    /// Keeps a helper thread of the run until it has ended; `done` is set by its last act.
    void keep_thread(std::thread thread, std::shared_ptr<std::atomic<bool>> done);
    /// Joins the helper threads that have ended (all: every one), never under a lock.
    void reap_threads(bool all);

    FirmwareDownloader downloader_;
    std::shared_ptr<Reports> reports_;
    std::thread ui_daemon;

    mutable std::mutex run_mutex_; // guards the stop flags, the detections' state, reopening
    std::condition_variable run_cv_;
    bool stop_requested_ = false;
    bool pending_stop_ = false; // a stop while idle, for the next run
    const bool given_protocol_; // the tester was in normal mode when the flasher was made

    // Touched by the run's thread only.
    std::optional<QByteArray> image_; // the checked bytes: the bytes sent
    QString image_name_; // what they are: the file's name, or the server image's
    QString start_port_; // the tester the run began on
    bool choice_cancelled_ = false;
    bool found_port_left_ = false; // the existing bootloader found left before its open
    mutable std::mutex own_mutex_; // guards own_, chosen_, cause_
    OwnTester own_;
    ChosenTester chosen_; // set by the caller; the run's record once it began
    QString cause_; // why the run could take no port
    SerialPortPtr protocol_port_; // port given to the protocol object by a reconnect
    // What the failure report needs; set by the transfer's worker and the device choice.
    std::atomic<bool> block_acked_ { false };
    mutable std::atomic<bool> choice_declined_ { false }; // set through the const accessor
    std::atomic<bool> own_port_left_ { false };
    int direct_last_progress_ = 35;

    mutable std::mutex threads_mutex_; // guards helpers_; never held while joining

    struct Helper
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done; // set by the thread's last act
    };

    // Run threads, detection threads and YMODEM workers alike.
    std::vector<Helper> helpers_;
};

} // namespace kvt
