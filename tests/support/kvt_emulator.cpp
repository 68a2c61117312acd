/*
 * Emulates a tester on a pseudo-terminal: one worker thread owns the master side, reads what the
 * host writes, checks it against the protocol, records frames, text lines and violations, and in
 * normal mode makes live, extended and Qi frames on schedules. Test threads change config_ under
 * m_ and wake the worker through an eventfd; each turn the worker copies config_ into cfg_ and
 * runs posted actions, so a control takes effect at the next turn. Outgoing bytes pass through a
 * due-time queue of segments and one partly written segment. Plugging in creates the terminal, a
 * symlink to it and a registry entry, and pulling out removes them; mode switches are timed
 * pull-out and plug-in steps. In bootloader mode the host's bytes and timer ticks go to a
 * BootloaderPeer through Link.
 */
#include "kvt_emulator.h"

#include "device_discovery.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kvt::emulator {

namespace {

    // kNever marks no deadline: run() then gives ppoll a null timeout and waits only for the wake
    // descriptor or the master.
    constexpr double kNever = std::numeric_limits<double>::infinity();
    // The pieces of a split write leave 1 ms apart; a bootloader peer gets on_tick every kTickS; a
    // master whose host has closed is checked for a reopen every kReopenCheckS.
    constexpr double kSplitGapS = 0.001;
    constexpr double kTickS = 0.01;
    constexpr double kReopenCheckS = 0.002;

    double now_s()
    {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }

    QByteArray padded(const QByteArray& text, int size)
    {
        // Cuts or zero-pads text to exactly size bytes; example: "SN1" with size 14 gives those 3
        // bytes and then 11 zero bytes.
        QByteArray out = text.left(size);
        out.append(QByteArray(size - out.size(), '\0'));
        return out;
    }

    QString hex(const QByteArray& bytes)
    {
        return QString::fromLatin1(bytes.toHex(' '));
    }

    bool known_text_command(const QByteArray& line)
    {
        // The pattern must match the whole line including its CRLF ending, and VOLT and CURR need
        // exactly two decimals, so "VOLT 5.0\r\n" counts as unknown.
        static const QRegularExpression pattern(QStringLiteral(
            "^(OUTP (ON|OFF)|setpower -?\\d+|setSFB [01]|lockkey [01]|calibus [12]|getmsg \\d+"
            "|VOLT -?\\d+\\.\\d\\d|CURR -?\\d+\\.\\d\\d)\\r\\n$"));
        return pattern.match(QString::fromLatin1(line)).hasMatch();
    }

} // namespace

class KvtEmulator::Link : public BootloaderLink
{
public:
    explicit Link(KvtEmulator& owner) : owner_(owner) { }

    // Bytes from the peer join the same outgoing queue as frames, behind anything already queued,
    // and leave on the worker's next flush.
    void send(const QByteArray& bytes) override { owner_.queue_bytes(bytes); }

    double now_s() const override { return emulator::now_s(); }

    bool fastboot() const override { return owner_.fastboot(); }

    // The port vanishes at once and run() plugs it back in normal mode once delay_s has passed.
    void reenumerate_normal(double delay_s) override
    {
        owner_.pull_out();
        owner_.reenumerate_due_ = now_s() + delay_s;
        owner_.reenumerate_mode_ = Mode::normal;
    }

private:
    KvtEmulator& owner_;
};

KvtEmulator::KvtEmulator(std::shared_ptr<PortRegistry> registry, EmulatorOptions options)
    : registry_(std::move(registry)), options_(std::move(options)),
      link_(std::make_unique<Link>(*this)),
      port_folder_(QDir::tempPath() + QStringLiteral("/kvt-emulated-port-XXXXXX"))
{
    // Non-blocking so neither wake() nor run()'s drain of it can stall; each write adds to the
    // counter and one read resets it to zero.
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Plugged in before the thread runs, so that port() is valid on return.
    plug_in(options_.mode);
    // The thread starts last, after every member it uses has been built and the first port is in
    // place.
    thread_ = std::thread([this] { run(); });
}

KvtEmulator::~KvtEmulator()
{
    {
        std::lock_guard<std::mutex> g(m_);
        quit_ = true;
    }
    // quit_ is seen only once the thread wakes; run() still runs any actions already posted before
    // it stops.
    wake();
    thread_.join();
    // After join only this thread touches the port, so pulling out here removes the symlink and
    // the registry entry without the worker running.
    pull_out();
    ::close(wake_fd_);
}

// ---- controls ---------------------------------------------------------------------------------

QString KvtEmulator::port() const
{
    std::lock_guard<std::mutex> g(m_);
    return port_;
}

Mode KvtEmulator::mode() const
{
    std::lock_guard<std::mutex> g(m_);
    return mode_;
}

Mode KvtEmulator::current_mode() const
{
    return mode();
}

bool KvtEmulator::fastboot() const
{
    std::lock_guard<std::mutex> g(m_);
    return fastboot_;
}

