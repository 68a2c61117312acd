// Replies and reports other than live data: serial number, versions (with their fallback
// words), Qi traffic lines, device id, the charger's certificate and the auto-detect result.
#include "kvt_protocol.h"
#include "kvt_protocol_util.h"

#include <QTime>

#include <algorithm>

namespace kvt {

using namespace protocol_detail;

namespace {

    // Only the first 14 bytes of an SN reply are examined; any bytes after them are ignored.
    constexpr int kSnSize = 14;
    constexpr int kVersionFieldSize = 8;
    // A version reply is three 8-byte fields in a row: application, bootloader, hardware.
    constexpr int kVersionReplySize = 3 * kVersionFieldSize;
    // The auto-detect reply needs bytes 0 to 16; each byte's meaning is given by the reads in
    // process_auto_detect_result.
    constexpr int kAutoDetectSize = 17;
    // Each certificate record in an auth payload starts with this byte, then a little-endian
    // 16-bit length, then that many data bytes.
    constexpr std::uint8_t kAuthMarker = 0xEF;

    QString word(const char* utf8)
    {
        return QString::fromUtf8(utf8);
    }

    // Fallback words stored in place of the device's text when a reply fails a check. Each one is
    // paired with an English warning in the code that uses it.
    constexpr const char* kSnTooShort = "数据过短";
    constexpr const char* kSnGarbled = "乱码检测";
    constexpr const char* kRepeated = "重复字符";
    constexpr const char* kSnQuestionMarks = "包含乱码";
    constexpr const char* kParseError = "解析错误";
    constexpr const char* kVersionEmpty = "空版本";
    constexpr const char* kVersionGarbled = "版本乱码";
    constexpr const char* kVersionCheckError = "验证错误";
    constexpr const char* kFskTooShort = "删除末尾 2 个字节后数据过短显示";

    // Covers the ASCII punctuation ranges 33–47, 58–64, 91–96 and 123–126. '-' and '_' are
    // excluded so they count as ordinary SN characters. Space (32) is in none of the ranges, so
    // the SN scan takes it as plain printable.
    bool is_sn_punctuation(std::uint8_t b)
    {
        if (b == '-' || b == '_')
            return false;
        return (b >= 33 && b <= 47) || (b >= 58 && b <= 64) || (b >= 91 && b <= 96)
            || (b >= 123 && b <= 126);
    }

    // These characters reset the streak counter in the version scan. All other bytes lengthen the
    // streak.
    bool is_version_char(std::uint8_t b)
    {
        return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')
            || b == '.' || b == '-' || b == '_';
    }

    // Separators and brackets are kept but counted as part of a streak. Space is among them, so
    // runs of blanks inside a version are capped as well.
    bool is_version_bracket(std::uint8_t b)
    {
        switch (b) {
        case ' ':
        case '/':
        case '\\':
        case '(':
        case ')':
        case '[':
        case ']':
        case '{':
        case '}':
            return true;
        default:
            return false;
        }
    }

    // Only spaces are stripped, from both ends. An empty or all-space string gives an empty one.
    std::string trim_blanks(const std::string& s)
    {
        const size_t first = s.find_first_not_of(' ');
        if (first == std::string::npos)
            return {};
        const size_t last = s.find_last_not_of(' ');
        return s.substr(first, last - first + 1);
    }

    // True when the string is longer than more_than and every character equals the first. With
    // more_than 3, "AAAA" is true and "AAA" false. The size test runs first, so s[0] is never read
    // on an empty string.
    bool one_repeated_character(const std::string& s, size_t more_than)
    {
        return s.size() > more_than && s.find_first_not_of(s[0]) == std::string::npos;
    }

    /// UTF-8 text of the bytes with every invalid sequence left out (each maximal invalid part goes).
    QString utf8_without_invalid(const std::uint8_t* p, int size)
    {
        std::string out;
        out.reserve(static_cast<size_t>(size));
        int i = 0;
        while (i < size) {
            const std::uint8_t lead = p[i];
            if (lead < 0x80) {
                out.push_back(static_cast<char>(lead));
                ++i;
                continue;
            }
            // Decides how many continuation bytes the lead byte needs. 0x80–0xC1 and 0xF5–0xFF can
            // never start a sequence, so each such byte is dropped alone.
            int trailing = 0;
            std::uint8_t low = 0x80;
            std::uint8_t high = 0xBF;
            if (lead >= 0xC2 && lead <= 0xDF) {
                trailing = 1;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                trailing = 2;
                // Only the first continuation byte has a narrowed range, following the UTF-8
                // rules. E0 needs A0–BF, which excludes overlong forms. ED needs 80–9F, which
                // excludes surrogates. F0 needs 90–BF, and F4 needs 80–8F, which keeps code points
                // at or below U+10FFFF.
                low = lead == 0xE0 ? 0xA0 : 0x80;
                high = lead == 0xED ? 0x9F : 0xBF;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                trailing = 3;
                low = lead == 0xF0 ? 0x90 : 0x80;
                high = lead == 0xF4 ? 0x8F : 0xBF;
            } else {
                ++i;
                continue;
            }
            int j = i + 1;
            bool complete = true;
            for (int k = 0; k < trailing; ++k, ++j) {
                const std::uint8_t lo = k == 0 ? low : 0x80;
                const std::uint8_t hi = k == 0 ? high : 0xBF;
                if (j >= size || p[j] < lo || p[j] > hi) {
                    complete = false;
                    break;
                }
            }
            if (complete)
                out.append(reinterpret_cast<const char*>(p + i), static_cast<size_t>(j - i));
            // On failure, j stops at the offending byte, so the next round examines it as a new
            // lead. Example: E4 41 drops E4 and keeps 'A'.
            i = j;
        }
        return QString::fromStdString(out);
    }

