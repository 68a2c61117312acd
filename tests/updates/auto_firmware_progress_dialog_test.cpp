// The update chooser on its own, as a state table: what each button, question and end does in
// each state, and which reports may bring a hidden window back.
#include "auto_firmware_progress_dialog.h"
#include "auto_update.h"
#include "qt_wait.h"
#include "scripted_prompts.h"
#include "tester_reservation.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

namespace kvt::test {
namespace {

    enum class Start { none, system, kernel, full };
    enum class Stop { cancel_button, escape, close_control };

    struct Calls
    {
        int start = 0, kernel = 0, full = 0, cancel = 0, stop = 0;
    };

    // Each test gets a fresh window from SetUp, and the looped tests call SetUp again for every
    // case. Assigning the new window to d destroys the previous one, while prompts, reservation
    // and calls carry over unless a test resets them.
    class ChooserTest : public ::testing::Test, protected EventLoopWaits
    {
    protected:
        // end_update runs first so that a loan left by an earlier case is given back before the
        // new window is made; otherwise the reservation would still be held for the next case.
        void SetUp() override
        {
            // The fixture is the window's creator: a start takes the tester's reservation, a
            // stop or an end gives it back, and the window answers from it.
            end_update();
            d = std::make_unique<AutoFirmwareProgressDialog>();
            // The window asks the fixture through this whether its update is still going, and the
            // answer follows the loan that a start takes and end_update gives back.
            d->update_going = [this] { return reservation.holds(loan); };
            d->image_callback = [this](const QString& kind) {
                // Both arms of the conditional are lvalues, so the increment lands on the chosen
                // counter: the kind "system" counts as start, and any other kind counts as kernel.
                ++(kind == QStringLiteral("system") ? calls.start : calls.kernel);
                loan = reservation.take(TesterReservation::User::update);
            };
            d->full_update_callback = [this] {
                ++calls.full;
                loan = reservation.take(TesterReservation::User::full_update);
            };
            d->cancel_callback = [this] { ++calls.cancel; };
            // The stop callback ends the update itself, so once the window has stopped,
            // update_going no longer reports this update's loan.
            d->stop_callback = [this] {
                ++calls.stop;
                end_update();
            };
        }

        /// The creator's end of its update, before it shows the end on the window.
        void end_update()
        {
            // Zeroing loan after giving it back means a repeated call, as in
            // CompleteAndErrorInEveryState where end_update can run twice, gives back 0 rather
            // than the old loan again.
            reservation.give_back(loan);
            loan = 0;
        }

        // Start::none falls through every branch and clicks nothing.
        void start(Start s)
        {
            if (s == Start::system)
                d->start_btn->click();
            else if (s == Start::kernel)
                d->kernel_btn->click();
            else if (s == Start::full)
                d->full_update_btn->click();
        }

        // The close_control case calls close() directly, which goes through the window's own close
        // handling without any button or key.
        void stop_by(Stop how)
        {
            if (how == Stop::cancel_button)
                d->cancel_btn->click();
            else if (how == Stop::escape)
                QTest::keyClick(d.get(), Qt::Key_Escape);
            else
                d->close();
        }

        QString last_log() const
        {
            // The 11 characters dropped are the stamp "[HH:MM:SS] ": 1 bracket, 8 time characters,
            // 1 bracket and 1 space.
            return d->log_text->toPlainText().split('\n').last().mid(11); // "[HH:MM:SS] "
        }

        /// Questions shown so far.
        std::vector<QString> questions() const
        {
            std::vector<QString> out;
            for (const auto& s : prompts.shown())
                out.push_back(s.text);
            return out;
        }

        ScriptedPrompts prompts;
        TesterReservation reservation;
        quint64 loan = 0;
        Calls calls;
        // Members are destroyed in reverse order, so the window goes before calls, loan,
        // reservation and prompts, which its callbacks capture through this.
        std::unique_ptr<AutoFirmwareProgressDialog> d;
    };

