/*
 * Builds fixtures for fast bootloader tests: a repeatable firmware image, a YMODEM receiver
 * script, an emulated tester in a chosen mode, and flasher options whose waits are cut to
 * hundredths of a second.
 */
#include "emulated_bootloader.h"

namespace kvt::test {

QByteArray make_image(int size, int seed)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + seed + (i >> 10)) & 0xFF);
    return data;
}

YmodemReceiver::Script prompt_script(double interval_s)
{
    YmodemReceiver::Script s;
    s.request_interval_s = interval_s;
    return s;
}

std::unique_ptr<emulator::KvtEmulator> make_bootloader_tester(
    std::shared_ptr<emulator::PortRegistry> registry, emulator::Mode mode,
    std::shared_ptr<emulator::BootloaderPeer> peer, const QString& usb_path,
    const QString& usb_serial)
{
    emulator::EmulatorOptions o;
    o.mode = mode;
    o.usb_path = usb_path;
    o.usb_serial = usb_serial;
    auto emu = std::make_unique<emulator::KvtEmulator>(std::move(registry), o);
    // Re-enumeration after a mode change is held to 0.05 s, so tests that follow the tester
    // between modes stay short.
    emu->set_reenumerate_delay(0.05);
    // A null peer leaves the emulator's own bootloader setting untouched.
    if (peer)
        emu->set_bootloader_peer(std::move(peer));
    return emu;
}

FlasherOptions fast_flasher_options(const UpdateServerConfig& server)
{
    FlasherOptions o;
    o.server = server;
    o.download = { 2.0, 1.0, 0.05 };

    FlasherTimings& t = o.timings;
    t.flush_settle_s = 0.01;
    // Limits on a whole transfer stay at 30 s, and detection gets seconds. Only the settle, retry
    // and close waits are shortened.
    t.transfer_timeout_s = 30.0;
    t.guard_default_timeout_s = 30.0;
    t.entry_error_retry_wait_s = 0.05;
    t.reconnect_close_wait_s = 0.02;
    t.reconnect_old_port_wait_s = 0.02;
    t.cleanup_flush_wait_s = 0.01;
    t.cleanup_settle_s = 0.02;
    t.existing_bootloader_wait_s = 0.01;
    t.existing_bootloader_wait2_s = 0.01;
    t.command_retry_flush_wait_s = 0.01;
    t.bootloader_command_wait_s = 0.05;
    t.detect_timeout_s = 3.0;
    t.detect_interval_s = 0.02;
    t.detect_event_wait_s = 4.0;
    t.connect_close_wait_s = 0.01;
    t.connect_open_wait_s = 0.02;
    t.connect_semaphore_wait_s = 0.01;
    t.connect_denied_wait_s = 0.01;
    t.connect_error_wait_s = 0.01;
    t.connect_retry_wait_s = 0.01;
    // Ten passes a tenth apart: longer than a normal-mode stream that follows the tester into
    // its bootloader for half a second.
    t.drain_pass_wait_s = 0.1;
    t.drain_final_wait_s = 0.1;
    t.direct_flush_settle_s = 0.01;
    t.direct_transfer_timeout_s = 30.0;
    t.readiness_flush_wait_s = 0.01;
    t.readiness_command_wait_s = 0.05;
    t.readiness_window_s = 1.0;
    t.readiness_poll_s = 0.02;
    t.fastboot_retry_flush_wait_s = 0.01;
    t.fastboot_command_wait_s = 0.05;
    t.fastboot_close_wait_s = 0.05;

    YmodemTimings& y = o.ymodem;
    // YMODEM handshake and request waits stay at seconds, while the waits around the final EOT are
    // half a second.
    y.request_wait_s = 3.0;
    y.handshake_wait_s = 3.0;
    y.ack_wait_s = 2.0;
    y.late_c_wait_s = 2.0;
    y.eot_nak_wait_s = 0.5;
    y.end_request_wait_s = 0.5;
    return o;
}

} // namespace kvt::test
