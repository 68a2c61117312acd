// Telling one tester from another across a re-enumeration (normal mode to bootloader mode and
// back), by what the platform says of both ports and, where it says nothing, by the order in
// which ports come and go. Plain values; no I/O. Not thread-safe: one owner at a time.
#pragma once

#include "port_enumerator.h"

#include <QString>

#include <vector>

namespace kvt {

enum class SameTester {
    same, ///< one USB path, or one USB serial number: the same tester
    other, ///< two USB paths: two testers
    unknown, ///< the platform tells nothing that decides it
};

/// Whether `a` and `b`, in any modes, are one tester by their USB path and serial number. A
/// USB path of each decides: equal is the same tester, different never is; else a serial number
/// equal in both is the same tester; anything else is unknown.
SameTester same_tester(const PortInfo& a, const PortInfo& b);

/// Follows one tester (the origin: the port a run began on) while it leaves that port and comes
/// back under another identity. Feed it every listing the caller makes, from before the tester
/// is told to leave. A port of another identity is the origin's tester when same_tester says
/// so; where it cannot tell, only when the port came up after the origin's port had left the
/// listing (a tester's reset removes its old port before its new one comes up): a port that came
/// up while the origin was still listed is another tester's, and so is one that came up between
/// the last look that listed the origin and the first that did not, since it cannot be told
/// which of the two came first. Look often enough that the tester's own gap between its two
/// ports spans a look.
///
/// The full update's wait for the tester after an image uses it the same way, with the
/// bootloader port as the origin and the normal-mode ports as the ones asked about.
class TesterWatch
{
public:
    TesterWatch() = default;
    explicit TesterWatch(PortInfo origin);

    const PortInfo& origin() const { return origin_; }

    /// Takes one listing of every port.
    void observe(const std::vector<PortInfo>& listing);

    /// Whether the origin port was in the last listing (same name, ids and USB path).
    bool origin_listed() const { return origin_listed_; }

    /// Whether `port`, a port of the last listing, may be the origin's tester. The origin port
    /// itself is; a port never observed is not.
    bool is_origin_tester(const PortInfo& port) const;

private:
    struct Seen
    {
        PortInfo info;
        bool while_origin_listed = false; ///< it came up while the origin was still listed
    };

    bool is_origin_port(const PortInfo& p) const;
    const Seen* find(const PortInfo& p) const;

    PortInfo origin_;
    bool origin_listed_ = false;
    bool observed_ = false;
    std::vector<Seen> seen_; // the ports of the last listing
};

} // namespace kvt