bool KvtEmulator::plugged() const
{
    std::lock_guard<std::mutex> g(m_);
    return plugged_;
}

// Each control changes config_ under the lock and wakes the worker, which picks the change up when
// it next copies config_ into cfg_ at the top of a turn or in read_host.
#define KVT_EMULATOR_SET(body)                                                                     \
    {                                                                                              \
        std::lock_guard<std::mutex> g(m_);                                                         \
        body;                                                                                      \
    }                                                                                              \
    wake();

void KvtEmulator::set_live_period(double seconds)
{
    // Periods under 0.5 ms are raised to it; at that period a turn that wakes 10 ms late makes 20
    // frames at once.
    KVT_EMULATOR_SET(config_.live_period = std::max(seconds, 0.0005))
}

void KvtEmulator::set_full_line_rate(bool on)
{
    KVT_EMULATOR_SET(config_.line_rate = on)
}

void KvtEmulator::set_live_layout(LiveLayout layout, int short_length)
{
    // A short live payload is kept to 1..32 bytes, so its frame on the line is 10..41 bytes.
    KVT_EMULATOR_SET(config_.layout = layout;
                     config_.short_length = std::clamp(short_length, 1, 32))
}

void KvtEmulator::set_extended_period(double seconds)
{
    // 0 turns extended frames off: neither the start command nor produce() then schedules any.
    KVT_EMULATOR_SET(config_.extended_period = std::max(seconds, 0.0))
}

void KvtEmulator::set_live_values(int vout_mv, int isence_ma, int mode_code)
{
    KVT_EMULATOR_SET(config_.vout_mv = vout_mv; config_.isence_ma = isence_ma;
                     config_.mode_code = mode_code)
}

void KvtEmulator::set_live_signal(LiveSignal signal)
{
    KVT_EMULATOR_SET(config_.signal = signal)
}

void KvtEmulator::set_paced_writes(bool on)
{
    KVT_EMULATOR_SET(config_.paced = on)
}

void KvtEmulator::set_serial_number(const QByteArray& sn)
{
    KVT_EMULATOR_SET(config_.sn = sn)
}

void KvtEmulator::set_versions(
    const QByteArray& app, const QByteArray& bootloader, const QByteArray& hardware)
{
    KVT_EMULATOR_SET(config_.app_version = app; config_.bootloader_version = bootloader;
                     config_.hardware_version = hardware)
}

void KvtEmulator::set_sn_reply(Reply reply)
{
    KVT_EMULATOR_SET(config_.sn_reply = reply)
}

void KvtEmulator::set_version_reply(Reply reply)
{
    KVT_EMULATOR_SET(config_.version_reply = reply)
}

void KvtEmulator::set_late_delay(double seconds)
{
    KVT_EMULATOR_SET(config_.late_delay = seconds)
}

void KvtEmulator::set_qi_script(std::vector<QiPacket> script)
{
    auto shared = std::make_shared<const std::vector<QiPacket>>(std::move(script));
    // The script is shared and immutable, so copying config_ into cfg_ each turn copies a pointer,
    // not the packets.
    KVT_EMULATOR_SET(config_.qi_script = std::move(shared))
}

void KvtEmulator::set_reenumerate_delay(double seconds)
{
    KVT_EMULATOR_SET(config_.reenumerate_delay = seconds)
}

void KvtEmulator::set_restart_delay(double seconds)
{
    KVT_EMULATOR_SET(config_.restart_delay = std::max(seconds, 0.0))
}

void KvtEmulator::set_mode_command_hook(std::function<void(int)> hook)
{
    KVT_EMULATOR_SET(config_.mode_command_hook = std::move(hook))
}

void KvtEmulator::set_bootloader_peer(std::shared_ptr<BootloaderPeer> peer)
{
    KVT_EMULATOR_SET(config_.peer = std::move(peer))
}

void KvtEmulator::set_split_writes(int pieces)
{
    // 1 or less means no splitting.
    KVT_EMULATOR_SET(config_.split_pieces = std::max(pieces, 1))
}

void KvtEmulator::set_coalesced_writes(int frames)
{
    // 1 or less means each frame goes out in its own segment.
    KVT_EMULATOR_SET(config_.coalesce = std::max(frames, 1))
}

void KvtEmulator::set_garbage(const QByteArray& garbage, int every)
{
    // every 0 switches garbage off; N appends it after every Nth frame made.
    KVT_EMULATOR_SET(config_.garbage = garbage; config_.garbage_every = std::max(every, 0))
}

void KvtEmulator::stall(double seconds)
{
    // A negative duration stalls until resume(); produce() reads a negative stall_until as a stall
    // with no end.
    const double until = seconds < 0 ? -1.0 : now_s() + seconds;
    KVT_EMULATOR_SET(config_.stall_until = until)
}

void KvtEmulator::resume()
{
    // 0 is always in the past, so produce() sees no stall and restarts its schedules from the
    // current time.
    KVT_EMULATOR_SET(config_.stall_until = 0.0)
}

