/*
 * Judges whether a decoded serial number or version text is plausible, and asks the tester for its
 * serial number over a serial port. read_tester_sn drives a private KVTProtocol: it resends the
 * serial-number query on a schedule, feeds every waiting byte to the decoder, and returns the
 * first trimmed sn_data that is not a fallback word and passes _is_valid_sn. ask_tester_sn wraps
 * that query in opening, configuring and closing its own port, and turns any exception into
 * nullopt.
 */
#include "tester_answers.h"

#include "kvt_loggers.h"
#include "kvt_protocol.h"
#include "serial_port.h"

#include <chrono>
#include <exception>
#include <thread>

namespace kvt {

namespace {

    bool is_printable_ascii(QChar c)
    {
        // Space through tilde only, so control characters and every non-ASCII character fail.
        return c.unicode() >= 32 && c.unicode() <= 126;
    }

    bool is_ascii_alnum(QChar c)
    {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
    }

    bool all_printable(const QString& s)
    {
        for (const QChar c : s) {
            if (!is_printable_ascii(c))
                return false;
        }
        return true;
    }

    bool one_character_throughout(const QString& s)
    {
        // Empty text gives false, so an empty string is never rejected as a run of one character.
        return !s.isEmpty() && s.count(s.front()) == s.size();
    }

    int special_count(const QString& s)
    {
        static const QString special = QStringLiteral("?!#$%^&*()+={}[]|\\:\";'<>/@");
        int n = 0;
        for (const QChar c : s) {
            if (special.contains(c))
                ++n;
        }
        return n;
    }

} // namespace

const QStringList& sn_fallback_words()
{
    static const QStringList words { QStringLiteral("数据异常"), QStringLiteral("格式异常"),
        QStringLiteral("解析错误"), QStringLiteral("数据过短"), QStringLiteral("数据过长"),
        QStringLiteral("乱码检测"), QStringLiteral("重复字符"), QStringLiteral("包含乱码") };
    return words;
}

const QStringList& version_fallback_words()
{
    static const QStringList words { QStringLiteral("解析错误"), QStringLiteral("验证错误"),
        QStringLiteral("空版本"), QStringLiteral("版本过长"), QStringLiteral("版本乱码"),
        QStringLiteral("重复字符"), QStringLiteral("包含乱码") };
    return words;
}

bool _is_valid_sn(const QString& text)
{
    const QString s = text.trimmed();
    const int n = s.size();
    if (n < 3 || !all_printable(s))
        return false;
    // Three equal characters such as "AAA" still pass; only longer runs of a single character are
    // rejected.
    if (n > 3 && one_character_throughout(s))
        return false;
    if (special_count(s) > n / 2)
        return false;
    // Example: "AB C#" has n=5. Its one special ('#') is within the limit of 2, but the space and
    // '#' make odd=2, which exceeds 5/3=1, so it is rejected.
    int odd = 0;
    for (const QChar c : s) {
        if (!is_ascii_alnum(c) && c != QLatin1Char('-') && c != QLatin1Char('_'))
            ++odd;
    }
    return odd <= n / 3;
}

bool _is_valid_version(const QString& text)
{
    const QString s = text.trimmed();
    const int n = s.size();
    if (n < 1 || !all_printable(s))
        return false;
    // Here the limit is two characters: "11" passes, but "..." is rejected.
    if (n > 2 && one_character_throughout(s))
        return false;
    // Example: "v1.2" has n=4 and no characters from the special set ('.' is not in it), so it
    // passes.
    return special_count(s) <= n / 2;
}

std::optional<QString> read_tester_sn(
    SerialPort& port, const SnReadTimings& timings, const std::function<bool()>& give_up)
{
    using clock = std::chrono::steady_clock;
    KVTProtocol protocol; // its own numbering: nothing else sends on this port meanwhile
    protocol.set_send_data_callback([&port](const QByteArray& frame) { port.write(frame); });
    const auto seconds = [](double s) {
        return std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(s));
    };
    const auto start = clock::now();
    const auto end = start + seconds(timings.timeout_s);
    // Starting at start makes the first pass of the loop send the query at once.
    auto next_send = start;
    for (;;) {
        const auto now = clock::now();
        if (now >= next_send) {
            // Cleared before each send so that an earlier answer cannot be taken for the reply to
            // this query.
            protocol.sn_data.clear();
            protocol.check_sn_cmd();
            next_send = now + seconds(timings.resend_s);
        }
        const qint64 waiting = port.in_waiting();
        if (waiting > 0)
            protocol.process_received_data(port.read(waiting));
        const QString sn = protocol.sn_data.trimmed();
        // Fallback words are what the decoder stores for a damaged answer, so they are excluded
        // before the plausibility check.
        if (!sn.isEmpty() && !sn_fallback_words().contains(sn) && _is_valid_sn(sn))
            return sn;
        if (!protocol.sn_data.isEmpty())
            next_send = clock::now(); // a damaged answer: ask again at once
        // The deadline and give_up are checked after the read, so a reply that arrives just before
        // the deadline is still taken.
        if (clock::now() >= end || (give_up && give_up()))
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::duration<double>(timings.poll_s));
    }
}

std::optional<QString> ask_tester_sn(const QString& port_name, int baud,
    const SnReadTimings& timings, const std::function<bool()>& give_up)
{
    const SerialPortPtr port = make_serial_port();
    try {
        port->set_port(port_name);
        port->set_baudrate(baud);
        port->set_timeout(0.5);
        port->set_write_timeout(0.5);
        port->open();
        // Earlier traffic is dropped so the decoder starts on fresh bytes.
        port->reset_input_buffer();
        std::optional<QString> sn = read_tester_sn(*port, timings, give_up);
        port->close();
        return sn;
    } catch (const std::exception& e) {
        controller_log().warning(
            "Asking {} its serial number failed: {}", port_name.toStdString(), e.what());
        try {
            // An exception from closing is swallowed, so the caller still gets nullopt rather than
            // an exception.
            port->close();
        } catch (const std::exception&) { }
        return std::nullopt;
    }
}

} // namespace kvt
