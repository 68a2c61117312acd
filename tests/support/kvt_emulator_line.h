// Line settings of the emulator's pseudo-terminal, as the host set them.
#pragma once

namespace kvt::emulator {

struct LineSettings
{
    int baud = 0; // -1: a speed code without a number
    int data_bits = 0;
    bool parity = false;
    int stop_bits = 0;
    bool hardware_flow = false;
    bool software_flow = false;
    bool raw = false; // no line editing, echo, signals or output processing
};

/// Reads the settings through the master side (which shows the slave's). False on failure.
bool read_line_settings(int master_fd, LineSettings& out);
/// Puts the line in raw mode (9600 baud until the host sets its own) before anyone opens it,
/// so that bytes written early are neither echoed nor edited.
bool make_raw(int master_fd);

} // namespace kvt::emulator
