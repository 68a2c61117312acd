// The emulated KVT-01 tester on a pseudo-terminal: the emulator owns the master side and runs
// its own thread; the program opens the slave side like a real port. It registers its port
// (normal or bootloader identity) with a registry: the fake enumerator in tests, symlinks in the
// kvt-emulator program. Every public method may be called from any thread.
//
// The port is a symlink to the slave, unique to each emulator and each plug-in: QSerialPort
// names its machine-wide lock file after the port path, and pty numbers are reused, so a slave
// path would collide with a port another process (or an earlier case) still holds.
//
// Controls:
//   stream      set_live_period, set_full_line_rate, set_live_layout, set_extended_period,
//               set_live_values, set_live_signal, set_paced_writes (the stream starts on
//               command 8 and stops when the host closes)
//   answers     set_serial_number, set_versions, set_sn_reply, set_version_reply (normal, late,
//               damaged, none), set_qi_script (sent after "getmsg N" and command 8)
//   modes       commands 3 / 4 re-enumerate in bootloader mode: the normal port stays listed for
//               set_restart_delay, then goes, and the bootloader port comes after
//               set_reenumerate_delay; reenumerate() does it on demand; set_bootloader_peer
//               plugs in the receiver; set_mode_command_hook tells when command 3 or 4 came
//   identity    EmulatorOptions::usb_path and usb_serial, listed with the port in both modes
//   faults      set_split_writes, set_coalesced_writes, set_garbage, stall, resume, unplug,
//               send_raw (e.g. stale bytes before the host opens)
//   records     host_frames, text_commands, violations, line_settings, counters, drain_host
#pragma once

#include "kvt_emulator_frames.h"
#include "kvt_emulator_line.h"
#include "port_enumerator.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kvt::emulator {

/// Where the emulator announces its port: it adds the port when it appears and removes it
/// when it goes away (unplug, re-enumeration).
class PortRegistry
{
public:
    virtual ~PortRegistry() = default;
    virtual void add_port(const PortInfo& info) = 0;
    virtual void remove_port(const QString& port) = 0;
};

/// What the bootloader-mode receiver may do with the line (emulator thread only).
class BootloaderLink
{
public:
    virtual ~BootloaderLink() = default;
    /// Queues bytes to the host.
    virtual void send(const QByteArray& bytes) = 0;
    /// Monotonic seconds.
    virtual double now_s() const = 0;
    /// True when entered by command 4 (fastboot) rather than command 3.
    virtual bool fastboot() const = 0;
    /// Leaves bootloader mode: the port goes away, a normal-mode port appears after delay_s.
    virtual void reenumerate_normal(double delay_s) = 0;
};

/// The receiver of bootloader mode (YMODEM, "rb -E"). Called on the emulator thread.
class BootloaderPeer
{
public:
    virtual ~BootloaderPeer() = default;

    /// The bootloader port has appeared.
    virtual void on_enter(BootloaderLink&) { }

    /// Bytes the host sent.
    virtual void on_host_bytes(const QByteArray& bytes, BootloaderLink& link) = 0;

    /// About every 10 ms while in bootloader mode, for sends of its own (the "C" prompts).
    virtual void on_tick(BootloaderLink&) { }

    /// The host closed the port.
    virtual void on_host_closed(BootloaderLink&) { }
};

enum class Mode { normal, bootloader };
enum class LiveLayout { full, short_form };
enum class Reply { normal, late, damaged, none };
/// steady: the values of set_live_values on every frame; changing: changing_live_values.
enum class LiveSignal { steady, changing };

/// One Qi packet of the traffic script: receiver to transmitter (ASK, command 9) or the other way.
struct QiPacket
{
    bool from_receiver = true;
    QByteArray packet;
};

struct EmulatorOptions
{
    Mode mode = Mode::normal;
    QString description = QStringLiteral("KVT-01 emulated tester");
    /// Baud rate the host is expected to set in each mode (checked against the line settings).
    int normal_baud = 921600;
    int bootloader_baud = 115200;
    /// The USB path and serial number the port is listed with, in both modes (empty: none).
    QString usb_path;
    QString usb_serial;
};

class KvtEmulator
{
public:
    explicit KvtEmulator(std::shared_ptr<PortRegistry> registry, EmulatorOptions options = {});
    /// Unplugs and joins the thread.
    ~KvtEmulator();
    KvtEmulator(const KvtEmulator&) = delete;
    KvtEmulator& operator=(const KvtEmulator&) = delete;