    std::string describe(const KVTAuthData& a)
    {
        return fmt::format("KVTAuthData(brand='{}', product_model='{}', validity_not_before='{}', "
                           "validity_not_after='{}', serial_number='{}', subject_public_key='{}', "
                           "wpc_qi_rsid='{}', signature='{}')",
            a.brand, a.product_model, a.validity_not_before, a.validity_not_after, a.serial_number,
            a.subject_public_key, a.wpc_qi_rsid, a.signature);
    }

    std::string describe(const KVTProtocolAutoDetectResult& r)
    {
        return fmt::format(
            "KVTProtocolAutoDetectResult(test_status={}, current_protocol={}, "
            "bpp_result={}, epp_result={}, epp_power={}, mpp_result={}, mpp_power={}, "
            "mpp25w_result={}, apple_result={}, magsafe15w_result={}, "
            "magsafe25w_result={}, ppde_result={}, fc_result={}, mi_result={}, "
            "huawei_result={})",
            r.test_status, r.current_protocol, r.bpp_result, r.epp_result, r.epp_power,
            r.mpp_result, r.mpp_power, r.mpp25w_result, r.apple_result, r.magsafe15w_result,
            r.magsafe25w_result, r.ppde_result, r.fc_result, r.mi_result, r.huawei_result);
    }

} // namespace

// Fills sn_data with the cleaned serial text or with a fallback word. A payload shorter than 14
// bytes clears sn_data rather than keeping the old value.
void KVTProtocol::process_sn_data(Payload payload)
{
    if (payload.size < kSnSize) {
        if (frame_lines_)
            log_.warning(
                "Insufficient payload length for SN data: got {} bytes, need 14", payload.size);
        sn_data.clear();
        return;
    }
    const std::uint8_t* raw = payload.data;
    const std::string raw_hex = hex(raw, kSnSize);
    try {
        if (frame_lines_)
            log_.debug("SN raw bytes: {} ('{}')", raw_hex, printable(raw, kSnSize));
        std::string taken;
        int run = 0;
        // The scan stops at the first NUL byte. Punctuation lengthens the streak in run, and only
        // the first two of a streak are kept. Other printable ASCII resets the streak.
        // Non-printable bytes are never kept and stop the scan at the fourth in a row. Punctuation
        // and non-printable bytes share one streak. Example: "AB!!!C" keeps "AB!!C".
        for (int i = 0; i < kSnSize; ++i) {
            const std::uint8_t b = raw[i];
            if (b == 0)
                break;
            if (is_sn_punctuation(b)) {
                ++run;
                if (run <= 2)
                    taken.push_back(static_cast<char>(b));
            } else if (b >= 32 && b <= 126) {
                run = 0;
                taken.push_back(static_cast<char>(b));
            } else {
                ++run;
                if (run > 3) {
                    if (frame_lines_)
                        log_.warning("Too many consecutive invalid bytes detected at position {}, "
                                     "likely corrupted data",
                            i);
                    break;
                }
            }
        }
        const std::string candidate = trim_blanks(taken);
        const auto reject = [&](const char* fallback, const char* what) {
            sn_data = word(fallback);
            if (frame_lines_)
                log_.warning("{}'{}' (raw: {})", what, candidate, raw_hex);
        };
        // The checks run in this order, and the first that fails decides the word. run > 5 means
        // the scan ended inside a streak of more than five punctuation or non-printable bytes,
        // since any later printable character would have reset it.
        if (candidate.size() < 3) {
            reject(kSnTooShort, "SN data too short: ");
        } else if (run > 5) {
            reject(kSnGarbled, "Too many invalid characters in SN: ");
        } else if (one_repeated_character(candidate, 3)) {
            reject(kRepeated, "SN contains only repeated characters: ");
        } else if (std::count(candidate.begin(), candidate.end(), '?') > 2) {
            reject(kSnQuestionMarks, "SN contains too many question marks: ");
        } else {
            sn_data = QString::fromStdString(candidate);
            if (frame_lines_)
                log_.info("Valid SN received: {}", candidate);
        }
    } catch (const std::exception& e) {
        // Any std::exception thrown while building the text, such as an allocation failure, leaves
        // the parse-error word in sn_data.
        sn_data = word(kParseError);
        if (frame_lines_)
            log_.error("Error parsing SN data: {}, raw bytes: {}", e.what(), raw_hex);
    }
}

// Returns the cleaned text of one version field, or a fallback word; it stores nothing itself. The
// scan stops at NUL. Version characters reset the streak. Separators lengthen it, and the first
// two of a streak are kept. Other bytes, printable or not, are dropped and stop the scan at the
// fourth in a row.
QString KVTProtocol::_validate_version_data(
    const QByteArray& version_bytes, const QString& field_name)
{
    const auto* raw = reinterpret_cast<const std::uint8_t*>(version_bytes.constData());
    const int size = version_bytes.size();
    const std::string raw_hex = hex(raw, size);
    try {
        if (frame_lines_)
            log_.debug(
                "{} version raw bytes: {} ('{}')", field_name, raw_hex, printable(raw, size));
        std::string taken;
        int run = 0;
        for (int i = 0; i < size; ++i) {
            const std::uint8_t b = raw[i];
            if (b == 0)
                break;
            if (is_version_char(b)) {
                run = 0;
                taken.push_back(static_cast<char>(b));
            } else if (is_version_bracket(b)) {
                ++run;
                if (run <= 2)
                    taken.push_back(static_cast<char>(b));
            } else if (b >= 32 && b <= 126) {
                ++run;
                if (run > 3) {
                    if (frame_lines_)
                        log_.warning(
                            "Too many consecutive invalid characters in {} version at position {}",
                            field_name, i);
                    break;
                }
            } else {
                ++run;
                if (run > 3) {
                    if (frame_lines_)
                        log_.warning(
                            "Too many consecutive non-ASCII bytes in {} version at position {}",
                            field_name, i);
                    break;
                }
            }
        }
        const std::string candidate = trim_blanks(taken);
        const auto reject = [&](const char* fallback, const char* what) {
            if (frame_lines_)
                log_.warning("{} version {}: '{}' (raw: {})", field_name, what, candidate, raw_hex);
            return word(fallback);
        };
        // Those other bytes stop the scan at a streak of four, so run > 4 is reached only when
        // trailing separators push the streak to five or more. one_repeated_character with 2
        // rejects three or more copies of one character, such as "000".
        if (candidate.empty())
            return reject(kVersionEmpty, "is empty");
        if (run > 4)
            return reject(kVersionGarbled, "is garbled");
        if (one_repeated_character(candidate, 2))
            return reject(kRepeated, "has only repeated characters");
        if (frame_lines_)
            log_.debug("{} version valid: {}", field_name, candidate);
        return QString::fromStdString(candidate);
    } catch (const std::exception& e) {
        if (frame_lines_)
            log_.error("Error validating {} version data: {}, raw bytes: {}", field_name, e.what(),
                raw_hex);
        return word(kVersionCheckError);
    }
}

// A reply shorter than 24 bytes changes nothing, so the previous versions stay.
void KVTProtocol::process_version_data(Payload payload)
{
    if (payload.size < kVersionReplySize) {
        if (frame_lines_)
            log_.warning("Insufficient payload length for version data: got {} bytes, need 24",
                payload.size);
        return;
    }
    const char* raw = reinterpret_cast<const char*>(payload.data);
    try {
        const QString app =
            _validate_version_data(QByteArray(raw, kVersionFieldSize), QStringLiteral("APP"));
        const QString boot = _validate_version_data(
            QByteArray(raw + kVersionFieldSize, kVersionFieldSize), QStringLiteral("Bootloader"));
        const QString hw = _validate_version_data(
            QByteArray(raw + 2 * kVersionFieldSize, kVersionFieldSize), QStringLiteral("Hardware"));
        // All three fields are validated before any is stored, so the stored versions always come
        // from one reply. If building a field throws, the catch sets all three to the parse-error
        // word.
        software_version = app;
        bootloader_version = boot;
        hardware_version = hw;
        if (frame_lines_)
            log_.info("App Version: {}", software_version);
        if (frame_lines_)
            log_.info("Bootloader Version: {}", bootloader_version);
        if (frame_lines_)
            log_.info("Hardware Version: {}", hardware_version);
    } catch (const std::exception& e) {
        software_version = bootloader_version = hardware_version = word(kParseError);
        if (frame_lines_)
            log_.error("Error parsing version data: {}", e.what());
    }
}

// Emits one traffic line through the output callback. It does so only when a callback is set and
// is_updating is true, which PDVarkel::kvt_set_updating switches.
void KVTProtocol::process_traffic(std::uint16_t cmd, Payload payload)
{
    if (!output_callback_ || !is_updating)
        return;
    // Local wall-clock time of the dispatch, as the Qi log shows it.
    QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    // The ask command is shown as outgoing ("-> ") and every other command as incoming ("<- "). An
    // ask with an empty payload yields just the time and the arrow.
    const bool ask = cmd == KVT_DATA_ASK_PROTOCOL_ID;
    line += ask ? QStringLiteral("-> ") : QStringLiteral("<- ");
    if (!ask && payload.size == 0) {
        line += word(kFskTooShort);
    } else {
        // The last two bytes are not part of the Qi packet.
        const int shown = payload.size > 2 ? payload.size - 2 : payload.size;
        static const char digits[] = "0123456789ABCDEF";
        for (int i = 0; i < shown; ++i) {
            line += QLatin1Char(digits[payload.data[i] >> 4]);
            line += QLatin1Char(digits[payload.data[i] & 0x0F]);
            line += QLatin1Char(' ');
        }
    }
    output_callback_(line);
}

// Needs four bytes, read little-endian. A shorter payload keeps the previous device_id.
void KVTProtocol::process_device_id(Payload payload)
{
    if (payload.size < 4)
        return;
    device_id = u32_at(payload.data, 0);
    if (frame_lines_)
        log_.info("Device ID: {}", device_id);
}

// Walks marker-length-data records from the start of the payload. It stops at the first byte that
// is not the marker, at a record that would run past the end, or when fewer than three bytes
// remain. _auth_packet_count carries over between calls, so a certificate spread over several
// payloads fills successive fields. Example: EF 03 00 41 42 43 is one three-byte record holding
// "ABC".
void KVTProtocol::process_auth_data(Payload payload)
{
    const int n = payload.size;
    if (n < 3)
        return;
    const std::uint8_t* p = payload.data;
    int offset = 0;
    while (n - offset >= 3 && p[offset] == kAuthMarker) {
        const int length = u16_at(p, offset + 1);
        if (offset + 3 + length > n)
            break;
        const std::uint8_t* data = p + offset + 3;
        const auto text = [&] { return utf8_without_invalid(data, length); };
        const auto hex_text = [&] { return QString::fromStdString(hex(data, length)); };
        // Records 5 and 7 (public key and signature) are stored as lower-case hex. The others are
        // stored as UTF-8 text with invalid sequences removed.
        switch (_auth_packet_count) {
        case 0:
            auth_data.brand = text();
            break;
        case 1:
            auth_data.product_model = text();
            break;
        case 2:
            auth_data.validity_not_before = text();
            break;
        case 3:
            auth_data.validity_not_after = text();
            break;
        case 4:
            auth_data.serial_number = text();
            break;
        case 5:
            auth_data.subject_public_key = hex_text();
            break;
        case 6:
            auth_data.wpc_qi_rsid = text();
            break;
        case 7:
            auth_data.signature = hex_text();
            break;
        default:
            break; // a second certificate on the same connection stores nothing
        }
        ++_auth_packet_count;
        offset += 3 + length;
    }
    // Logged whenever the payload has at least three bytes, even if no record was taken.
    if (frame_lines_)
        log_.info("Authentication data parsed: {}", describe(auth_data));
}

// A short payload is ignored and the previous result stays. Power values are little-endian 16-bit
// reads: epp_power at bytes 4–5 and mpp_power at bytes 7–8. Every other field is one byte.
void KVTProtocol::process_auto_detect_result(Payload payload)
{
    if (payload.size < kAutoDetectSize)
        return;
    const std::uint8_t* p = payload.data;
    KVTProtocolAutoDetectResult& r = protocol_auto_detect_result;
    r.test_status = p[0];
    r.current_protocol = p[1];
    r.bpp_result = p[2];
    r.epp_result = p[3];
    r.epp_power = u16_at(p, 4);
    r.mpp_result = p[6];
    r.mpp_power = u16_at(p, 7);
    r.mpp25w_result = p[9];
    r.apple_result = p[10];
    r.magsafe15w_result = p[11];
    r.magsafe25w_result = p[12];
    r.ppde_result = p[13];
    r.fc_result = p[14];
    r.mi_result = p[15];
    r.huawei_result = p[16];
    if (frame_lines_)
        log_.info("Protocol auto-detect result: {}", describe(r));
}

} // namespace kvt
