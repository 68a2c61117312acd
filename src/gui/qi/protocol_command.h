// One command of the Qi and compensation controls after their connection guard and form checks:
// look up the protocol object of the host's current handle, send, and tell the log and the user
// how it went (no protocol object, sent, failed). Boxes are standard message boxes parented to
// the host's window, not translated. GUI thread only.
#pragma once

#include "kvt_log.h"
#include "main_window_host.h"

#include <QString>

#include <functional>
#include <string>

namespace kvt {

class KVTProtocol;

/// The handle's protocol object, or null (no handle, or a bootloader-mode handle).
KVTProtocol* protocol_of(const DeviceHandlePtr& api);

/// What one command logs and shows around its send; each outcome is set by one call, and an
/// outcome that is not set is neither logged nor shown.
class ProtocolCommand
{
public:
    using Send = std::function<void(KVTProtocol&)>;

    explicit ProtocolCommand(MainWindowHost& host) : host_(host) { }

    /// Without a protocol object: `log` at warning and a warning box.
    ProtocolCommand& unavailable(std::string log, QString title, QString text);
    /// Without a protocol object: only `log`, at `level`.
    ProtocolCommand& unavailable(log::Level level, std::string log);
    /// After the send: `log` at info and, when `title` is given, an information box.
    ProtocolCommand& sent(std::string log, QString title = {}, QString text = {});
    /// Any failure: "`log`: {error}" at error and, when `text` is given, a critical box "错误"
    /// whose %1 is the error.
    ProtocolCommand& failed(std::string log, QString text = {});
    /// A failure of `send` itself logs "`log`: {error}" at error and shows a critical box
    /// "发送失败" (%1 the error) instead; failures after it stay with failed().
    ProtocolCommand& send_failed(std::string log, QString text);

    /// Looks the protocol object up now (the handle may have changed while a question was open),
    /// runs `send` with it and reports. Never throws a std::exception; true when `send` returned
    /// and its report was made.
    bool run(const Send& send) const;

private:
    struct Outcome
    {
        log::Level level = log::Level::info;
        std::string log;
        QString title;
        QString text;
    };

    MainWindowHost& host_;
    Outcome unavailable_;
    Outcome sent_;
    Outcome failed_;
    Outcome send_failed_;
};

} // namespace kvt