#undef KVT_EMULATOR_SET

void KvtEmulator::reenumerate(Mode mode)
{
    // Runs on the worker so the port is not changed in the middle of a turn; clearing leave_due_
    // keeps a pending restart from pulling the port again and re-enumerating in bootloader mode.
    post_and_wait([this, mode] {
        pull_out();
        leave_due_ = -1.0;
        reenumerate_due_ = now_s() + cfg_.reenumerate_delay;
        reenumerate_mode_ = mode;
    });
}

void KvtEmulator::unplug()
{
    post_and_wait([this] {
        pull_out();
        leave_due_ = -1.0;
        // With both timers cleared the tester stays out until a test calls reenumerate.
        reenumerate_due_ = -1.0;
    });
}

void KvtEmulator::send_raw(const QByteArray& bytes)
{
    // write_now skips the outgoing queue and the split, coalesce and garbage settings, so these
    // bytes can overtake frames still queued.
    post_and_wait([this, bytes] { write_now(bytes); });
}

// ---- records ----------------------------------------------------------------------------------

std::vector<HostFrame> KvtEmulator::host_frames() const
{
    std::lock_guard<std::mutex> g(m_);
    return frames_;
}

std::vector<QByteArray> KvtEmulator::text_commands() const
{
    std::lock_guard<std::mutex> g(m_);
    return texts_;
}

QStringList KvtEmulator::violations() const
{
    std::lock_guard<std::mutex> g(m_);
    return violations_;
}

LineSettings KvtEmulator::line_settings() const
{
    std::lock_guard<std::mutex> g(m_);
    return line_;
}

LineSettings KvtEmulator::current_line_settings() const
{
    std::lock_guard<std::mutex> g(m_);
    LineSettings s;
    // Reads the terminal now, where line_settings returns what the last check saw; unplugged, this
    // returns a default LineSettings.
    if (master_fd_ >= 0)
        read_line_settings(master_fd_, s);
    return s;
}

QByteArray KvtEmulator::bootloader_bytes() const
{
    std::lock_guard<std::mutex> g(m_);
    return boot_bytes_;
}

std::uint64_t KvtEmulator::live_frames_sent() const
{
    std::lock_guard<std::mutex> g(m_);
    return live_sent_;
}

std::uint32_t KvtEmulator::last_run_time_s() const
{
    std::lock_guard<std::mutex> g(m_);
    return last_run_time_s_;
}

std::uint64_t KvtEmulator::extended_frames_sent() const
{
    std::lock_guard<std::mutex> g(m_);
    return ext_sent_;
}

std::uint64_t KvtEmulator::qi_frames_sent() const
{
    std::lock_guard<std::mutex> g(m_);
    return qi_sent_;
}

bool KvtEmulator::streaming() const
{
    std::lock_guard<std::mutex> g(m_);
    return streaming_;
}

int KvtEmulator::host_closes() const
{
    std::lock_guard<std::mutex> g(m_);
    return host_closes_;
}

void KvtEmulator::clear_records()
{
    std::lock_guard<std::mutex> g(m_);
    frames_.clear();
    texts_.clear();
    violations_.clear();
    boot_bytes_.clear();
}

void KvtEmulator::drain_host()
{
    post_and_wait([this] {
        // Skipped once the host has closed, since the master then reports a hang-up rather than
        // data.
        if (master_fd_ >= 0 && !host_gone_)
            read_host();
    });
}

// ---- thread -----------------------------------------------------------------------------------

