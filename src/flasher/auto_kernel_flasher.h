// The kernel firmware flasher: the flash run of AutoFirmwareFlasher with the kernel image, and a
// bootloader entry through fastboot mode (command 4 with 01) sent by a protocol object of its
// own on the reopened port. One attempt, no retries. It works only on the chosen tester, in
// whichever mode and under whichever name the finder shows it; when it cannot, it fails with the
// finder's reason. Threads as in AutoFirmwareFlasher.
#pragma once

#include "auto_firmware_flasher.h"

namespace kvt {

class AutoKernelFlasher : public AutoFirmwareFlasher
{
public:
    AutoKernelFlasher(
        SerialPortPtr serial_port, KVTProtocol* kvt_protocol, FlasherOptions options = {});
    ~AutoKernelFlasher() override;

    /// One attempt whatever `max_retries` says.
    bool _enter_bootloader(int max_retries = kEntryAttempts) override;
    /// The own protocol object's sink: writes on an open port, else logs and drops the frame.
    void _send_kvt_data(const QByteArray& data);
    bool _connect_to_existing_bootloader(const FoundTester& found);
    bool _wait_for_new_bootloader_device(bool command_sent);
};

} // namespace kvt
