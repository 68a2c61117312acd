// The application object. Its notify() is the net under every slot and event handler: an
// exception that escapes one is logged at critical level and the event loop goes on.
// GUI thread.
#pragma once

#include <QApplication>

#include <exception>

namespace kvt {

class KvtApplication : public QApplication
{
    Q_OBJECT
public:
    KvtApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

/// Logs "Unhandled exception occurred: <what>" at critical level for the exception in flight.
/// Call it only inside a catch block (or with a captured exception_ptr).
void log_unhandled_exception(std::exception_ptr error = std::current_exception());

} // namespace kvt