void KvtEmulator::wake()
{
    const std::uint64_t one = 1;
    // A failed write can only mean the counter is already near its limit, which leaves it
    // readable, so the wake is not lost.
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void KvtEmulator::post(std::function<void()> action)
{
    {
        std::lock_guard<std::mutex> g(m_);
        actions_.push_back(std::move(action));
    }
    wake();
}

void KvtEmulator::post_and_wait(std::function<void()> action)
{
    // Called from the worker itself, for example from a peer callback, the action runs at once,
    // because waiting on the worker's own queue would never end.
    if (std::this_thread::get_id() == thread_.get_id()) {
        action();
        return;
    }
    // The completion flag lives on this stack, which stays valid because this call returns only
    // after the action has set it.
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    post([&] {
        action();
        std::lock_guard<std::mutex> g(done_mutex);
        done = true;
        done_cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(done_mutex);
    done_cv.wait(lk, [&] { return done; });
}

int KvtEmulator::expected_baud() const
{
    return current_mode() == Mode::normal ? options_.normal_baud : options_.bootloader_baud;
}

void KvtEmulator::run()
{
    for (;;) {
        std::deque<std::function<void()>> actions;
        {
            std::lock_guard<std::mutex> g(m_);
            // cfg_ is the worker's private copy for the turn, so the rest of the turn reads
            // settings without the lock.
            cfg_ = config_;
            actions.swap(actions_);
            if (quit_ && actions.empty())
                break;
        }
        for (auto& a : actions)
            a();

        double now = now_s();
        // A restart delay ends here: the port goes and a bootloader-mode plug-in is timed
        // reenumerate_delay later.
        if (leave_due_ >= 0 && now >= leave_due_) {
            leave_due_ = -1.0;
            pull_out();
            reenumerate_due_ = now + cfg_.reenumerate_delay;
            reenumerate_mode_ = Mode::bootloader;
        }
        if (reenumerate_due_ >= 0 && now >= reenumerate_due_) {
            reenumerate_due_ = -1.0;
            plug_in(reenumerate_mode_);
        }
        double next = produce(now);
        flush(now);
        // While a partial write waits for POLLOUT the next segment's due time is left out,
        // otherwise an overdue segment would make ppoll return at once again and again.
        if (!out_.empty() && pending_write_.isEmpty())
            next = std::min(next, out_.front().due);
        if (reenumerate_due_ >= 0)
            next = std::min(next, reenumerate_due_);
        if (leave_due_ >= 0)
            next = std::min(next, leave_due_);

        pollfd fds[2];
        int count = 1;
        fds[0] = { wake_fd_, POLLIN, 0 };
        const bool watch_master = master_fd_ >= 0 && !host_gone_;
        if (watch_master) {
            fds[1] = { master_fd_,
                static_cast<short>(POLLIN | (pending_write_.isEmpty() ? 0 : POLLOUT)), 0 };
            count = 2;
        } else if (master_fd_ >= 0) {
            // A closed slave makes the master report a hang-up all the time: look again shortly.
            next = std::min(next, now + kReopenCheckS);
        }
        timespec ts {};
        timespec* timeout = nullptr;
        if (next != kNever) {
            // Measured again from now_s() because the turn's work took time; example: 0.0253 s
            // left gives tv_sec 0 and tv_nsec 25300000.
            const double wait = std::max(0.0, next - now_s());
            ts.tv_sec = static_cast<time_t>(wait);
            ts.tv_nsec = static_cast<long>((wait - static_cast<double>(ts.tv_sec)) * 1e9);
            timeout = &ts;
        }
        // EINTR just starts a new turn; any other ppoll failure ends the thread.
        if (::ppoll(fds, static_cast<nfds_t>(count), timeout, nullptr) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            std::uint64_t value = 0;
            // Reading resets the eventfd counter so the next wake is seen.
            [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &value, sizeof value);
        }
        if (watch_master && master_fd_ >= 0) {
            // Input is read first; host_closed reads once more itself before it resets the
            // connection.
            if (fds[1].revents & POLLIN)
                read_host();
            else if (fds[1].revents & POLLHUP)
                host_closed();
        } else if (master_fd_ >= 0 && host_gone_) {
            pollfd p { master_fd_, POLLIN, 0 };
            // No hang-up on the master means a host has opened the slave again; reading at once
            // takes what it wrote meanwhile.
            if (::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) {
                host_gone_ = false; // the host opened the port again
                read_host();
            }
        }
    }
}

void KvtEmulator::set_next_port_path(const QString& path)
{
    std::lock_guard<std::mutex> g(m_);
    next_port_path_ = path;
}

void KvtEmulator::plug_in(Mode mode)
{
    // Non-blocking so the worker's reads and writes return EAGAIN instead of stalling the loop.
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128] = {};
    if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0
        || ::ptsname_r(fd, name, sizeof name) != 0) {
        if (fd >= 0)
            ::close(fd);
        violation(QStringLiteral("emulator could not make a pseudo-terminal"));
        return;
    }
    // Each plug-in gets a new numbered link unless set_next_port_path asked for a fixed path,
    // which is used once.
    QString path = port_folder_.filePath(QStringLiteral("port-%1").arg(links_made_++));
    {
        std::lock_guard<std::mutex> g(m_);
        if (!next_port_path_.isEmpty()) {
            path = next_port_path_;
            next_port_path_.clear();
            ::unlink(QFile::encodeName(path).constData()); // a link its last owner left
        }
    }
    if (!port_folder_.isValid() || ::symlink(name, QFile::encodeName(path).constData()) != 0) {
        ::close(fd);
        violation(QStringLiteral("emulator could not link its pseudo-terminal to %1").arg(path));
        return;
    }
    make_raw(fd);
    plugged_at_ = now_s();
    // A new plug-in starts a clean connection: nothing queued, sequence numbers expected from 1,
    // and the line settings judged again on the first bytes.
    in_.clear();
    out_.clear();
    pending_write_.clear();
    coalesce_buffer_.clear();
    coalesced_count_ = 0;
    late_.clear();
    expected_seq_ = 1;
    line_checked_ = false;
    host_gone_ = false;
    qi_interval_ms_ = 0;
    next_tick_ = 0.0;
    std::shared_ptr<BootloaderPeer> peer;
    {
        std::lock_guard<std::mutex> g(m_);
        master_fd_ = fd;
        port_ = path;
        plugged_ = true;
        mode_ = mode;
        streaming_ = false;
        peer = config_.peer;
    }
    const bool normal = mode == Mode::normal;
    // The registry lists the port only after port(), mode() and plugged() are set, so a test that
    // finds it can use them.
    registry_->add_port(
        PortInfo { path, options_.description, normal ? kNormalModeVid : kBootloaderModeVid,
            normal ? kNormalModePid : kBootloaderModePid, options_.usb_path, options_.usb_serial });
    // The peer hears of entry only in bootloader mode and may queue its first bytes through the
    // link here.
    if (!normal && peer)
        peer->on_enter(*link_);
}

void KvtEmulator::pull_out()
{
    QString path;
    {
        std::lock_guard<std::mutex> g(m_);
        // Does nothing when no port is in, so pulling out twice is harmless.
        if (master_fd_ < 0)
            return;
        ::close(master_fd_);
        master_fd_ = -1;
        path = port_;
        port_.clear();
        plugged_ = false;
        streaming_ = false;
    }
    ::unlink(QFile::encodeName(path).constData());
    out_.clear();
    pending_write_.clear();
    // Late replies belong to the connection that asked for them and go with the port.
    late_.clear();
    registry_->remove_port(path);
}

void KvtEmulator::host_closed()
{
    // Drain what the host wrote before it closed.
    read_host();
    if (master_fd_ < 0)
        return;
    // host_gone_ stops run() watching the master and makes it check for a reopen every
    // kReopenCheckS instead.
    host_gone_ = true;
    {
        std::lock_guard<std::mutex> g(m_);
        ++host_closes_;
        streaming_ = false;
    }
    in_.clear();
    out_.clear();
    pending_write_.clear();
    coalesce_buffer_.clear();
    coalesced_count_ = 0;
    late_.clear();
    qi_interval_ms_ = 0;
    expected_seq_ = 1; // a new connection numbers its frames from 1 again
    line_checked_ = false;
    if (current_mode() == Mode::bootloader && cfg_.peer)
        cfg_.peer->on_host_closed(*link_);
}

void KvtEmulator::read_host()
{
    // The host wrote these bytes after any setting the test made before it; the copy taken at
    // the top of this turn may be older than that setting.
    {
        std::lock_guard<std::mutex> g(m_);
        cfg_ = config_;
    }
    char buffer[65536];
    QByteArray got;
    // Reads until the master has nothing more, so one call collects every byte written so far.
    while (master_fd_ >= 0) {
        const ssize_t n = ::read(master_fd_, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<int>(n));
            continue;
        }
        break; // EAGAIN, or EIO once the host has closed
    }
    if (got.isEmpty())
        return;
    // In bootloader mode nothing is parsed: the bytes are recorded and handed to the peer as they
    // came.
    if (current_mode() == Mode::bootloader) {
        check_line_settings();
        {
            std::lock_guard<std::mutex> g(m_);
            boot_bytes_.append(got);
        }
        if (cfg_.peer)
            cfg_.peer->on_host_bytes(got, *link_);
        return;
    }
    in_.append(got);
    handle_normal_bytes();
}