    /// Path of the current port, a symlink to the slave side (empty while unplugged or
    /// re-enumerating).
    QString port() const;
    Mode mode() const;
    bool fastboot() const;
    bool plugged() const;

    // ---- stream ---------------------------------------------------------------------------
    /// Live frame period in seconds (down to 0.0005).
    void set_live_period(double seconds);
    /// Paces the live frames by the line rate (10 bits a byte at the expected baud) instead.
    void set_full_line_rate(bool on);
    void set_live_layout(LiveLayout layout, int short_length = 15);
    /// Extended frames every `seconds`; 0 sends none.
    void set_extended_period(double seconds);
    void set_live_values(int vout_mv, int isence_ma, int mode_code);
    void set_live_signal(LiveSignal signal);
    /// Each live frame in a write of its own, made when its turn on the line (or its period)
    /// comes, as a tester's USB port hands them over; the writes of set_coalesced_writes and
    /// set_split_writes take precedence.
    void set_paced_writes(bool on);

    // ---- answers --------------------------------------------------------------------------
    /// 14 bytes are sent; a shorter text is padded with NULs.
    void set_serial_number(const QByteArray& sn);
    /// 8 bytes each, NUL-padded.
    void set_versions(
        const QByteArray& app, const QByteArray& bootloader, const QByteArray& hardware);
    void set_sn_reply(Reply reply);
    void set_version_reply(Reply reply);
    /// Delay of a late answer.
    void set_late_delay(double seconds);
    /// Packets sent one per getmsg interval while the stream runs and getmsg is above 0.
    void set_qi_script(std::vector<QiPacket> script);

    // ---- modes ----------------------------------------------------------------------------
    /// Delay between the old port going away and the new one appearing.
    void set_reenumerate_delay(double seconds);
    /// Delay between command 3 or 4 and the normal port going away (0 at first: at once). A
    /// mode command while a restart is pending changes nothing.
    void set_restart_delay(double seconds);
    /// Called on the emulator thread when command 3 or 4 arrives (its id); may not block.
    void set_mode_command_hook(std::function<void(int cmd)> hook);
    /// Goes away and comes back in `mode` after the re-enumeration delay.
    void reenumerate(Mode mode);
    /// The next plug-in is listed under `path` (a port name the system gives again, such as the
    /// one another tester has just left); empty: a fresh name of its own, as before.
    void set_next_port_path(const QString& path);
    void set_bootloader_peer(std::shared_ptr<BootloaderPeer> peer);

    // ---- faults ---------------------------------------------------------------------------
    /// Writes each frame in `pieces` writes (1: whole), 1 ms apart.
    void set_split_writes(int pieces);
    /// Writes `frames` frames at a time in one write (1: each on its own).
    void set_coalesced_writes(int frames);
    /// Sends `garbage` after every `every`th frame (0: never).
    void set_garbage(const QByteArray& garbage, int every);
    /// Sends nothing for `seconds` (negative: until resume()); frames are not made meanwhile.
    void stall(double seconds);
    void resume();
    /// Closes the master side: the host sees the line go, the port leaves the registry.
    void unplug();
    /// Writes bytes to the line now, whether or not the host has the port open.
    void send_raw(const QByteArray& bytes);

    // ---- records --------------------------------------------------------------------------
    std::vector<HostFrame> host_frames() const;
    /// Text lines as received, terminator included.
    std::vector<QByteArray> text_commands() const;
    /// Everything the host did wrong; empty when all was well.
    QStringList violations() const;
    /// Line settings seen when the host last sent something (zero until then).
    LineSettings line_settings() const;
    /// Line settings now (zero while unplugged).
    LineSettings current_line_settings() const;
    /// Bytes received in bootloader mode.
    QByteArray bootloader_bytes() const;
    std::uint64_t live_frames_sent() const;
    /// The run time (whole seconds since the tester was plugged in) of the last full live frame.
    std::uint32_t last_run_time_s() const;
    std::uint64_t extended_frames_sent() const;
    std::uint64_t qi_frames_sent() const;
    bool streaming() const;
    /// Times the host closed the port.
    int host_closes() const;
    /// Clears frames, text lines and violations.
    void clear_records();
    /// Takes in what the host has written so far, on the emulator thread: on return, what the
    /// host sent before the call is in the records (the settle step of qt_wait.h).
    void drain_host();

private:
    class Link;

    struct Segment
    {
        QByteArray bytes;
        double due = 0.0;
    };

    struct Late
    {
        QByteArray frame;
        double due = 0.0;
    };