    // SetUp never calls show(), so the window must already be visible once it is constructed.
    TEST_F(ChooserTest, IsVisibleAtOnceWithItsReadyTexts)
    {
        const QString ready = QStringLiteral(
            "准备就绪，点击'自动更新系统'、'自动更新内核'或'自动全更新'进行相应更新");
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->windowTitle(), QStringLiteral("自动固件更新"));
        EXPECT_TRUE(d->isModal());
        EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_FALSE(d->windowFlags() & Qt::WindowContextHelpButtonHint);
        EXPECT_EQ(d->status_label->text(), ready);
        EXPECT_EQ(last_log(), ready);
        // No newline means the log holds exactly one line, the ready text.
        EXPECT_EQ(d->log_text->toPlainText().count('\n'), 0);
        EXPECT_EQ(d->progress_bar->value(), 0);
        EXPECT_EQ(d->start_btn->text(), QStringLiteral("自动更新系统"));
        EXPECT_EQ(d->kernel_btn->text(), QStringLiteral("自动更新内核"));
        EXPECT_EQ(d->full_update_btn->text(), QStringLiteral("自动全更新"));
        EXPECT_EQ(d->cancel_btn->text(), QStringLiteral("取消"));
        EXPECT_FALSE(d->visibility_timer->isActive());
        EXPECT_LE(d->log_text->maximumHeight(), 200);
    }

