// Live data (full and short layouts) and the charger's extended link data.
#include "kvt_protocol.h"
#include "kvt_protocol_numbers.h"
#include "kvt_protocol_util.h"

#include <cstdio>

namespace kvt {

using namespace protocol_detail;

namespace {

    // A payload of 33 bytes or more takes the full layout and any bytes past 33 are ignored; 13 to
    // 32 bytes take the short layout; fewer than 13 are rejected there.
    constexpr int kFullLiveSize = 33;
    constexpr int kLegacyLiveSize = 15;
    constexpr int kShortLiveMinimum = 13;

    // Catches every exception a callback throws and only logs it, so a failing realtime, full-data
    // or extended callback never stops the decoding of the rest of the chunk.
    template <typename Fn>
    void guarded(const kvt::log::Logger& log, const char* failure_text, Fn&& fn)
    {
        try {
            fn();
        } catch (const std::exception& e) {
            log.error("{}{}", failure_text, e.what());
        } catch (...) {
            log.error("{}{}", failure_text, "unknown exception");
        }
    }

    // Scales a byte to a whole percent, truncating: 255 gives 100, 128 gives 50 (50.19 cut down).
    int signal_percent(std::uint8_t signal)
    {
        return static_cast<int>(signal / 255.0 * 100.0);
    }

} // namespace

void KVTProtocol::call_realtime(const char* failure_text)
{
    if (!realtime_callback_)
        return;
    // The callback takes vout before vrect, so the arguments are passed in that order and not in
    // field order.
    guarded(log_, failure_text,
        [&] { realtime_callback_(vout_data, vrect_data, isence_data, mode_data); });
}

void KVTProtocol::call_full_data(const FullData& data, const char* failure_text)
{
    if (!full_data_callback_)
        return;
    guarded(log_, failure_text, [&] { full_data_callback_(data); });
}

// The size checks here only choose the log line; the layout is chosen by the single test below, so
// an odd length such as 40 is warned about and still parsed as full.
void KVTProtocol::process_live_data(Payload payload)
{
    const int n = payload.size;
    if (n == kFullLiveSize) {
        if (lines_of(live_log_, "live-data"))
            log_.info("Received full 33-byte 0x0001 data - using complete parsing");
    } else if (n == kLegacyLiveSize) {
        if (lines_of(live_log_, "live-data"))
            log_.info("Received legacy 15-byte 0x0001 data - using compatibility parsing");
    } else if (lines_of(odd_live_log_, "odd live-data")) {
        log_.warning("Received unexpected 0x0001 data length: {} bytes", n);
    }
    if (n < kFullLiveSize)
        process_short_live_data(payload);
    else
        process_full_live_data(payload);
}

void KVTProtocol::process_full_live_data(Payload payload)
{
    // Needs at least 33 bytes. cep is a single signed byte at offset 10, which puts every later
    // field at an odd offset.
    const std::uint8_t* p = payload.data;
    KVTFullDefaultData& r = full_default_data;
    r.vrect = u16_at(p, 0);
    r.vout = u16_at(p, 2);
    r.isence = u16_at(p, 4);
    r.mode = u16_at(p, 6);
    r.opfreq = u16_at(p, 8);
    r.cep = s8_at(p, 10);
    const int raw_rpp = u16_at(p, 11);
    r.core_temp = u16_at(p, 13);
    r.eload_temp = u16_at(p, 15);
    r.ext_probe_temp = u16_at(p, 17);
    r.bridge_temp = u16_at(p, 19);
    r.coil_temp = u16_at(p, 21);
    r.run_time = u32_at(p, 23);
    r.wh = u16_at(p, 27);
    r.mah = u16_at(p, 29);
    r.power_off_count = u16_at(p, 31);

    // Example for mode 1: a raw value of 51 gives 51 / 255 * 10000 = 2000 mW.
    if (r.mode == 1) {
        r.rpp = raw_rpp / 255.0 * 10000;
    } else if (r.mode == 2) {
        // nego_power comes from the last extended frame and stays 0 until one of sub-type 0, 1 or
        // 2 with enough bytes has arrived; until then rpp is 0 in mode 2. With nego_power 15 and
        // raw 32768, rpp is about 7500.
        const int nego_power = extended_data.nego_power;
        r.rpp = nego_power > 0 ? raw_rpp / 65535.0 * nego_power * 1000 : 0.0;
        if (lines_of(mode2_line_, "negotiated-power")) {
            // The value printed here uses a fixed 30 in place of nego_power and goes to stdout,
            // not to the logger.
            const std::string line = fmt::format("Negotiated power: {}, Extended nego power: {}\n",
                raw_rpp, decimal_text(raw_rpp / 65535.0 * 30));
            std::fputs(line.c_str(), stdout);
            std::fflush(stdout);
        }
    } else {
        r.rpp = raw_rpp;
    }

    // The flat fields are filled too, so readers of the short layout's members see the same
    // values; temp_data takes the core temperature.
    vrect_data = r.vrect;
    vout_data = r.vout;
    isence_data = r.isence;
    mode_data = r.mode;
    temp_data = r.core_temp;
    opferq_data = r.opfreq;
    cep_data = r.cep;
    rpp_data = r.rpp;

    // The realtime callback runs before the full-data one, the order the header promises.
    call_realtime("Realtime data callback error: ");
    if (full_data_callback_) {
        // mV, mA and mW are divided by 1000 into V, A and W, for example 5123 mV becomes 5.123 V;
        // wh is divided by 1000 as well.
        FullData d;
        d.vrect = r.vrect / 1000.0;
        d.vout = r.vout / 1000.0;
        d.isence = r.isence / 1000.0;
        d.mode = r.mode;
        d.opfreq = r.opfreq;
        d.cep = r.cep;
        d.rpp = r.rpp / 1000.0;
        d.core_temp = r.core_temp;
        d.eload_temp = r.eload_temp;
        d.ext_probe_temp = r.ext_probe_temp;
        d.bridge_temp = r.bridge_temp;
        d.coil_temp = r.coil_temp;
        d.run_time = r.run_time;
        d.wh = r.wh / 1000.0;
        d.mah = r.mah;
        d.power_off_count = r.power_off_count;
        call_full_data(d, "Full data callback error: ");
    }
}

// Only the flat members are written; full_default_data keeps whatever the last full frame left.
void KVTProtocol::process_short_live_data(Payload payload)
{
    const int n = payload.size;
    const std::uint8_t* p = payload.data;
    if (n < kShortLiveMinimum) {
        const std::uint64_t k = ++too_short_count_;
        // The warning is written for the 1st, 101st, 201st and later too-short payloads.
        if ((k - 1) % 100 == 0) {
            log_.warning(
                "Payload too short for any parsing: got {} bytes, need at least 13 (warning #{})",
                n, k);
            log_.debug("Payload content: {}", n > 0 ? hex(p, n) : std::string("empty"));
        }
        return;
    }

    vrect_data = u16_at(p, 0);
    vout_data = u16_at(p, 2);
    isence_data = u16_at(p, 4);
    mode_data = u16_at(p, 6);
    temp_data = u16_at(p, 8);
    opferq_data = u16_at(p, 10);
    cep_data = s8_at(p, 12);

    const std::uint64_t k = ++short_frame_count_;
    if (!_data_update_logged) {
        _data_update_logged = true;
        log_.info("KVT protocol data updated: vout={}, isence={}", vout_data, isence_data);
    }
    // Written for the 1st, 51st, 101st and later short frames.
    if ((k - 1) % 50 == 0)
        log_.info("KVT protocol data update #{}: vout={}, isence={}", k, vout_data, isence_data);

    // Received power sits in bytes 13 and 14 only when 15 or more bytes came. Mode 2 divides by a
    // fixed 30000 here, not by nego_power: a raw value of 15000 gives 5000.
    if (n >= kLegacyLiveSize) {
        const int raw = u16_at(p, 13);
        if (mode_data == 1)
            rpp_data = raw / 255.0 * 10000;
        else if (mode_data == 2)
            rpp_data = raw / 30000.0 * 10000;
        else
            rpp_data = raw;
    } else {
        // Reset so that a value left by an earlier frame is not reported with this one.
        rpp_data = 0.0;
    }

    call_realtime("Realtime data callback error: ");
    if (full_data_callback_) {
        // The short layout carries only the core temperature; the other temperatures, run_time,
        // wh, mah and power_off_count stay 0.
        FullData d;
        d.vrect = vrect_data / 1000.0;
        d.vout = vout_data / 1000.0;
        d.isence = isence_data / 1000.0;
        d.mode = mode_data;
        d.opfreq = opferq_data;
        d.cep = cep_data;
        d.rpp = rpp_data / 1000.0;
        d.core_temp = temp_data;
        call_full_data(d, "Legacy full data callback error: ");
    }
    if (lines_of(legacy_log_, "legacy live-data"))
        log_.debug("Legacy data callback executed with partial data");

    // Logged only once for the object's lifetime, for lengths 13, 14 and 16 to 32.
    if (n != kLegacyLiveSize && !non_standard_logged_) {
        non_standard_logged_ = true;
        log_.info("Non-standard payload length detected: {} bytes (expected 15). Using "
                  "compatibility mode.",
            n);
        log_.debug("Payload: {}", hex(p, n));
        log_.info("Parsed data: vrect={}, vout={}, isence={}", vrect_data, vout_data, isence_data);
    }
}

void KVTProtocol::process_extended_data(Payload payload)
{
    const int n = payload.size;
    // An empty frame changes nothing and fires no callback.
    if (n == 0)
        return;
    const std::uint8_t* p = payload.data;
    const int sub_type = p[0];
    KVTExtendedData& e = extended_data;
    // protocol_type is set even when the sub-type is unknown or too short for its fields; those
    // fields then keep the values of earlier frames.
    e.protocol_type = sub_type;
    switch (sub_type) {
    // Only signal strength and nego_power are written; potential_power and the other fields keep
    // earlier values.
    case 0: // BPP charger
        if (n >= 4) {
            e.signal_strength_percent = signal_percent(p[1]);
            e.nego_power = u16_at(p, 2);
        }
        break;
    case 1: // EPP charger
        if (n >= 14) {
            e.signal_strength_percent = signal_percent(p[1]);
            e.potential_power = u16_at(p, 2);
            e.nego_power = u16_at(p, 4);
            e.qi_version = p[6];
            e.manufacturer_id = u16_at(p, 7);
            e.support_auth = p[9] != 0;
            e.support_duplex = p[10] != 0;
            e.support_outband = p[11] != 0;
            e.support_wpid = p[12] != 0;
            e.nrs_value = p[13];
        }
        break;
    case 2: // MPP charger
        if (n >= 16) {
            e.signal_strength_percent = signal_percent(p[1]);
            e.potential_power = u16_at(p, 2);
            e.nego_power = u16_at(p, 4);
            e.device_id = u16_at(p, 6);
            e.power_limit_reason = p[8];
            e.ecap_calibration_support = p[9] != 0;
            e.buffer_size = p[10];
            e.concurrent_streams = p[11];
            e.g_coil_rx = u16_at(p, 12);
            e.app_value = p[14];
            e.uid_value = p[15];
        }
        break;
    default:
        break;
    }
    if (lines_of(extended_log_, "extended-data"))
        log_.debug("Extended data parsed for type {:02X}", sub_type);
    // Fires for every non-empty frame, including unknown and too-short sub-types, with a reference
    // to the member itself.
    if (extended_data_callback_)
        guarded(log_, "Error in extended data callback: ", [&] { extended_data_callback_(e); });
}

} // namespace kvt
