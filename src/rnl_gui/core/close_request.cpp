/*
 * Turns SIGTERM and SIGINT into a close of one window. The handler only writes a byte into one end
 * of a socket pair. A QSocketNotifier on the other end runs on the GUI thread, reads that byte and
 * calls close(). Without POSIX the function does nothing.
 */
#include "close_request.h"

#include "kvt_log.h"
#include "kvt_loggers.h"

#include <QWidget>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kvt {

#ifdef Q_OS_UNIX

namespace {

    // A signal handler may only write to a descriptor: the GUI thread reads the other end.
    int signal_fds[2] = { -1, -1 };

    void on_close_signal(int)
    {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(signal_fds[0], &byte, 1);
    }

} // namespace

void close_on_terminate_signal(QWidget* window)
{
    // An open pair means the handlers are already installed, so a second call changes nothing.
    if (signal_fds[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_fds) != 0) {
        gui_log().warning("Close requests by signal are not available");
        return;
    }
    auto* notifier = new QSocketNotifier(signal_fds[1], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char byte = 0;
        [[maybe_unused]] const auto n = ::read(signal_fds[1], &byte, 1);
        gui_log().info("Close request received, closing the main window");
        window->close();
    });

    struct sigaction action
    {
    };

    action.sa_handler = on_close_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupts instead of failing them with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    gui_log().info("SIGTERM and SIGINT close the main window");
}

#else

void close_on_terminate_signal(QWidget*) { }

#endif

} // namespace kvt
