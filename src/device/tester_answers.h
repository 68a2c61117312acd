// The tester's answers to the serial-number and version queries: what counts as a plausible
// answer, and the serial-number query over an open port for threads that may block on it.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kvt {

class SerialPort;

/// Fallback words the decoder stores in place of a damaged serial number or version.
const QStringList& sn_fallback_words();
const QStringList& version_fallback_words();

/// Plausibility of a serial number / one version text (both trimmed first).
bool _is_valid_sn(const QString& text);
bool _is_valid_version(const QString& text);

/// How long the serial-number query over a port waits; tests shorten them.
struct SnReadTimings
{
    double timeout_s = 2.0; ///< the whole wait
    double resend_s = 0.5; ///< a query without an answer is sent again after this
    double poll_s = 0.01; ///< between two reads of the port
};

/// Asks the tester on the open `port` (normal mode) its serial number (command 5) and reads the
/// port until a plausible answer comes, for at most `timings.timeout_s`; whatever else arrives
/// (the live stream) is read away. Blocks: a flasher's or a worker's thread, never the GUI
/// thread, and nothing else may read the port meanwhile. `give_up` (if set) ends the wait at
/// once when it says true. The trimmed serial number, or nullopt. Port errors propagate.
std::optional<QString> read_tester_sn(
    SerialPort& port, const SnReadTimings& timings = {}, const std::function<bool()>& give_up = {});

/// Opens `port_name` at `baud` on a port object of its own, asks as above and closes it again.
/// nullopt also when the port cannot be opened.
std::optional<QString> ask_tester_sn(const QString& port_name, int baud = 921600,
    const SnReadTimings& timings = {}, const std::function<bool()>& give_up = {});

} // namespace kvt
