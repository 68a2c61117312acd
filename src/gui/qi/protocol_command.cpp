/*
 * Collects, for one command, the log line and box for each outcome. run() then looks up the
 * protocol object, calls the send function and reports whichever outcome happened. Each setter
 * fills one Outcome and returns the object so calls can chain. An outcome left at its defaults has
 * an empty log and title, so it is skipped. Without send_failed(), an exception from the send is
 * reported through failed().
 */
#include "protocol_command.h"

#include "kvt_loggers.h"
#include "kvt_protocol.h"
#include "prompts.h"

#include <exception>
#include <utility>

namespace kvt {

namespace {

    void write_log(log::Level level, const std::string& text)
    {
        // Empty text means the outcome was never set, so nothing is logged.
        if (!text.empty())
            gui_qi_log().write(level, QString::fromStdString(text));
    }

    void write_failure(const std::string& log, const std::exception& e)
    {
        // Logs the caller's text, then ": " and the exception's text, at error level.
        if (!log.empty())
            gui_qi_log().write(log::Level::error,
                QString::fromStdString(log) + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }

} // namespace

KVTProtocol* protocol_of(const DeviceHandlePtr& api)
{
    // Null when there is no handle; otherwise whatever kvt_protocol() returns, which may itself be
    // null.
    return api ? api->kvt_protocol() : nullptr;
}

ProtocolCommand& ProtocolCommand::unavailable(std::string log, QString title, QString text)
{
    unavailable_ = { log::Level::warning, std::move(log), std::move(title), std::move(text) };
    return *this;
}

ProtocolCommand& ProtocolCommand::unavailable(log::Level level, std::string log)
{
    unavailable_ = { level, std::move(log), {}, {} };
    return *this;
}

ProtocolCommand& ProtocolCommand::sent(std::string log, QString title, QString text)
{
    sent_ = { log::Level::info, std::move(log), std::move(title), std::move(text) };
    return *this;
}

ProtocolCommand& ProtocolCommand::failed(std::string log, QString text)
{
    failed_ = { log::Level::error, std::move(log), QStringLiteral("错误"), std::move(text) };
    return *this;
}

ProtocolCommand& ProtocolCommand::send_failed(std::string log, QString text)
{
    send_failed_ = { log::Level::error, std::move(log), QStringLiteral("发送失败"),
        std::move(text) };
    return *this;
}

bool ProtocolCommand::run(const Send& send) const
{
    QWidget* parent = host_.host_window();
    try {
        const DeviceHandlePtr api = host_.current_api();
        KVTProtocol* protocol = protocol_of(api);
        if (!protocol) {
            write_log(unavailable_.level, unavailable_.log);
            // A warning box appears only if the first unavailable() overload supplied a title.
            if (!unavailable_.title.isEmpty())
                warning(parent, unavailable_.title, unavailable_.text);
            return false;
        }
        // The inner try exists only when send_failed() set a text; otherwise a throwing send
        // reaches the outer catch and the failed() report.
        if (send_failed_.text.isEmpty()) {
            send(*protocol);
        } else {
            try {
                send(*protocol);
            } catch (const std::exception& e) {
                write_failure(send_failed_.log, e);
                critical(
                    parent, send_failed_.title, send_failed_.text.arg(QString::fromUtf8(e.what())));
                return false;
            }
        }
        write_log(sent_.level, sent_.log);
        if (!sent_.title.isEmpty())
            information(parent, sent_.title, sent_.text);
        return true;
    } catch (const std::exception& e) {
        write_failure(failed_.log, e);
        if (!failed_.text.isEmpty())
            critical(parent, failed_.title, failed_.text.arg(QString::fromUtf8(e.what())));
        return false;
    }
}

} // namespace kvt
