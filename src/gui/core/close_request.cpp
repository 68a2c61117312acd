#include "close_request.h"

#include "kvt_application.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "prompts.h"

#include <QWidget>

#ifdef Q_OS_UNIX
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#endif

namespace kvt {

#ifdef Q_OS_UNIX

namespace {

    // SIGHUP: the terminal the program was started from has closed.
    constexpr int kCloseSignals[] = { SIGTERM, SIGINT, SIGHUP };

    bool hangup_ignored = false; // SIGHUP was ignored when the program started; it stays so

    // A signal handler may only write to a descriptor: the GUI thread reads the other end.
    int signal_fds[2] = { -1, -1 };
    // Set by the first signal; a second one ends the process without waiting for the close.
    // Atomic: any thread may take a signal, and a lock-free atomic is safe in a handler.
    std::atomic<int> ending { 0 };
    static_assert(std::atomic<int>::is_always_lock_free);

    void on_close_signal(int sig)
    {
        if (ending.exchange(1) != 0)
            ::_exit(128 + sig);
        const int saved_errno = errno; // the interrupted code may be reading its own
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(signal_fds[0], &byte, 1);
        errno = saved_errno;
    }

    void drain_signal_socket()
    {
        char bytes[16];
        while (::read(signal_fds[1], bytes, sizeof bytes) > 0) { }
    }

    // While the program ends nothing new is shown. A confirmation asked by a close that the
    // ending makes ("stop the update and close?") is that close's own yes; every other box
    // gets the answer of its Escape, a file dialog that of its cancel.
    class EndingPrompts : public Prompts
    {
    public:
        explicit EndingPrompts(const int& confirming) : confirming_(confirming) { }

        bool custom_box(const CustomBoxRequest& r) override
        {
            const bool yes = r.question && confirming_ > 0;
            not_shown(r.title, yes);
            return yes;
        }

        QMessageBox::StandardButton standard_box(const StandardBoxRequest& r) override
        {
            if (confirming_ > 0 && r.buttons.testFlag(QMessageBox::Yes)) {
                not_shown(r.title, true);
                return QMessageBox::Yes;
            }
            not_shown(r.title, false);
            for (QMessageBox::StandardButton b : { QMessageBox::Cancel, QMessageBox::No,
                     QMessageBox::Abort, QMessageBox::Close, QMessageBox::Ok })
                if (r.buttons.testFlag(b))
                    return b;
            return QMessageBox::NoButton;
        }

        int choice_box(const ChoiceBoxRequest& r) override
        {
            not_shown(r.title, false);
            return -1;
        }

        QString open_file(const FileDialogRequest& r) override
        {
            not_shown(r.title, false);
            return {};
        }

        QString save_file(const FileDialogRequest& r) override
        {
            not_shown(r.title, false);
            return {};
        }

    private:
        static void not_shown(const QString& title, bool confirmed)
        {
            gui_log().info("Not shown while the program ends: \"{}\" ({})", title,
                confirmed ? "the close goes on" : "cancelled");
        }

        const int& confirming_;
    };

    // Lives on the GUI thread as a child of the main window.
    class CloseRequest : public QObject
    {
    public:
        CloseRequest(QWidget* window, std::function<void()> end_work)
            : QObject(window), window_(window), end_work_(std::move(end_work)),
              prompts_(confirming_)
        {
            auto* notifier = new QSocketNotifier(signal_fds[1], QSocketNotifier::Read, this);
            QObject::connect(
                notifier, &QSocketNotifier::activated, this, &CloseRequest::handle_signal);
        }

        ~CloseRequest() override
        {
            if (prompts_installed_)
                set_prompts(previous_prompts_);
        }

    private:
        void handle_signal()
        {
            drain_signal_socket();
            if (started_)
                return;
            started_ = true;
            gui_log().info("Close request received, ending the program");
            previous_prompts_ = set_prompts(&prompts_);
            prompts_installed_ = true;
            clock_.start();
            // A window that opens a loop of its own while the work ends or the windows close
            // (none should) must not keep the program: leaving the event loop leaves them all.
            guard_ = new QTimer(this);
            guard_->setSingleShot(true);
            QObject::connect(guard_, &QTimer::timeout, this, [] {
                gui_log().warning("The program did not end in time; leaving the event loop");
                QCoreApplication::exit(0);
            });
            guard_->start(kCloseRequestUnwindMs * 2);
            step();
        }