    void run();
    void post(std::function<void()> action);
    /// Runs the action on the emulator thread and returns when it has run.
    void post_and_wait(std::function<void()> action);
    void wake();
    void write_now(const QByteArray& bytes);
    Mode current_mode() const;
    // emulator thread
    void plug_in(Mode mode);
    void pull_out();
    void host_closed();
    void read_host();
    void handle_normal_bytes();
    void handle_frame(const HostFrame& f);
    void handle_text(const QByteArray& line);
    void check_line_settings();
    /// `due`: when it may leave at the earliest (below 0: now, after what is queued).
    void queue_frame(int cmd, const QByteArray& payload, double due = -1.0);
    void queue_bytes(const QByteArray& bytes, double due = -1.0);
    void answer(int cmd, Reply reply, const QByteArray& payload, const QByteArray& damaged);
    double produce(double now);
    int expected_baud() const;
    void flush(double now);
    void violation(const QString& text);

    std::shared_ptr<PortRegistry> registry_;
    EmulatorOptions options_;
    std::unique_ptr<Link> link_;
    QTemporaryDir port_folder_; // holds the port symlinks
    QString next_port_path_; // guarded by m_
    int links_made_ = 0; // names each plug-in's symlink anew
    std::thread thread_;
    int wake_fd_ = -1;

    /// Settings the controls change; the thread works on a copy taken each round.
    struct Config
    {
        double live_period = 0.01;
        bool line_rate = false;
        LiveLayout layout = LiveLayout::full;
        int short_length = 15;
        double extended_period = 0.1;
        int vout_mv = 5000;
        int isence_ma = 1000;
        int mode_code = 2;
        LiveSignal signal = LiveSignal::steady;
        bool paced = false;
        QByteArray sn = QByteArrayLiteral("KVT01A24010001");
        QByteArray app_version = QByteArrayLiteral("V2.1.0");
        QByteArray bootloader_version = QByteArrayLiteral("BL1.0.3");
        QByteArray hardware_version = QByteArrayLiteral("HW1.2");
        Reply sn_reply = Reply::normal;
        Reply version_reply = Reply::normal;
        double late_delay = 1.0;
        std::shared_ptr<const std::vector<QiPacket>> qi_script;
        double reenumerate_delay = 0.3;
        double restart_delay = 0.0;
        std::function<void(int)> mode_command_hook;
        std::shared_ptr<BootloaderPeer> peer;
        int split_pieces = 1;
        int coalesce = 1;
        QByteArray garbage;
        int garbage_every = 0;
        double stall_until = 0.0; // 0: not stalled; negative: until resume()
    };

    mutable std::mutex m_; // guards everything down to the thread-only block
    std::deque<std::function<void()>> actions_;
    bool quit_ = false;
    Config config_;
    Mode mode_ = Mode::normal;
    bool fastboot_ = false;
    QString port_;
    bool plugged_ = false;
    std::vector<HostFrame> frames_;
    std::vector<QByteArray> texts_;
    QStringList violations_;
    LineSettings line_;
    QByteArray boot_bytes_;
    std::uint64_t live_sent_ = 0;
    std::uint32_t last_run_time_s_ = 0;
    std::uint64_t ext_sent_ = 0;
    std::uint64_t qi_sent_ = 0;
    bool streaming_ = false;
    int host_closes_ = 0;
    int master_fd_ = -1; // written on the emulator thread, read under m_ for line settings

    // ---- emulator thread only ---------------------------------------------------------------
    Config cfg_;
    bool stalled_ = false;
    bool host_gone_ = false; // the host closed the slave side (poll shows a hang-up)
    QByteArray in_;
    std::deque<Segment> out_;
    QByteArray pending_write_; // bytes of a write the line did not take yet
    QByteArray coalesce_buffer_;
    int coalesced_count_ = 0;
    std::vector<Late> late_;
    int expected_seq_ = 1;
    bool line_checked_ = false;
    std::uint8_t device_seq_ = 0;
    std::uint32_t frame_index_ = 0;
    double plugged_at_ = 0.0; // the tester's run time counts from here
    std::uint64_t frames_made_ = 0;
    double next_live_ = 0.0;
    double next_ext_ = 0.0;
    double line_budget_start_ = 0.0;
    std::uint64_t line_budget_bytes_ = 0;
    int qi_interval_ms_ = 0;
    std::size_t qi_next_index_ = 0;
    double next_qi_ = 0.0;
    double reenumerate_due_ = -1.0;
    Mode reenumerate_mode_ = Mode::normal;
    double leave_due_ = -1.0; // a mode command's restart: the normal port goes then
    double next_tick_ = 0.0;
};

} // namespace kvt::emulator
