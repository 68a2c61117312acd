#include "tester_identity.h"

#include "device_discovery.h"

#include <QStringList>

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
    // Two USB serial numbers in one mode that differ are two testers, even in one socket (the
    // one tester's bootloader may list another serial number than its normal mode).
    if (a.vid == b.vid && a.pid == b.pid && !a.serial_number.isEmpty() && !b.serial_number.isEmpty()
        && a.serial_number != b.serial_number)
        return SameTester::other;
    if (!a.usb_path.isEmpty() && !b.usb_path.isEmpty())
        return a.usb_path == b.usb_path ? SameTester::same : SameTester::other;
    if (!a.serial_number.isEmpty() && a.serial_number == b.serial_number)
        return SameTester::same;
    return SameTester::unknown;
}

bool in_mode(const PortInfo& port, TesterMode mode)
{
    if (mode == TesterMode::normal)
        return port.vid == kNormalModeVid && port.pid == kNormalModePid;
    return port.vid == kBootloaderModeVid && port.pid == kBootloaderModePid;
}

QString ChosenTester::label() const
{
    return sn.isEmpty() ? port.port : QStringLiteral("SN ") + sn;
}

ChosenTester record_tester(const QString& port_name, const std::vector<PortInfo>& listing,
    TesterMode mode, const QString& sn)
{
    ChosenTester chosen;
    const bool normal = mode == TesterMode::normal;
    chosen.port = { port_name, QString(), normal ? kNormalModeVid : kBootloaderModeVid,
        normal ? kNormalModePid : kBootloaderModePid };
    bool found = false;
    for (const PortInfo& p : listing) {
        if (p.port != port_name)
            continue;
        // The port of that name in the asked mode wins over another identity under the name.
        if (!found || in_mode(p, mode))
            chosen.port = p;
        found = true;
    }
    chosen.sn = sn.trimmed();
    chosen.sn_asked = !chosen.sn.isEmpty();
    return chosen;
}

TesterFinder::TesterFinder(ChosenTester chosen) : chosen_(std::move(chosen)), origin_(chosen_.port)
{ }

void TesterFinder::set_sn(const QString& sn)
{
    chosen_.sn = sn.trimmed();
    chosen_.sn_asked = true;
}

bool TesterFinder::is_origin_port(const PortInfo& p) const
{
    // The USB path stays out of it: a port the platform lists with and without one is one port.
    return p.port == origin_.port && p.vid == origin_.vid && p.pid == origin_.pid;
}

TesterFinder::Seen* TesterFinder::seen(const PortInfo& p)
{
    const auto it = std::find_if(
        seen_.begin(), seen_.end(), [&](const Seen& s) { return same_identity(s.info, p); });
    return it == seen_.end() ? nullptr : &*it;
}

const TesterFinder::Seen* TesterFinder::seen(const PortInfo& p) const
{
    return const_cast<TesterFinder*>(this)->seen(p);
}

void TesterFinder::set_origin(const PortInfo& port)
{
    origin_ = port;
    origin_throughout_ = true;
    origin_listed_ = false;
    for (const Seen& s : seen_)
        origin_listed_ = origin_listed_ || is_origin_port(s.info);
    for (Seen& s : seen_) {
        s.while_origin_listed = true;
        s.beside_origin = s.beside_origin || origin_listed_;
    }
}

void TesterFinder::observe(const std::vector<PortInfo>& listing)
{
    origin_listed_ = std::any_of(
        listing.begin(), listing.end(), [&](const PortInfo& p) { return is_origin_port(p); });
    if (!origin_listed_)
        origin_throughout_ = false;
    std::vector<Seen> now;
    for (const PortInfo& p : listing) {
        if (const Seen* s = seen(p)) {
            now.push_back(*s);
            now.back().beside_origin = now.back().beside_origin || origin_listed_;
            continue;
        }
        // New since the last look. Everything in the first listing was there before the
        // tester left; a port that comes up while its port is still listed is another's. One
        // that came up in the look where the tester's port left may be its own.
        now.push_back({ p, !observed_ || origin_listed_, origin_listed_, std::nullopt, false });
    }
    seen_ = std::move(now);
    observed_ = true;
}