        // One modal window per pass, the innermost first: its own loop ends when this pass
        // returns to it, and the next pass runs in the loop around it.
        void step()
        {
            QWidget* w = QApplication::activePopupWidget();
            if (!w)
                w = QApplication::activeModalWidget();
            if (w && !clock_.hasExpired(kCloseRequestUnwindMs)) {
                close_modal(w);
                QTimer::singleShot(0, this, [this] { step(); });
                return;
            }
            if (w)
                gui_log().warning("A window did not close: \"{}\"", w->windowTitle());
            finish();
        }

        void close_modal(QWidget* w)
        {
            QPointer<QWidget> guard(w);
            gui_log().info("Closing \"{}\"", w->windowTitle());
            confirmed([&] { w->close(); });
            // A window that refuses its close is answered as its Escape answers it, and is
            // hidden at last, which ends a dialog's loop.
            if (guard && guard->isVisible()) {
                if (auto* d = qobject_cast<QDialog*>(guard.data()))
                    confirmed([d] { d->reject(); });
            }
            if (guard && guard->isVisible())
                guard->hide();
        }

        void finish()
        {
            if (end_work_)
                confirmed(end_work_);
            if (window_)
                confirmed([this] { window_->close(); });
            confirmed([] { QApplication::closeAllWindows(); });
            gui_log().info("Windows closed, leaving the event loop");
            QCoreApplication::exit(0);
            guard_->stop(); // the loop is left: an exit later would end the next loop at once
        }

        void confirmed(const std::function<void()>& fn)
        {
            ++confirming_;
            try {
                fn();
            } catch (...) {
                log_unhandled_exception();
            }
            --confirming_;
        }

        QPointer<QWidget> window_;
        std::function<void()> end_work_;
        int confirming_ = 0; // inside a close made by the ending
        EndingPrompts prompts_;
        Prompts* previous_prompts_ = nullptr;
        bool prompts_installed_ = false;
        bool started_ = false;
        QElapsedTimer clock_;
        QTimer* guard_ = nullptr; // Qt child: leaves the loop if the ending got stuck
    };

    QPointer<CloseRequest> armed;

    bool make_signal_socket()
    {
        if (signal_fds[0] >= 0)
            return true;
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_fds) != 0)
            return false;
        for (int fd : signal_fds) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC); // not into the updater or a browser
        }

        struct sigaction action
        {
        };

        action.sa_handler = on_close_signal;
        sigemptyset(&action.sa_mask);
        for (int sig : kCloseSignals)
            sigaddset(&action.sa_mask, sig);
        action.sa_flags = SA_RESTART;
        for (int sig : kCloseSignals) {
            struct sigaction inherited
            {
            };

            // Started under nohup: the user asked the program to outlive its terminal.
            if (sig == SIGHUP && sigaction(SIGHUP, nullptr, &inherited) == 0
                && inherited.sa_handler == SIG_IGN) {
                hangup_ignored = true;
                continue;
            }
            sigaction(sig, &action, nullptr);
        }
        return true;
    }

} // namespace

void close_on_terminate_signal(QWidget* window, std::function<void()> end_work)
{
    if (!make_signal_socket()) {
        gui_log().warning("Close requests by signal are not available");
        return;
    }
    delete armed.data();
    drain_signal_socket();
    ending = 0;
    armed = new CloseRequest(window, std::move(end_work));
    if (hangup_ignored)
        gui_log().info("SIGTERM and SIGINT end the program (SIGHUP is ignored, as at the start)");
    else
        gui_log().info("SIGTERM, SIGINT and SIGHUP end the program");
}

#else

void close_on_terminate_signal(QWidget*, std::function<void()>) { }

#endif

} // namespace kvt
