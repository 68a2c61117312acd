#include "tester_identity.h"

#include <algorithm>

namespace kvt {

namespace {

    bool same_identity(const PortInfo& a, const PortInfo& b)
    {
        return a.port == b.port && a.vid == b.vid && a.pid == b.pid && a.usb_path == b.usb_path
            && a.serial_number == b.serial_number;
    }

} // namespace

SameTester same_tester(const PortInfo& a, const PortInfo& b)
{
    if (!a.usb_path.isEmpty() && !b.usb_path.isEmpty())
        return a.usb_path == b.usb_path ? SameTester::same : SameTester::other;
    if (!a.serial_number.isEmpty() && a.serial_number == b.serial_number)
        return SameTester::same;
    return SameTester::unknown;
}

TesterWatch::TesterWatch(PortInfo origin) : origin_(std::move(origin)) { }

bool TesterWatch::is_origin_port(const PortInfo& p) const
{
    // The USB path stays out of it: a port the platform lists with and without one is one port.
    return p.port == origin_.port && p.vid == origin_.vid && p.pid == origin_.pid;
}

const TesterWatch::Seen* TesterWatch::find(const PortInfo& p) const
{
    const auto it = std::find_if(
        seen_.begin(), seen_.end(), [&](const Seen& s) { return same_identity(s.info, p); });
    return it == seen_.end() ? nullptr : &*it;
}

void TesterWatch::observe(const std::vector<PortInfo>& listing)
{
    const bool was_listed = origin_listed_;
    origin_listed_ = std::any_of(
        listing.begin(), listing.end(), [&](const PortInfo& p) { return is_origin_port(p); });
    std::vector<Seen> now;
    for (const PortInfo& p : listing) {
        if (const Seen* s = find(p)) {
            now.push_back(*s);
            continue;
        }
        // New since the last look. The origin there at either look: it may have left after this
        // port came up, so the port is not shown to be the origin's. Everything in the first
        // listing was there before the origin left.
        now.push_back({ p, !observed_ || was_listed || origin_listed_ });
    }
    seen_ = std::move(now);
    observed_ = true;
}

bool TesterWatch::is_origin_tester(const PortInfo& port) const
{
    if (is_origin_port(port))
        return true;
    switch (same_tester(origin_, port)) {
    case SameTester::same:
        return true;
    case SameTester::other:
        return false;
    case SameTester::unknown:
        break;
    }
    const Seen* s = find(port);
    return s && !s->while_origin_listed;
}

} // namespace kvt