    TEST_F(ChooserTest, EachStartButtonBusiesItselfAndTheOthersDoNothing)
    {
        struct Case
        {
            Start start;
            QPushButton* AutoFirmwareProgressDialog::*button;
            QString busy, log, status;
            bool bar_reset;
        };

        const std::vector<Case> cases {
            { Start::system, &AutoFirmwareProgressDialog::start_btn, "更新中...",
                "开始自动固件更新...", "正在启动固件更新...", true },
            { Start::kernel, &AutoFirmwareProgressDialog::kernel_btn, "内核更新中...",
                "开始准备内核更新...", "准备内核更新中...", false },
            { Start::full, &AutoFirmwareProgressDialog::full_update_btn, "全更新中...",
                "开始自动全更新...", "正在启动全更新流程...", true },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.busy.toStdString());
            SetUp();
            calls = {};
            // The bar is set to 37 before the start so the case can tell whether a start resets
            // it: the system and full starts reset it to 0, while the kernel start leaves 37.
            d->set_progress(37);
            start(c.start);
            QPushButton* b = (*d).*c.button;
            EXPECT_FALSE(b->isEnabled());
            EXPECT_EQ(b->text(), c.busy);
            EXPECT_EQ(d->cancel_btn->text(), QStringLiteral("停止"));
            EXPECT_TRUE(d->is_updating());
            EXPECT_TRUE(d->visibility_timer->isActive());
            EXPECT_EQ(d->visibility_timer->interval(), 2000);
            EXPECT_EQ(d->status_label->text(), c.status);
            EXPECT_TRUE(d->log_text->toPlainText().contains(c.log));
            EXPECT_EQ(d->progress_bar->value(), c.bar_reset ? 0 : 37);
            // The other two stay enabled, and clicking them (or this one again) does nothing.
            for (Start other : { Start::system, Start::kernel, Start::full })
                start(other);
            EXPECT_EQ(calls.start + calls.kernel + calls.full, 1);
            EXPECT_EQ(calls.start, c.start == Start::system ? 1 : 0);
            EXPECT_EQ(calls.kernel, c.start == Start::kernel ? 1 : 0);
            EXPECT_EQ(calls.full, c.start == Start::full ? 1 : 0);
            int enabled = 0;
            for (QPushButton* x : { d->start_btn, d->kernel_btn, d->full_update_btn })
                enabled += x->isEnabled() ? 1 : 0;
            EXPECT_EQ(enabled, 2);
        }
    }

    TEST_F(ChooserTest, StopQuestionsAskTheirTextAndYesStopsNoKeepsGoing)
    {
        struct Case
        {
            Stop how;
            bool yes;
        };

        const QString running = QStringLiteral("确定要停止正在进行的固件更新吗？");
        const QString closing = QStringLiteral("固件更新正在进行中，确定要停止并关闭吗？");
        // There are six cases: the three ways to stop, each answered Yes or No.
        for (const Case c :
            { Case { Stop::cancel_button, true }, Case { Stop::cancel_button, false },
                Case { Stop::escape, true }, Case { Stop::escape, false },
                Case { Stop::close_control, true }, Case { Stop::close_control, false } }) {
            SCOPED_TRACE(testing::Message() << "how=" << int(c.how) << " yes=" << c.yes);
            SetUp();
            calls = {};
            // prompts survives SetUp, so the count is taken relative to what earlier cases already
            // showed.
            const std::size_t before = prompts.shown().size();
            start(Start::system);
            // The answer is scripted before the stop, so the question finds it when it is asked.
            prompts.answer_standard(c.yes ? QMessageBox::Yes : QMessageBox::No);
            stop_by(c.how);
            ASSERT_EQ(prompts.shown().size(), before + 1);
            const auto& q = prompts.shown().back();
            EXPECT_EQ(q.title, QStringLiteral("确认停止"));
            // Only the close control asks the closing text; the cancel button and Escape both ask
            // the running text.
            EXPECT_EQ(q.text, c.how == Stop::close_control ? closing : running);
            EXPECT_EQ(q.standard.default_button, QMessageBox::No);
            if (!c.yes) {
                EXPECT_TRUE(d->isVisible());
                EXPECT_TRUE(d->is_updating());
                EXPECT_FALSE(d->is_cancelled);
                EXPECT_EQ(d->cancel_btn->text(), QStringLiteral("停止"));
                EXPECT_EQ(calls.stop, 0);
                continue;
            }
            EXPECT_TRUE(d->is_cancelled);
            EXPECT_FALSE(d->is_updating());
            EXPECT_EQ(calls.stop, 1);
            // A stop after a start calls the stop callback, never the cancel callback.
            EXPECT_EQ(calls.cancel, 0);
            EXPECT_EQ(last_log(), QStringLiteral("用户停止了正在进行的固件更新"));
            if (c.how == Stop::close_control) {
                EXPECT_FALSE(d->isVisible());
            } else {
                EXPECT_TRUE(d->isVisible());
                EXPECT_FALSE(d->visibility_timer->isActive());
                EXPECT_EQ(d->start_btn->text(), QStringLiteral("已停止"));
                EXPECT_EQ(d->full_update_btn->text(), QStringLiteral("已停止"));
                EXPECT_FALSE(d->start_btn->isEnabled());
                EXPECT_EQ(d->cancel_btn->text(), QStringLiteral("关闭"));
                // Stopped: every close goes without a question.
                stop_by(c.how);
                EXPECT_FALSE(d->isVisible());
                EXPECT_EQ(prompts.shown().size(), before + 1);
            }
        }
        EXPECT_EQ(prompts.unexpected(), 0);
    }

    // Before any start, each of the three ways closes the window at once and runs only the cancel
    // callback. No prompt is shown across all three cases.
    TEST_F(ChooserTest, ClosingBeforeAnyUpdateRunsTheCancelCallbackWithoutAQuestion)
    {
        for (Stop how : { Stop::cancel_button, Stop::escape, Stop::close_control }) {
            SCOPED_TRACE(int(how));
            SetUp();
            calls = {};
            stop_by(how);
            EXPECT_FALSE(d->isVisible());
            EXPECT_EQ(calls.cancel, 1);
            EXPECT_EQ(calls.stop, 0);
        }
        EXPECT_TRUE(prompts.shown().empty());
    }

    TEST_F(ChooserTest, HiddenWindowComesBackWithTheRunsReports)
    {
        start(Start::system);
        d->hide();
        d->set_progress(12);
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->progress_bar->value(), 12);
        d->hide();
        d->set_status(QStringLiteral("新的状态"));
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->status_label->text(), QStringLiteral("新的状态"));
        EXPECT_EQ(last_log(), QStringLiteral("新的状态"));
        // Values outside 0..100 leave the bar alone.
        d->set_progress(101);
        d->set_progress(-1);
        EXPECT_EQ(d->progress_bar->value(), 12);
        // Texts are plain: markup is shown as it is.
        d->set_status(QStringLiteral("<b>x</b>"));
        EXPECT_EQ(last_log(), QStringLiteral("<b>x</b>"));
    }

    // The timer's interval is 2000 ms (checked in EachStartButtonBusiesItself…), so 3500 ms allows
    // one tick with margin. After the stop, the 2300 ms idle spans a full interval, yet the window
    // stays hidden: the timer keeps running, but the stop callback has given the loan back.
    TEST_F(ChooserTest, VisibilityTimerBringsBackARunningUpdateButNotAStoppedOne)
    {
        start(Start::full);
        d->hide();
        EXPECT_TRUE(wait_for([&] { return d->isVisible(); }, 3500));
        prompts.answer_standard(QMessageBox::Yes);
        d->close(); // stopped through the close control: the timer goes on
        EXPECT_FALSE(d->isVisible());
        EXPECT_TRUE(d->visibility_timer->isActive());
        idle(2300);
        EXPECT_FALSE(d->isVisible());
    }

    // There are 14 cases: seven states, each ended by set_complete or by set_error. The completed,
    // failed and stopped states are reached from a system start.
    TEST_F(ChooserTest, CompleteAndErrorInEveryState)
    {
        enum class State { ready, system, kernel, full, completed, failed, stopped };
        for (State s : { State::ready, State::system, State::kernel, State::full, State::completed,
                 State::failed, State::stopped }) {
            for (bool complete : { true, false }) {
                SCOPED_TRACE(testing::Message() << "state=" << int(s) << " complete=" << complete);
                SetUp();
                if (s == State::system || s == State::completed || s == State::failed
                    || s == State::stopped)
                    start(Start::system);
                if (s == State::kernel)
                    start(Start::kernel);
                if (s == State::full)
                    start(Start::full);
                // end_update comes before set_complete or set_error, the order the creator uses,
                // so the window already sees no update going when the end arrives.
                if (s == State::completed) {
                    end_update();
                    d->set_complete();
                }
                if (s == State::failed) {
                    end_update();
                    d->set_error(QStringLiteral("先前的错误"));
                }
                if (s == State::stopped) {
                    prompts.answer_standard(QMessageBox::Yes);
                    d->cancel_btn->click();
                }
                // The kernel button and status are read before the end so the case can check that
                // the end leaves them as they were.
                const QString kernel_text = d->kernel_btn->text();
                const bool kernel_enabled = d->kernel_btn->isEnabled();
                const QString status = d->status_label->text();
                if (complete) {
                    end_update();
                    d->set_complete();
                    EXPECT_TRUE(d->is_completed);
                    EXPECT_EQ(d->progress_bar->value(), 100);
                    EXPECT_EQ(last_log(), QStringLiteral("自动固件更新完成！"));
                    EXPECT_EQ(d->start_btn->text(), QStringLiteral("完成"));
                    EXPECT_EQ(d->full_update_btn->text(), QStringLiteral("完成"));
                } else {
                    end_update();
                    d->set_error(QStringLiteral("坏了"));
                    EXPECT_EQ(last_log(), QStringLiteral("错误: 坏了"));
                    EXPECT_EQ(d->start_btn->text(), QStringLiteral("更新失败"));
                    EXPECT_EQ(d->full_update_btn->text(), QStringLiteral("更新失败"));
                    EXPECT_FALSE(d->start_btn->isEnabled());
                    EXPECT_FALSE(d->full_update_btn->isEnabled());
                    // An error only adds a log line; the status label keeps its earlier text.
                    EXPECT_EQ(d->status_label->text(), status);
                }
                EXPECT_FALSE(d->is_updating());
                EXPECT_FALSE(d->visibility_timer->isActive());
                EXPECT_EQ(d->cancel_btn->text(), QStringLiteral("关闭"));
                EXPECT_EQ(d->kernel_btn->text(), kernel_text);
                EXPECT_EQ(d->kernel_btn->isEnabled(), kernel_enabled);
                // Every close is now accepted without a question.
                const std::size_t asked = prompts.shown().size();
                d->close();
                EXPECT_FALSE(d->isVisible());
                EXPECT_EQ(prompts.shown().size(), asked);
            }
        }
    }

    // The defaults are pinned in declaration order, and SCOPED_TRACE(i) names a failing one by
    // index: 0 is success_box_delay_ms and 5 is reconnect_bound_ms.
    TEST(AutoUpdateTimingsDefaults, AreTheDocumentedWaits)
    {
        const AutoUpdateTimings t;
        const std::vector<std::pair<int, int>> pinned {
            { t.success_box_delay_ms, 100 },
            { t.full_success_box_delay_ms, 500 },
            { t.reconnect_first_check_ms, 1500 },
            { t.reconnect_check_interval_ms, 1000 },
            { t.reconnect_settle_ms, 300 },
            { t.reconnect_bound_ms, 60000 },
        };
        for (std::size_t i = 0; i < pinned.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(pinned[i].first, pinned[i].second);
        }
    }

} // namespace
} // namespace kvt::test
