// Every wait and time-out of the flashers, in seconds. The defaults are the tester's documented
// values; tests shorten them. A plain value type, passed by value.
#pragma once

namespace kvt {

struct FlasherTimings
{
    // Transfer and its time-out guard
    double flush_settle_s = 0.1; ///< after clearing the port before the transfer
    double transfer_timeout_s = 600.0; ///< guard of the flash run's transfer
    double guard_default_timeout_s = 300.0; ///< guard when no time-out is given

    // Bootloader entry
    double entry_error_retry_wait_s = 3.0; ///< after an attempt that failed with an error
    double reconnect_close_wait_s = 1.0; ///< after closing the port before a reconnect
    double reconnect_old_port_wait_s = 0.5; ///< after closing the protocol's old port
    double cleanup_flush_wait_s = 0.1; ///< after each of the three clears of the clean-up
    double cleanup_settle_s = 0.5; ///< after the clean-up
    double existing_bootloader_wait_s = 0.5; ///< before taking an existing bootloader port ...
    double existing_bootloader_wait2_s = 0.2; ///< ... and this much more
    double command_retry_flush_wait_s = 0.2; ///< after clearing the port before a second try
    double bootloader_command_wait_s = 1.5; ///< after sending command 3
    double detect_timeout_s = 8.0; ///< how long discovery looks for the bootloader port
    /// Between two looks: short enough that a port which comes up in the look where the
    /// tester's own port left is its own.
    double detect_interval_s = 0.05;
    double detect_event_wait_s = 10.0; ///< how long an attempt waits for its detection thread

    // The tester's serial number over the link (its record, a candidate's answer)
    double sn_timeout_s = 2.0; ///< the whole wait for an answer
    double sn_resend_s = 0.5; ///< a query without an answer is sent again after this

    // Taking the port over
    double connect_close_wait_s = 0.2; ///< after closing the port before reopening it
    double connect_open_wait_s = 0.3; ///< after reopening it
    double port_read_timeout_s = 5.0; ///< read time-out of the port from then on
    double port_write_timeout_s = 5.0; ///< write time-out of the port from then on
    double connect_semaphore_wait_s = 1.0; ///< after a Windows semaphore time-out
    double connect_denied_wait_s = 2.0; ///< after access denied (port held elsewhere)
    double connect_error_wait_s = 0.5; ///< after any other open failure
    double connect_retry_wait_s = 1.0; ///< before the next try

    // Draining the normal-mode stream off the bootloader port
    int drain_passes = 10;
    double drain_pass_wait_s = 0.5; ///< ending each pass
    double drain_final_wait_s = 1.0; ///< before the final clean-up

    // Direct flash
    double direct_flush_settle_s = 0.01; ///< after clearing the port before the transfer
    double direct_transfer_timeout_s = 300.0; ///< guard of the direct transfer
    double readiness_flush_wait_s = 0.2; ///< after clearing the port, before "rb -E"
    double readiness_command_wait_s = 0.5; ///< after writing "rb -E"
    double readiness_window_s = 10.0; ///< how long a C may take
    double readiness_poll_s = 0.1; ///< between two looks for the C

    // Kernel flasher
    double fastboot_retry_flush_wait_s = 0.2; ///< after clearing the port before a retry
    double fastboot_command_wait_s = 1.0; ///< after sending command 4
    double fastboot_close_wait_s = 1.0; ///< after closing the port once the command went
};

} // namespace kvt
