// The emulated tester's bootloader as the flasher and update tests (and the benchmarks) set it
// up: a test image, the receiver's prompt script, an emulated tester with its bootloader peer,
// and the flashers' waits shortened for a pseudo-terminal. Any thread.
#pragma once

#include "auto_firmware_flasher.h"
#include "kvt_emulator.h"
#include "update_server_config.h"
#include "ymodem_receiver.h"

#include <QByteArray>

#include <memory>

namespace kvt::test {

/// `size` bytes taking every value, in an order that differs from block to block and with
/// each `seed`.
QByteArray make_image(int size, int seed = 0);

/// The receiver's "C" prompts every `interval_s` (0: one at the start only).
YmodemReceiver::Script prompt_script(double interval_s = 0.2);

/// A tester in `mode` announced on `registry`, answering in bootloader mode through `peer`
/// (none: no receiver) and re-enumerating after 50 ms, listed with `usb_path` and `usb_serial`
/// (empty: none). Its port is there on return.
std::unique_ptr<emulator::KvtEmulator> make_bootloader_tester(
    std::shared_ptr<emulator::PortRegistry> registry, emulator::Mode mode,
    std::shared_ptr<emulator::BootloaderPeer> peer, const QString& usb_path = QString(),
    const QString& usb_serial = QString());

/// The flashers on `server` with every pause shortened to a few hundredths of a second; the
/// time-outs that end a transfer or a detection stay long enough for a loaded machine.
FlasherOptions fast_flasher_options(const UpdateServerConfig& server);

} // namespace kvt::test
