// The program's windows, built and wired as main does, end on a real SIGTERM, SIGINT or SIGHUP
// raised in this process whatever modal window is open, with and without a recording going, and
// while a connect is settling: the event
// loop returns 0, no window is left, the recording file is whole, the settings are saved and
// the tester's port is closed. A second signal during that close ends the process at once.
#include "advanced_firmware_dialog.h"
#include "app_context.h"
#include "auto_firmware_progress_dialog.h"
#include "bootloader_api.h"
#include "close_request.h"
#include "custom_message_box.h"
#include "device_dialogs.h"
#include "emulated_bootloader.h"
#include "fake_port_enumerator.h"
#include "kvt_emulator.h"
#include "main_form_view.h"
#include "qt_wait.h"
#include "recorder.h"
#include "rnl_mainwindow.h"
#include "rnl_updates.h"
#include "scripted_prompts.h"
#include "startup_windows.h"
#include "updates_test_server.h"
#include "updates_ui.h"
#include "ymodem_bootloader_peer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace kvt::test {
namespace {

    // Says what is open when the signal is raised; each value picks one branch of the set-up
    // switch in the test.
    enum class Open {
        message_box,
        device_chooser,
        update_chooser,
        advanced_tool,
        file_dialog,
        battery_question,
        connecting // no window: the connect waits between its steps
    };

    // `name` becomes the test-name suffix and the printed parameter, `recording` asks for a
    // recording to be started behind the open window, and `signal` is the one that gets raised.
    struct EndCase
    {
        const char* name;
        Open open;
        bool recording;
        int signal;
    };

