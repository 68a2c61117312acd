// Reads the line settings of a pseudo-terminal through its master side. Kept in a file of its
// own: the kernel's termios2 header cannot be mixed with <termios.h>.
#include "kvt_emulator_line.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace kvt::emulator {

namespace {

    // Maps a termios speed code to bits per second. BOTHER takes the rate from `other`, and any
    // unlisted code gives -1.
    int speed_of(unsigned code, unsigned other)
    {
        switch (code) {
        case B0:
            return 0;
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        case B460800:
            return 460800;
        case B500000:
            return 500000;
        case B921600:
            return 921600;
        case B1000000:
            return 1000000;
        case B1500000:
            return 1500000;
        case B2000000:
            return 2000000;
        case B3000000:
            return 3000000;
        case B4000000:
            return 4000000;
        case BOTHER:
            return static_cast<int>(other);
        default:
            return -1;
        }
    }

} // namespace

bool read_line_settings(int fd, LineSettings& out)
{
    struct termios2 t
    {
    };

    // TCGETS2 fills c_ospeed with the actual rate, which is what a BOTHER code needs to be read.
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    // The output speed is reported; the input speed is not read.
    out.baud = speed_of(t.c_cflag & CBAUD, t.c_ospeed);
    switch (t.c_cflag & CSIZE) {
    case CS5:
        out.data_bits = 5;
        break;
    case CS6:
        out.data_bits = 6;
        break;
    case CS7:
        out.data_bits = 7;
        break;
    // CS8, and any other size bits, read as 8.
    default:
        out.data_bits = 8;
        break;
    }
    out.parity = (t.c_cflag & PARENB) != 0;
    out.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
    out.hardware_flow = (t.c_cflag & CRTSCTS) != 0;
    // XON/XOFF in either direction counts as software flow.
    out.software_flow = (t.c_iflag & (IXON | IXOFF)) != 0;
    // The line counts as raw only when canonical input, echo, signals and output processing are
    // all off.
    out.raw = (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (t.c_oflag & OPOST) == 0;
    return true;
}

bool make_raw(int fd)
{
    struct termios2 t
    {
    };

    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    // Clears break handling, CR/NL translation, stripping and XON/XOFF, so bytes pass unchanged.
    t.c_iflag &= ~static_cast<tcflag_t>(
        IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CBAUD is cleared along with size and parity, so the B9600 code replaces any earlier speed
    // code, BOTHER included.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CBAUD);
    t.c_cflag |= CS8 | B9600;
    // The numeric speeds are set to match the B9600 code.
    t.c_ispeed = 9600;
    t.c_ospeed = 9600;
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace kvt::emulator
