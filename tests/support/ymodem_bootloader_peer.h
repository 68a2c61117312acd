// Plugs the YMODEM receiver into the emulated tester's bootloader mode
// (KvtEmulator::set_bootloader_peer). Called on the emulator thread; the accessors may be
// called from any thread.
#pragma once

#include "kvt_emulator.h"
#include "ymodem_receiver.h"

#include <condition_variable>
#include <mutex>

namespace kvt::test {

class YmodemBootloaderPeer : public emulator::BootloaderPeer
{
public:
    explicit YmodemBootloaderPeer(YmodemReceiver::Script script = {});

    void on_enter(emulator::BootloaderLink& link) override;
    void on_host_bytes(const QByteArray& bytes, emulator::BootloaderLink& link) override;
    void on_tick(emulator::BootloaderLink& link) override;

    /// Blocks until the end block came or `seconds` passed.
    bool wait_complete(double seconds);
    QByteArray image() const;
    QStringList errors() const;
    QString file_name() const;
    int blocks_received() const;
    int repeats_acknowledged() const;
    int refusals() const;
    bool rb_command_seen() const;

private:
    mutable std::mutex mutex_; // guards receiver_
    std::condition_variable done_cv_;
    YmodemReceiver receiver_;
};

} // namespace kvt::test
