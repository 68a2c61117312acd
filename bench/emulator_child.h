// The emulated tester streaming at the full line rate from a child process, so that its CPU
// does not count against the process measured; and that process's CPU time and peak memory.
// Header only; POSIX.
#pragma once

#include "kvt_emulator.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvt::bench {

inline double cpu_seconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

inline long peak_rss_kb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

/// What the child reports once its stream is stopped.
struct StreamCount
{
    std::uint64_t sent = 0;
    int violations = 0;
};

class EmulatorChild
{
public:
    /// Forks the child before any Qt object exists (call first in main). With
    /// `extended_frames` false the child sends live frames only; `live_period_s` 0 paces the
    /// live frames by the full line rate, below 0 sends no frame at all (the tester still
    /// answers), anything else sends one every that many seconds. `tester_stream`: one frame
    /// per write with values that change on every frame, as a tester on a real load sends them.
    explicit EmulatorChild(
        bool extended_frames = true, double live_period_s = 0.0, bool tester_stream = false)
    {
        int down[2];
        int up[2];
        if (pipe(down) != 0 || pipe(up) != 0)
            return;
        child_ = fork();
        if (child_ == 0) {
            close(down[1]);
            close(up[0]);
            _exit(run(up[1], down[0], extended_frames, live_period_s, tester_stream));
        }
        close(down[0]);
        close(up[1]);
        to_child_ = down[1];
        from_child_ = up[0];
        port_ = QString::fromStdString(read_line(from_child_));
    }

    ~EmulatorChild()
    {
        if (child_ > 0) {
            [[maybe_unused]] const auto n = write(to_child_, "q", 1);
            waitpid(child_, nullptr, 0);
        }
    }

    EmulatorChild(const EmulatorChild&) = delete;
    EmulatorChild& operator=(const EmulatorChild&) = delete;

    /// The child's pseudo-terminal; empty when it could not be started.
    QString port() const { return port_; }

    /// Stops the stream and gives the count of live frames sent.
    StreamCount stop()
    {
        StreamCount count;
        if (write(to_child_, "s", 1) != 1)
            return count;
        const std::string reply = read_line(from_child_);
        const std::size_t blank = reply.find(' ');
        if (blank == std::string::npos)
            return count;
        count.sent = std::stoull(reply.substr(0, blank));
        count.violations = std::stoi(reply.substr(blank + 1));
        return count;
    }

private:
    class PathRegistry : public kvt::emulator::PortRegistry
    {
    public:
        void add_port(const kvt::PortInfo& info) override { path = info.port; }

        void remove_port(const QString&) override { }

        QString path;
    };

    static std::string read_line(int fd)
    {
        std::string line;
        char c = 0;
        while (read(fd, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    /// The child: "s" stops the stream and answers "<sent> <violations>", "q" ends it.
    static int run(int to_parent, int from_parent, bool extended_frames, double live_period_s,
        bool tester_stream)
    {
        auto registry = std::make_shared<PathRegistry>();
        kvt::emulator::KvtEmulator emu(registry);
        if (tester_stream) {
            emu.set_paced_writes(true);
            emu.set_live_signal(kvt::emulator::LiveSignal::changing);
        }
        if (live_period_s > 0)
            emu.set_live_period(live_period_s);
        else if (live_period_s == 0)
            emu.set_full_line_rate(true);
        else
            emu.stall(-1);
        if (!extended_frames)
            emu.set_extended_period(0.0);
        const std::string path = registry->path.toStdString() + "\n";
        if (write(to_parent, path.data(), path.size()) < 0)
            return 1;
        char command = 0;
        while (read(from_parent, &command, 1) == 1) {
            if (command == 's') {
                emu.stall(-1);
                usleep(300000); // let the last frames leave
                const std::string reply = std::to_string(emu.live_frames_sent()) + " "
                    + std::to_string(emu.violations().size()) + "\n";
                if (write(to_parent, reply.data(), reply.size()) < 0)
                    return 1;
            } else if (command == 'q') {
                break;
            }
        }
        return 0;
    }

    pid_t child_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    QString port_;
};

} // namespace kvt::bench