void KvtEmulator::handle_normal_bytes()
{
    while (!in_.isEmpty() && master_fd_ >= 0) {
        // A byte equal to kStart begins a frame and anything else a text line; a partial frame or
        // line stays in in_ for the next read, and the loop stops if a handled frame pulled the
        // port.
        if (static_cast<std::uint8_t>(in_[0]) == kStart) {
            const HostParse r = parse_host_frame(in_);
            if (r.kind == HostParse::need_more)
                return;
            if (r.kind == HostParse::bad_start) {
                violation(
                    QStringLiteral("frame with a length above 256: %1").arg(hex(in_.left(7))));
                in_.remove(0, r.consumed);
                continue;
            }
            in_.remove(0, r.consumed);
            handle_frame(r.frame_value);
            continue;
        }
        const int nl = in_.indexOf('\n');
        if (nl < 0) {
            // More than 256 bytes with no newline are recorded as a violation and dropped, so in_
            // does not keep growing on a line that never ends.
            if (in_.size() > 256) {
                violation(QStringLiteral("unterminated text: %1").arg(hex(in_.left(32))));
                in_.clear();
            }
            return;
        }
        const QByteArray line = in_.left(nl + 1);
        in_.remove(0, nl + 1);
        handle_text(line);
    }
}

void KvtEmulator::handle_frame(const HostFrame& f)
{
    check_line_settings();
    {
        std::lock_guard<std::mutex> g(m_);
        frames_.push_back(f);
    }
    const QString what = QStringLiteral("frame id %1 seq %2").arg(f.cmd).arg(f.seq);
    if (f.check_byte != kCheck)
        violation(
            what + QStringLiteral(": check byte 0x%1").arg(f.check_byte, 2, 16, QLatin1Char('0')));
    if (!f.trailer_zero)
        violation(what + QStringLiteral(": trailer not zero: ") + hex(f.raw.right(2)));
    // A new protocol object numbers from 1 again, also on a port that stayed open (or that was
    // closed and reopened faster than the hang-up could be seen).
    if (f.seq != expected_seq_ && f.seq != 1)
        violation(what + QStringLiteral(": expected sequence %1").arg(expected_seq_));
    // The expected number wraps at 8 bits: after 255 comes 0.
    expected_seq_ = (f.seq + 1) & 0xFF;
    if (f.cmd > kLastCommand) {
        violation(what + QStringLiteral(": unknown command id"));
        return;
    }
    if (is_device_only(f.cmd)) {
        violation(what + QStringLiteral(": the tester's own report id"));
        return;
    }
    const auto expect_payload = [&](const QByteArray& payload) {
        if (f.payload != payload)
            violation(what + QStringLiteral(": payload ") + hex(f.payload));
    };
    const double now = now_s();
    switch (f.cmd) {
    case kStartProtocol:
        expect_payload(QByteArray(1, '\0'));
        // A repeated start while streaming changes nothing, so the live schedule keeps its place.
        if (!streaming_) {
            {
                std::lock_guard<std::mutex> g(m_);
                streaming_ = true;
            }
            next_live_ = now;
            next_ext_ = cfg_.extended_period > 0 ? now + cfg_.extended_period : kNever;
            line_budget_start_ = now;
            line_budget_bytes_ = 0;
            // Qi frames follow the interval a getmsg line set, before or after the start; 0 means
            // none.
            next_qi_ = now + qi_interval_ms_ / 1000.0;
        }
        break;
    case kCheckSn:
        expect_payload(QByteArray(1, '\0'));
        // answer picks by the test's Reply setting between this payload, a late copy of it, the
        // damaged payload given last, or no reply.
        answer(kCheckSn, cfg_.sn_reply, padded(cfg_.sn, 14), QByteArrayLiteral("AB!!!!!!!!!!!!"));
        break;
    case kCheckVersion:
        expect_payload(QByteArray(1, '\0'));
        answer(kCheckVersion, cfg_.version_reply,
            padded(cfg_.app_version, 8) + padded(cfg_.bootloader_version, 8)
                + padded(cfg_.hardware_version, 8),
            QByteArray(24, '\x7F'));
        break;
    case kEnterBootloader:
    case kEnterFastboot: {
        const bool fast = f.cmd == kEnterFastboot;
        expect_payload(QByteArray(1, fast ? '\x01' : '\0'));
        if (cfg_.mode_command_hook)
            cfg_.mode_command_hook(f.cmd);
        // A mode command during a pending restart or re-enumeration is recorded and passed to the
        // hook but starts no second restart.
        if (leave_due_ >= 0 || reenumerate_due_ >= 0)
            break; // already restarting
        {
            std::lock_guard<std::mutex> g(m_);
            fastboot_ = fast;
        }
        // With a restart delay the tester keeps answering until leave_due_, when run() pulls the
        // port; without one it disappears at once.
        if (cfg_.restart_delay > 0) {
            leave_due_ = now + cfg_.restart_delay;
            break;
        }
        pull_out();
        reenumerate_due_ = now + cfg_.reenumerate_delay;
        reenumerate_mode_ = Mode::bootloader;
        break;
    }
    default:
        break;
    }
}

