// Telling one tester from another across a re-enumeration (normal mode to bootloader mode and
// back): by the serial number the tester itself gives, by what the platform says of its ports
// and, where it says nothing, by the order in which ports come and go. Plain values; no I/O of
// its own (a candidate's serial number is asked through the caller's callback). Not
// thread-safe: one owner at a time.
#pragma once

#include "port_enumerator.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace kvt {

enum class SameTester {
    same, ///< one USB path, or one USB serial number: the same tester
    other, ///< two USB paths: two testers
    unknown, ///< the platform tells nothing that decides it
};

/// Whether `a` and `b`, in any modes, are one tester by their USB path and serial number. Two
/// USB serial numbers that differ on ports of one mode are two testers; else a USB path of each
/// decides: equal is the same tester, different never is; else a serial number equal in both is
/// the same tester; anything else is unknown.
SameTester same_tester(const PortInfo& a, const PortInfo& b);

enum class TesterMode { normal, bootloader };

/// Whether `port` carries the USB ids of `mode`.
bool in_mode(const PortInfo& port, TesterMode mode);

/// The tester the engineer chose, recorded once when an update or a flash begins, and carried
/// through every step of it.
struct ChosenTester
{
    /// Its port as the platform listed it then: name, ids, USB path, USB serial number.
    PortInfo port;
    /// Its own serial number, read over the link (command 5); empty when it gave none.
    QString sn;
    /// The serial number was asked: an empty `sn` then means the tester gave none.
    bool sn_asked = false;

    bool empty() const { return port.port.isEmpty(); }

    /// How texts name it: "SN <sn>", or its port name when it gave no serial number.
    QString label() const;
};

/// The record of the tester on `port_name` as `listing` shows it; a port not listed gets the
/// ids of `mode` and nothing else.
ChosenTester record_tester(const QString& port_name, const std::vector<PortInfo>& listing,
    TesterMode mode = TesterMode::normal, const QString& sn = QString());

/// What the finder answers.
struct FoundTester
{
    /// The port shown to be the chosen tester.
    std::optional<PortInfo> port;
    /// No port is shown, but these may be it: for the engineer's choice, never the first.
    std::vector<PortInfo> candidates;
    /// Neither: why (names what is missing), shown to the engineer.
    QString refusal;
    /// Ports of the listing that are another tester's, as seen.
    QStringList others;

    bool found() const { return port.has_value(); }
};

/// Finds the chosen tester in the listings its caller makes. Feed it every listing (observe),
/// from before the tester is told to leave its port, and ask it (find) which port of the last
/// listing is the tester in a mode.
///
/// A port listed in one listing beside the port the tester is on is another tester's, unless
/// its USB path or USB serial number is the tester's (one tester has one port at a time).
///
/// A normal-mode port is the chosen tester when it is the port the tester is on (set_origin)
/// and has stayed listed in every look since; else, when the tester gave a serial number, only
/// when it answers the serial-number query with it (one that answers another serial number is
/// another tester, whatever its name or USB path); else when its USB path or USB serial number
/// is the recorded one.
///
/// A bootloader port is the tester's when it is the port the tester is on (listed throughout),
/// else by its USB path, else by its USB serial number, else by timing: the one port that came
/// up in the look where the tester's port left, or after it left, with no other tester's port
/// new since then, is the tester's; one that came up while that port was still listed is not.
/// Two such ports go to the engineer's choice. The looks must be close together (50 ms or less)
/// so that a port that comes up in the look where the tester's port left is the tester's own.
class TesterFinder
{
public:
    /// Asks the normal-mode port its tester's serial number: the trimmed answer, or nullopt
    /// when it gave none in time. May block (opens the port, sends command 5, reads).
    using SnQuery = std::function<std::optional<QString>(const PortInfo&)>;

    TesterFinder() = default;
    /// Follows `chosen`, starting on the port it was recorded on.
    explicit TesterFinder(ChosenTester chosen);

    const ChosenTester& chosen() const { return chosen_; }

    /// Fills in the serial number read after the record was taken.
    void set_sn(const QString& sn);

    /// The tester is on `port` now: the port its caller opened on it, or one taken after a find.
    /// What is listed now counts as having come up while it was listed.
    void set_origin(const PortInfo& port);

    const PortInfo& origin() const { return origin_; }

    /// Takes one listing of every port.
    void observe(const std::vector<PortInfo>& listing);

    /// Whether the tester's current port was in the last listing.
    bool origin_listed() const { return origin_listed_; }

    /// The port of the last listing that is the chosen tester in `mode`, the candidates for the
    /// engineer's choice, or the refusal. `ask` is needed for normal-mode ports of a tester
    /// with a serial number (without it they are not shown); answers are kept while the port
    /// stays listed, so each port is asked at most once.
    FoundTester find(TesterMode mode, const SnQuery& ask = {});

    /// The normal-mode ports of the last listing that find() would ask now, and their answers
    /// given in its place: a caller that must not block while it holds the finder asks them
    /// itself in between.
    std::vector<PortInfo> needs_sn() const;
    void note_sn(const PortInfo& port, const std::optional<QString>& sn);

    /// Whether `port` of the last listing is shown to be the chosen tester (for marking its row
    /// in a choice); asks nothing.
    bool shown(const PortInfo& port) const;

    /// The refusal when nothing can be shown: "未找到所选的测试仪 " + the tester's label.
    QString not_found_text() const;

private:
    struct Seen
    {
        PortInfo info;
        bool while_origin_listed = false; ///< it came up before the origin was seen to leave
        bool beside_origin = false; ///< listed in one listing with the origin
        std::optional<QString> sn; ///< its answer to the serial-number query
        bool asked = false;
    };

    bool is_origin_port(const PortInfo& p) const;
    Seen* seen(const PortInfo& p);
    const Seen* seen(const PortInfo& p) const;
    /// By identity only (serial number answer, USB path, USB serial, the origin listed
    /// throughout): same, other, or unknown.
    SameTester identity(const Seen& s, TesterMode mode) const;

    ChosenTester chosen_;
    PortInfo origin_;
    bool origin_listed_ = false;
    bool origin_throughout_ = false; ///< listed in every look since set_origin
    bool observed_ = false;
    std::vector<Seen> seen_; // the ports of the last listing
};

} // namespace kvt