    // gtest finds this overload, so a failing case is reported by its name instead of the struct's
    // raw bytes.
    void PrintTo(const EndCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    template <typename W> W* modal()
    {
        // Null when no modal widget is up or when it is of another type.
        return qobject_cast<W*>(QApplication::activeModalWidget());
    }

    /// Every line of a recording file: the header first, then three numbers and a line end.
    ::testing::AssertionResult whole_recording(const QString& path, int* rows)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return ::testing::AssertionFailure() << "no recording file " << path.toStdString();
        const QByteArray all = f.readAll();
        if (!all.endsWith('\n'))
            return ::testing::AssertionFailure() << "last line cut: " << all.right(40).data();
        QList<QByteArray> lines = all.split('\n');
        lines.removeLast();
        if (lines.isEmpty() || lines.first().trimmed() != "time/s,voltage/V,current/A")
            return ::testing::AssertionFailure() << "no header: " << all.left(40).data();
        for (int i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].trimmed().split(',');
            bool ok = fields.size() == 3;
            for (const QByteArray& v : fields) {
                bool number = false;
                v.toDouble(&number);
                ok = ok && number;
            }
            if (!ok)
                return ::testing::AssertionFailure() << "line " << i << ": " << lines[i].data();
        }
        *rows = lines.size() - 1;
        return ::testing::AssertionSuccess();
    }

    class CloseRequestEnd : public ::testing::TestWithParam<EndCase>,
                            protected EventLoopWaits,
                            protected TestUpdateServer
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(dir.isValid());
            // All paths point into the temporary folder, so the settings file appears only if the
            // program saves it there.
            ctx.SETTING_FILE = dir.filePath("settings.json");
            ctx.ARG_PATH = dir.path();
            ctx.ABS_PATH = dir.path();
            ctx.BAT_EXAMPLE_PATH = QStringLiteral(KVT_BAT_EXAMPLE);
            server.file_port = http.port();
            // The update server answers the system-firmware path with a 12 KiB image.
            http.script(
                UpdateServerConfig::kSystemFirmwarePath, { HttpReply::ok(make_image(12 * 1024)) });
        }

        void TearDown() override
        {
            // Windows are destroyed before any emulator is checked; emulator fields are destroyed
            // later, after TearDown. Each emulator must have recorded no violations during the
            // run.
            ctx.destroy_windows();
            for (auto* e : { emu.get(), second.get() }) {
                if (e) {
                    EXPECT_TRUE(e->violations().isEmpty())
                        << e->violations().join("\n").toStdString();
                }
            }
        }

        MainFormView ui() { return MainFormView(windows.main); }

        void build()
        {
            windows = build_windows(ctx);
            wire_windows(ctx, windows);
            FlasherOptions flasher = fast_flasher_options(server);
            flasher.timings.drain_passes = 2;
            flasher.timings.readiness_window_s = 20.0; // the tool's flash waits for its tester
            windows.updates->chooser().set_flasher_options(flasher);
            windows.updates->advanced_flasher_options = flasher;
            // Installed before the main window is shown, so any signal raised later reaches the
            // program's close.
            end_on_terminate_signal(windows);
            windows.main->show();
        }

        void connect_streaming_tester()
        {
            emu = std::make_unique<emulator::KvtEmulator>(enumerator.get());
            // Sets the emulator's live period to 0.01 before connecting.
            emu->set_live_period(0.01);
            ui().btnConnect->click();
            // Waits until the connect has finished; a live API handle afterwards means the tester
            // is connected.
            ASSERT_TRUE(wait_for([this] { return !windows.main->connect_pending(); }));
            ASSERT_TRUE(windows.main->api);
        }

        std::shared_ptr<YmodemBootloaderPeer> bootloader_tester(YmodemReceiver::Script script)
        {
            auto peer = std::make_shared<YmodemBootloaderPeer>(script);
            // Replaces `emu` with a tester in bootloader mode driven by `peer`; the peer is
            // returned so a case can watch the blocks it receives.
            emu = make_bootloader_tester(enumerator.get(), emulator::Mode::bootloader, peer);
            return peer;
        }

        std::optional<QString> recording_file() const
        {
            // Only exactly one record_*.csv counts. None, or more than one, gives no value, so
            // duplicate recordings also fail the test's `has_value` check.
            const QStringList files =
                QDir(dir.path()).entryList({ QStringLiteral("record_*.csv") }, QDir::Files);
            if (files.size() != 1)
                return std::nullopt;
            return dir.filePath(files.first());
        }

        QTemporaryDir dir;
        AppContext ctx;
        ProgramWindows windows;
        emulator::ScopedFakeEnumerator enumerator;
        std::unique_ptr<emulator::KvtEmulator> emu;
        std::unique_ptr<emulator::KvtEmulator> second;
    };

    TEST_P(CloseRequestEnd, AnswersTheOpenWindowsEndsTheWorkAndLeavesTheLoopWithZero)
    {
        const EndCase& c = GetParam();
        build();
        bool streaming = false;
        std::function<void()> open;
        std::function<bool()> window_up;
        std::shared_ptr<YmodemBootloaderPeer> peer;
        bool tool_started = false;
        // Set only for the connecting case, where the program opens the port itself on connect.
        // Together with `streaming` and `peer`, it decides whether a port close by the program is
        // expected.
        bool port_opened = false; // by the program itself

        switch (c.open) {
        case Open::message_box: // the question before the chart buffers are cleared
            connect_streaming_tester();
            streaming = true;
            open = [this] { ui().btnGraphClear->click(); };
            window_up = [] { return modal<CustomMessageBox>() != nullptr; };
            break;
        case Open::device_chooser: // two testers at the connect button
            emu = std::make_unique<emulator::KvtEmulator>(enumerator.get());
            // Two testers make the connect button ask which one to use.
            second = std::make_unique<emulator::KvtEmulator>(enumerator.get());
            open = [this] { ui().btnConnect->click(); };
            window_up = [] { return modal<DeviceSelectionDialog>() != nullptr; };
            break;
        case Open::update_chooser: {
            YmodemReceiver::Script slow = prompt_script();
            slow.block_answers[6] = QByteArray(); // block 6 goes unanswered: the sender waits
            peer = bootloader_tester(slow);
            open = [this] {
                // This object lives only while the lambda runs.
                ScriptedPrompts flash_anyway; // no tester connected: flash all the same
                flash_anyway.answer_standard(QMessageBox::Yes);
                ui().btnUpdatings->click();
                QTest::mouseClick(
                    windows.updates->ui->btnFWupdatekKey, Qt::LeftButton, Qt::NoModifier);
            };
            // The chooser opens after the hand-over's waits; its start is clicked once.
            window_up = [this, peer, started = false]() mutable {
                AutoFirmwareProgressDialog* chooser =
                    windows.updates->chooser().auto_firmware_progress;
                if (!chooser || !chooser->isVisible())
                    return false;
                if (!started) {
                    started = true;
                    chooser->start_btn->click();
                }
                // Ready once the chooser is visible, its start has been clicked, and at least five
                // blocks have arrived. With block 6 unanswered, the transfer is stalled mid-way
                // when the signal comes.
                return peer->blocks_received() >= 5;
            };
            break;
        }
        case Open::advanced_tool: {
            YmodemReceiver::Script waiting;
            waiting.request_interval_s = 0.0;
            waiting.rb_answer = QByteArray("rb -E\r\n"); // the readiness wait keeps it flashing
            peer = bootloader_tester(waiting);
            // The main window holds the bootloader port, so the close has to shut a port that the
            // program itself owns.
            windows.main->set_api_handle(BootloaderAPI::open_port(emu->port()));
            open = [this] {
                ui().btnUpdatings->click();
                QTest::mouseClick(
                    windows.updates->ui->btnFWupdatekKey, Qt::LeftButton, Qt::ShiftModifier);
            };
            // `tool_started` is captured by reference; it lives in the test body, which outlasts
            // the event loop run below.
            window_up = [this, &tool_started] {
                auto* tool = modal<AdvancedFirmwareDialog>();
                if (tool && !tool_started) {
                    tool_started = true;
                    // A picked file that passes the image checks: binary, not empty.
                    const QString path = dir.filePath(QStringLiteral("fw.bin"));
                    QByteArray image(4096, '\0');
                    for (int i = 0; i < image.size(); ++i)
                        image[i] = static_cast<char>(i * 7);
                    QFile f(path);
                    if (!f.open(QIODevice::WriteOnly) || f.write(image) != image.size())
                        ADD_FAILURE() << "could not write " << path.toStdString();
                    f.close();
                    tool->file_path_edit->setText(path);
                    tool->start_flash();
                }
                // Ready only while the tool reports that it is flashing and its flash is running.
                return tool && tool->is_flashing() && tool->flash_running();
            };
            break;
        }
        case Open::file_dialog: // the buffer dump's file name
            connect_streaming_tester();
            streaming = true;
            open = [this] { ui().btnGraphDump->click(); };
            window_up = [] { return modal<QFileDialog>() != nullptr; };
            break;
        case Open::battery_question: // "open the live curve window?" after the start
            connect_streaming_tester();
            streaming = true;
            open = [this] { ui().btnBatSim->click(); };
            window_up = [] {
                auto* box = modal<QMessageBox>();
                return box && box->text().contains(QStringLiteral("实时曲线监控窗口"));
            };
            break;
        case Open::connecting:
            emu = std::make_unique<emulator::KvtEmulator>(enumerator.get());
            port_opened = true;
            open = [this] { ui().btnConnect->click(); };
            // Ready while the connect is pending, so the signal lands between the connect's steps.
            window_up = [this] { return windows.main->connect_pending(); };
            break;
        }
        // An ASSERT inside a helper only leaves that helper; this stops the test if one failed
        // during set-up.
        ASSERT_FALSE(HasFatalFailure());
        // The settings file must be absent now, so its presence after the close proves the close
        // saved it.
        ASSERT_FALSE(QFileInfo::exists(ctx.SETTING_FILE));
        const int closes_before = emu ? emu->host_closes() : 0;

        // Driven from inside whatever loop runs: open the window, start the recording behind
        // it, raise the signal once it all runs.
        enum class Stage { opening, recording, signalled } stage = Stage::opening;
        bool timed_out = false;
        QTimer driver;
        // Runs every 10 ms in whatever loop is active, including a modal dialog's own loop. Once
        // the window is up, it starts the recording if asked and moves to the recording stage. It
        // raises the signal once, right away when no recording was asked or nothing is streaming,
        // and otherwise only after at least five rows are pending in the record buffer.
        QObject::connect(&driver, &QTimer::timeout, [&] {
            const Recorder* rec = windows.main->recorder();
            if (stage == Stage::opening && window_up()) {
                if (c.recording)
                    ui().btnGraphRecord->click();
                stage = Stage::recording;
            }
            if (stage == Stage::recording
                && (!c.recording || !streaming || rec->graph_record_data().pending() >= 5)) {
                stage = Stage::signalled;
                ::raise(c.signal);
            }
        });
        driver.start(10);
        // The window is opened from inside `exec`, so modal dialogs start their loops under the
        // driver.
        QTimer::singleShot(0, &driver, open);
        // Owned by this test: it must not fire into a later one.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // Exits the loop with 99; that code fails the 0 check as well as the time-out check.
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            timed_out = true;
            QCoreApplication::exit(99);
        });
        watchdog.start(30000);
        // Returns when the close ends the loop.
        const int code = QApplication::exec();
        driver.stop();
        watchdog.stop();

        EXPECT_FALSE(timed_out) << "still running 30 s after the start";
        EXPECT_EQ(stage, Stage::signalled);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_FALSE(windows.main->isVisible());
        EXPECT_FALSE(windows.updates->isVisible());
        EXPECT_TRUE(QFileInfo::exists(ctx.SETTING_FILE)) << "saved by the main window's close";
        EXPECT_FALSE(windows.main->graph_record_flag());

        // The tester's port: closed by the program, whoever held it.
        EXPECT_FALSE(windows.main->api);
        // Any flasher the update chooser started must be gone within 5 s.
        EXPECT_TRUE(wait_for([&] { return !windows.updates->chooser().flashers_alive(); }, 5000));
        // The emulator's count of host closes must rise above its value before the run, but only
        // in cases where the program had opened the port.
        if (streaming || peer || port_opened) {
            EXPECT_TRUE(wait_for([&] { return emu->host_closes() > closes_before; }, 5000));
        }
        if (c.open == Open::connecting) {
            // Ended where it stood: no later step of it connected the window.
            EXPECT_FALSE(windows.main->connect_pending());
            // The label shows the not-connected text and the state LCD timer is stopped, so the
            // pending connect left no connected state behind.
            EXPECT_EQ(ui().labelConnectState->text(), QStringLiteral("未连接"));
            EXPECT_FALSE(windows.main->timer(RNLMainwindow::Timer::state_lcd)->isActive());
        }

        const std::optional<QString> file = recording_file();
        // A recording file exists exactly when a recording was started.
        EXPECT_EQ(file.has_value(), c.recording);
        if (file) {
            int rows = -1;
            EXPECT_TRUE(whole_recording(*file, &rows));
            if (streaming) {
                // While streaming, the signal came only after five rows were pending, so a whole
                // file must keep at least those five.
                EXPECT_GE(rows, 5);
            }
        }
        if (c.open == Open::update_chooser) {
            // Stopped as its close stops it, not left running behind the closed window.
            AutoFirmwareProgressDialog* chooser = windows.updates->chooser().auto_firmware_progress;
            // Either the chooser is gone or it was cancelled.
            EXPECT_TRUE(!chooser || chooser->is_cancelled);
        }
        if (c.open == Open::file_dialog) {
            // The dump's file dialog was closed without a name being accepted, so no dump file was
            // written.
            EXPECT_FALSE(QFileInfo::exists(dir.filePath("KVT_data.csv")));
        }
    }

    // Spreads SIGTERM, SIGINT and SIGHUP over the open windows, each with and without a recording.
    // The tests are named after each case's `name`.
    INSTANTIATE_TEST_SUITE_P(CloseRequest, CloseRequestEnd,
        ::testing::Values(EndCase { "MessageBox", Open::message_box, false, SIGTERM },
            EndCase { "MessageBoxRecording", Open::message_box, true, SIGINT },
            EndCase { "DeviceChooser", Open::device_chooser, false, SIGTERM },
            EndCase { "DeviceChooserRecording", Open::device_chooser, true, SIGTERM },
            EndCase { "UpdateChooserInTransfer", Open::update_chooser, false, SIGTERM },
            EndCase { "UpdateChooserInTransferRecording", Open::update_chooser, true, SIGINT },
            EndCase { "AdvancedToolFlashing", Open::advanced_tool, false, SIGTERM },
            EndCase { "AdvancedToolFlashingRecording", Open::advanced_tool, true, SIGTERM },
            EndCase { "FileDialog", Open::file_dialog, false, SIGINT },
            EndCase { "FileDialogRecording", Open::file_dialog, true, SIGTERM },
            EndCase { "BatteryQuestion", Open::battery_question, false, SIGTERM },
            EndCase { "BatteryQuestionRecording", Open::battery_question, true, SIGINT },
            EndCase { "MessageBoxRecordingHangup", Open::message_box, true, SIGHUP },
            EndCase { "FileDialogRecordingHangup", Open::file_dialog, true, SIGHUP },
            EndCase { "UpdateChooserInTransferHangup", Open::update_chooser, false, SIGHUP },
            EndCase { "Connecting", Open::connecting, false, SIGTERM },
            EndCase { "ConnectingRecordingHangup", Open::connecting, true, SIGHUP }),
        [](const auto& info) { return std::string(info.param.name); });

    TEST(CloseRequestDeathTest, ASecondSignalDuringTheCloseEndsTheProcessAtOnce)
    {
        // The threadsafe style starts the test binary again for the child, so the statement runs
        // in a new process.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The first raise only marks the close as due; the second, with that close still pending,
        // must end the process with 128 plus the signal number. If the second raise did not end
        // it, `std::_Exit(0)` would end it with 0, which fails the expectation.
        EXPECT_EXIT(
            {
                QWidget window;
                close_on_terminate_signal(&window);
                ::raise(SIGTERM); // the close is now due; nothing has run it yet
                ::raise(SIGTERM);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(128 + SIGTERM), "");
    }

} // namespace
} // namespace kvt::test