void KvtEmulator::handle_text(const QByteArray& line)
{
    check_line_settings();
    {
        std::lock_guard<std::mutex> g(m_);
        texts_.push_back(line);
    }
    if (!known_text_command(line)) {
        violation(QStringLiteral("unknown text command: ") + hex(line));
        return;
    }
    if (line.startsWith("getmsg ")) {
        bool ok = false;
        const int interval = line.mid(7).trimmed().toInt(&ok);
        // A number that does not parse turns Qi traffic off; either way the script restarts from
        // its first packet.
        qi_interval_ms_ = ok ? interval : 0;
        qi_next_index_ = 0;
        next_qi_ = now_s() + qi_interval_ms_ / 1000.0;
    }
}

void KvtEmulator::check_line_settings()
{
    LineSettings s;
    // The settings are recorded on every call but judged only once per connection, against the
    // baud of the current mode.
    if (master_fd_ < 0 || !read_line_settings(master_fd_, s))
        return;
    {
        std::lock_guard<std::mutex> g(m_);
        line_ = s;
    }
    if (line_checked_)
        return;
    line_checked_ = true;
    const int baud = expected_baud();
    if (s.baud != baud || s.data_bits != 8 || s.parity || s.stop_bits != 1 || s.hardware_flow
        || s.software_flow || !s.raw) {
        violation(QStringLiteral("line settings: %1 baud, %2 data bits, parity %3, %4 stop bits, "
                                 "flow %5/%6, raw %7 (expected %8 8N1 raw, no flow control)")
                      .arg(s.baud)
                      .arg(s.data_bits)
                      .arg(s.parity)
                      .arg(s.stop_bits)
                      .arg(s.hardware_flow)
                      .arg(s.software_flow)
                      .arg(s.raw)
                      .arg(baud));
    }
}