SameTester TesterFinder::identity(const Seen& s, TesterMode mode) const
{
    const PortInfo& p = s.info;
    SameTester platform = same_tester(chosen_.port, p);
    if (platform == SameTester::unknown && !same_identity(origin_, chosen_.port))
        platform = same_tester(origin_, p);
    // What the platform tells of another tester outweighs a name that stayed listed: a swap
    // between two looks keeps the name.
    if (platform == SameTester::other)
        return SameTester::other;
    if (is_origin_port(p) && origin_throughout_)
        return SameTester::same;
    if (mode == TesterMode::normal && !chosen_.sn.isEmpty()) {
        // The tester's own serial number decides: a USB path names the socket, not the tester.
        if (s.beside_origin && !is_origin_port(p))
            return SameTester::other;
        if (!s.asked || !s.sn)
            return SameTester::unknown;
        return *s.sn == chosen_.sn ? SameTester::same : SameTester::other;
    }
    if (platform == SameTester::same)
        return SameTester::same;
    return s.beside_origin && !is_origin_port(p) ? SameTester::other : SameTester::unknown;
}

bool TesterFinder::shown(const PortInfo& port) const
{
    const Seen* s = seen(port);
    if (!s)
        return false;
    const TesterMode mode =
        in_mode(port, TesterMode::normal) ? TesterMode::normal : TesterMode::bootloader;
    return identity(*s, mode) == SameTester::same;
}

QString TesterFinder::not_found_text() const
{
    QString text = QStringLiteral("未找到所选的测试仪 ") + chosen_.label();
    // Nothing the tester or the platform tells is there to recognise it by.
    if (chosen_.sn.isEmpty() && chosen_.port.usb_path.isEmpty()
        && chosen_.port.serial_number.isEmpty())
        text += QStringLiteral("（它没有序列号，串口也没有USB路径或USB序列号，无法确认）");
    return text;
}

std::vector<PortInfo> TesterFinder::needs_sn() const
{
    std::vector<PortInfo> ports;
    if (chosen_.sn.isEmpty())
        return ports;
    for (const Seen& s : seen_) {
        if (in_mode(s.info, TesterMode::normal) && !s.asked
            && identity(s, TesterMode::normal) == SameTester::unknown)
            ports.push_back(s.info);
    }
    return ports;
}

void TesterFinder::note_sn(const PortInfo& port, const std::optional<QString>& sn)
{
    if (Seen* s = seen(port)) {
        s->asked = true;
        s->sn = sn ? std::optional<QString>(sn->trimmed()) : std::nullopt;
    }
}

FoundTester TesterFinder::find(TesterMode mode, const SnQuery& ask)
{
    FoundTester answer;
    std::vector<PortInfo> same;
    std::vector<PortInfo> timing; // bootloader ports that came up once the tester's port left
    bool other_new = false; // a normal-mode port of unknown tester came up meanwhile
    if (mode == TesterMode::normal && ask) {
        for (const PortInfo& p : needs_sn())
            note_sn(p, ask(p));
    }
    for (Seen& s : seen_) {
        const bool wanted = in_mode(s.info, mode);
        if (!wanted) {
            if (mode == TesterMode::bootloader && in_mode(s.info, TesterMode::normal)
                && !s.while_origin_listed && !is_origin_port(s.info)
                && identity(s, TesterMode::normal) != SameTester::other)
                other_new = true;
            continue;
        }
        switch (identity(s, mode)) {
        case SameTester::same:
            same.push_back(s.info);
            break;
        case SameTester::other:
            answer.others << (s.sn && !s.sn->isEmpty()
                    ? QStringLiteral("%1 (SN %2)").arg(s.info.port, *s.sn)
                    : s.info.port);
            break;
        case SameTester::unknown:
            if (mode == TesterMode::bootloader && !s.while_origin_listed)
                timing.push_back(s.info);
            else if (!is_origin_port(s.info)) // under its own name: not confirmed, not another's
                answer.others << s.info.port;
            break;
        }
    }
    if (same.size() == 1) {
        answer.port = same.front();
        return answer;
    }
    if (same.size() > 1) {
        answer.candidates = same;
        return answer;
    }
    if (timing.size() == 1 && !other_new) {
        answer.port = timing.front();
        return answer;
    }
    if (!timing.empty()) {
        answer.candidates = timing;
        return answer;
    }
    answer.refusal = not_found_text();
    if (!answer.others.isEmpty())
        answer.refusal +=
            QStringLiteral("，已忽略其他设备: ") + answer.others.join(QStringLiteral(", "));
    return answer;
}

} // namespace kvt
