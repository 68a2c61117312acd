/*
 * Keeps the event loop running past any exception that escapes delivery, and reports it to the GUI
 * logger at critical level.
 */
#include "kvt_application.h"

#include "kvt_log.h"
#include "kvt_loggers.h"

namespace kvt {

KvtApplication::KvtApplication(int& argc, char** argv) : QApplication(argc, argv) { }

bool KvtApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        log_unhandled_exception();
    }
    // When an exception is swallowed, the event is reported as not handled.
    return false;
}

void log_unhandled_exception(std::exception_ptr error)
{
    const log::Logger& log = gui_log();
    try {
        // With a null pointer nothing is rethrown, so the "no exception in flight" line is logged
        // instead.
        if (error)
            std::rethrow_exception(error);
        log.critical("Unhandled exception occurred: no exception in flight");
    } catch (const std::exception& e) {
        log.critical("Unhandled exception occurred: {}", e.what());
    } catch (...) {
        log.critical("Unhandled exception occurred: unknown exception");
    }
}

} // namespace kvt