void KvtEmulator::answer(int cmd, Reply reply, const QByteArray& payload, const QByteArray& damaged)
{
    switch (reply) {
    case Reply::normal:
        queue_frame(cmd, payload);
        break;
    case Reply::late:
        late_.push_back(
            Late { encode_device_frame(device_seq_++, cmd, payload), now_s() + cfg_.late_delay });
        break;
    case Reply::damaged:
        queue_frame(cmd, damaged);
        break;
    case Reply::none:
        break;
    }
}

void KvtEmulator::queue_frame(int cmd, const QByteArray& payload, double due)
{
    QByteArray bytes = encode_device_frame(device_seq_++, cmd, payload);
    ++frames_made_;
    // frames_made_ counts every frame, live data and answers alike, so garbage follows every Nth
    // of all of them.
    if (cfg_.garbage_every > 0 && !cfg_.garbage.isEmpty() && frames_made_ % cfg_.garbage_every == 0)
        bytes += cfg_.garbage;
    if (cfg_.coalesce > 1) {
        // Frames are held until N have been made and then leave as one segment; a stall sends a
        // partial group in produce().
        coalesce_buffer_ += bytes;
        if (++coalesced_count_ < cfg_.coalesce)
            return;
        bytes = coalesce_buffer_;
        coalesce_buffer_.clear();
        coalesced_count_ = 0;
    }
    if (cfg_.split_pieces > 1) {
        const double now = now_s();
        // Example: a 42-byte frame split 4 ways gives step 11 and pieces of 11, 11, 11 and 9 bytes
        // due 0, 1, 2 and 3 ms from now.
        const int pieces = std::min(cfg_.split_pieces, bytes.size());
        const int step = (bytes.size() + pieces - 1) / pieces;
        int index = 0;
        for (int at = 0; at < bytes.size(); at += step, ++index)
            out_.push_back(Segment { bytes.mid(at, step), now + index * kSplitGapS });
        return;
    }
    queue_bytes(bytes, due);
}

void KvtEmulator::queue_bytes(const QByteArray& bytes, double due)
{
    // A segment is never due before the one queued ahead of it, so out_ stays in due order and
    // bytes leave in the order queued; a negative due means as soon as possible.
    const double after = out_.empty() ? now_s() : out_.back().due;
    out_.push_back(Segment { bytes, std::max(due, after) });
}

double KvtEmulator::produce(double now)
{
    double next = kNever;
    if (master_fd_ < 0 || host_gone_)
        return next;
    // In bootloader mode only the peer's tick runs, every kTickS, and the returned time wakes
    // run() for the next tick.
    if (current_mode() == Mode::bootloader) {
        if (cfg_.peer && now >= next_tick_) {
            next_tick_ = now + kTickS;
            cfg_.peer->on_tick(*link_);
        }
        return cfg_.peer ? next_tick_ : next;
    }
    // Late replies whose time has come join the outgoing queue; the earliest one still waiting
    // sets the next wake-up.
    for (auto it = late_.begin(); it != late_.end();) {
        if (it->due <= now) {
            queue_bytes(it->frame);
            it = late_.erase(it);
        } else {
            next = std::min(next, it->due);
            ++it;
        }
    }
    if (!streaming_)
        return next;
    // stall_until below 0 stalls with no end; otherwise the stall lasts until that time and run()
    // wakes then.
    if (cfg_.stall_until < 0 || now < cfg_.stall_until) {
        stalled_ = true;
        if (!coalesce_buffer_.isEmpty()) {
            // What was made before the stall still goes out.
            queue_bytes(coalesce_buffer_);
            coalesce_buffer_.clear();
            coalesced_count_ = 0;
        }
        return cfg_.stall_until < 0 ? next : std::min(next, cfg_.stall_until);
    }
    if (stalled_) {
        // No catch-up burst after a stall: the stream picks up where it stopped.
        stalled_ = false;
        next_live_ = now;
        if (cfg_.extended_period > 0)
            next_ext_ = now + cfg_.extended_period;
        line_budget_start_ = now;
        line_budget_bytes_ = 0;
    }

    const auto live_payload = [&] {
        LiveValues values;
        if (cfg_.signal == LiveSignal::changing) {
            values = changing_live_values(frame_index_);
        } else {
            values.vout_mv = cfg_.vout_mv;
            values.isence_ma = cfg_.isence_ma;
        }
        if (cfg_.layout == LiveLayout::full) {
            const auto run_time_s = static_cast<std::uint32_t>(std::max(0.0, now - plugged_at_));
            {
                std::lock_guard<std::mutex> g(m_);
                last_run_time_s_ = run_time_s;
            }
            return full_live_payload(frame_index_, values, cfg_.mode_code, run_time_s);
        }
        return short_live_payload(frame_index_, values, cfg_.mode_code, cfg_.short_length);
    };
    // Paced: a frame of its own in each write, due when its turn comes, so that frames made
    // together after a late wake-up still leave one by one.
    const auto queue_live = [&](double due) {
        queue_frame(kLiveData, live_payload(), cfg_.paced ? due : -1.0);
    };
    int made = 0;
    std::uint64_t live = 0;
    std::uint64_t ext = 0;
    if (cfg_.line_rate) {
        // At 10 bits a byte on the line, 921600 baud allows 92160 bytes a second; a full-layout
        // frame is 33 + 9 = 42 bytes, so about 2194 frames a second.
        const double bytes_per_s = expected_baud() / 10.0;
        const int frame_size = (cfg_.layout == LiveLayout::full ? 33 : cfg_.short_length) + 9;
        const double allowed = (now - line_budget_start_) * bytes_per_s;
        // Frames are made only while the bytes since line_budget_start_ fit the budget, each due
        // when its last byte would be on the line, and at most 10000 in one turn.
        while (line_budget_bytes_ + frame_size <= allowed && made < 10000) {
            queue_live(line_budget_start_ + (line_budget_bytes_ + frame_size) / bytes_per_s);
            ++frame_index_;
            ++live;
            ++made;
            line_budget_bytes_ += static_cast<std::uint64_t>(frame_size);
        }
        next = std::min(next, line_budget_start_ + (line_budget_bytes_ + frame_size) / bytes_per_s);
    } else {
        // After a gap of over a second the schedule restarts from now instead of making a burst of
        // overdue frames.
        if (now - next_live_ > 1.0)
            next_live_ = now;
        while (next_live_ <= now && made < 10000) {
            queue_live(next_live_);
            ++frame_index_;
            ++live;
            ++made;
            next_live_ += cfg_.live_period;
        }
        next = std::min(next, next_live_);
    }
    if (cfg_.extended_period > 0) {
        if (next_ext_ == kNever || now - next_ext_ > 1.0)
            next_ext_ = now + cfg_.extended_period;
        while (next_ext_ <= now) {
            const QByteArray payload =
                extended_payload(static_cast<std::uint32_t>(ext_sent_ + ext));
            queue_frame(kExtendedData, payload);
            // Extended frames use up line budget too, so at line rate the live stream leaves room
            // for them.
            line_budget_bytes_ += static_cast<std::uint64_t>(payload.size() + 9);
            ++ext;
            next_ext_ += cfg_.extended_period;
        }
        next = std::min(next, next_ext_);
    }
    std::uint64_t qi = 0;
    const auto& script = cfg_.qi_script;
    if (qi_interval_ms_ > 0 && script && qi_next_index_ < script->size()) {
        while (next_qi_ <= now && qi_next_index_ < script->size()) {
            const QiPacket& p = (*script)[qi_next_index_++];
            queue_frame(
                p.from_receiver ? kAskTraffic : kFskTraffic, p.packet + QByteArray(2, '\0'));
            ++qi;
            next_qi_ += qi_interval_ms_ / 1000.0;
        }
        // Once the script is used up it asks for no more wake-ups.
        if (qi_next_index_ < script->size())
            next = std::min(next, next_qi_);
    }
    if (live || ext || qi) {
        // The counts are added under the lock once per turn so readers on other threads see whole
        // turns.
        std::lock_guard<std::mutex> g(m_);
        live_sent_ += live;
        ext_sent_ += ext;
        qi_sent_ += qi;
    }
    return next;
}

void KvtEmulator::flush(double now)
{
    while (master_fd_ >= 0) {
        if (pending_write_.isEmpty()) {
            if (out_.empty() || out_.front().due > now)
                return;
            // One segment is written at a time; what the line does not take stays in
            // pending_write_ and run() then waits for POLLOUT.
            pending_write_ = out_.front().bytes;
            out_.pop_front();
        }
        const ssize_t n = ::write(
            master_fd_, pending_write_.constData(), static_cast<size_t>(pending_write_.size()));
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return; // the line is full: wait for POLLOUT
            // Any other error drops the segment instead of trying it again.
            pending_write_.clear();
            return;
        }
        pending_write_.remove(0, static_cast<int>(n));
        if (!pending_write_.isEmpty())
            return;
    }
}

void KvtEmulator::write_now(const QByteArray& bytes)
{
    int at = 0;
    while (master_fd_ >= 0 && at < bytes.size()) {
        const ssize_t n =
            ::write(master_fd_, bytes.constData() + at, static_cast<size_t>(bytes.size() - at));
        if (n > 0) {
            at += static_cast<int>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // When the line is full it waits up to 100 ms for room and tries again, so the worker
            // stays here until every byte is written or a write fails.
            pollfd p { master_fd_, POLLOUT, 0 };
            ::poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

void KvtEmulator::violation(const QString& text)
{
    std::lock_guard<std::mutex> g(m_);
    violations_.append(text);
}

} // namespace kvt::emulator
