// The way back to the GUI thread: posts keep their order, and a GUI-thread call that a worker
// waits for ends when it has run, when it throws, or when its tag is cancelled or closed,
// closing the window it opened; a closed tag takes no new call.
#include "gui_thread.h"
#include "qt_wait.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kvt::test {
namespace {

    TEST(PostToGui, RunsOnTheGuiThreadInTheOrderOfThePosts)
    {
        QObject target;
        std::vector<int> seen;
        bool off_gui = false;
        std::thread poster([&] {
            for (int i = 0; i < 200; ++i)
                post_to_gui(&target, [&, i] {
                    seen.push_back(i);
                    off_gui |= QThread::currentThread() != target.thread();
                });
        });
        poster.join();
        EXPECT_TRUE(wait_for([&] { return seen.size() == 200u; }));
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(seen[i], i);
        EXPECT_FALSE(off_gui);
    }

    struct WaitCase
    {
        const char* name;
        bool cancel_other_tag_first; // a cancel of another run leaves this one alone
        bool answer; // the window is answered rather than cancelled
    };

    class GuiWaitsTest : public ::testing::TestWithParam<WaitCase>
    {
    };

    TEST_P(GuiWaitsTest, WaitEndsWhenAnsweredOrWhenItsTagIsCancelled)
    {
        const WaitCase& c = GetParam();
        QObject owner;
        GuiWaits waits(&owner);
        QPointer<QDialog> shown;
        std::atomic<bool> returned { false };
        std::atomic<bool> ran { false };
        std::thread worker([&] {
            ran = waits.call_and_wait(7, [&] {
                QDialog dlg;
                shown = &dlg;
                dlg.exec();
            });
            returned = true;
        });
        // The window runs its own modal loop: it is acted on from inside that loop.
        bool other_left_alone = true;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!shown || !shown->isVisible())
                return;
            poll.stop();
            if (c.cancel_other_tag_first)
                waits.cancel(8);
            QTimer::singleShot(100, shown, [&] {
                other_left_alone = !returned && shown && shown->isVisible();
                if (c.answer)
                    shown->accept();
                else
                    waits.cancel(7);
            });
        });
        poll.start(5);
        EXPECT_TRUE(wait_for([&] { return returned.load(); }));
        worker.join();
        EXPECT_EQ(ran.load(), c.answer);
        EXPECT_TRUE(other_left_alone);
        EXPECT_FALSE(shown); // the window's call has ended
    }

    INSTANTIATE_TEST_SUITE_P(GuiWaits, GuiWaitsTest,
        ::testing::Values(WaitCase { "Answered", false, true },
            WaitCase { "Cancelled", false, false },
            WaitCase { "OtherRunCancelledThenAnswered", true, true },
            WaitCase { "OtherRunCancelledThenCancelled", true, false }),
        [](const auto& info) { return std::string(info.param.name); });

    TEST(GuiWaits, RefusesTheGuiThreadAndEveryCallAfterCancelAll)
    {
        QObject owner;
        GuiWaits waits(&owner);
        bool ran = false;
        EXPECT_FALSE(waits.call_and_wait(1, [&] { ran = true; }));
        waits.cancel_all();
        bool answered = true;
        std::thread worker([&] { answered = waits.call_and_wait(1, [&] { ran = true; }); });
        worker.join();
        idle(50);
        EXPECT_FALSE(answered);
        EXPECT_FALSE(ran);
    }

    /// Runs `call` on a worker; true when its wait ended by the deadline. A wait that did not
    /// end is let go by cancelling `tag`, so that the worker can be joined either way.
    bool ends_in_time(GuiWaits& waits, std::uint64_t tag, const std::function<bool()>& call,
        bool& result, int ms = 3000)
    {
        std::atomic<bool> returned { false };
        std::thread worker([&] {
            result = call();
            returned = true;
        });
        const bool in_time = wait_for([&] { return returned.load(); }, ms);
        while (!returned) {
            waits.cancel(tag);
            idle(10);
        }
        worker.join();
        return in_time;
    }

    TEST(GuiWaits, AClosedTagRefusesItsNewCallsUntilOpenedAgain)
    {
        QObject owner;
        GuiWaits waits(&owner);
        int ran_7 = 0;
        int ran_8 = 0;
        bool answered = true;
        waits.close(7);
        ASSERT_TRUE(ends_in_time(
            waits, 7, [&] { return waits.call_and_wait(7, [&] { ++ran_7; }); }, answered));
        EXPECT_FALSE(answered);
        // Another run's calls are still shown.
        ASSERT_TRUE(ends_in_time(
            waits, 8, [&] { return waits.call_and_wait(8, [&] { ++ran_8; }); }, answered));
        EXPECT_TRUE(answered);
        EXPECT_EQ(ran_8, 1);
        waits.open(7);
        ASSERT_TRUE(ends_in_time(
            waits, 7, [&] { return waits.call_and_wait(7, [&] { ++ran_7; }); }, answered));
        EXPECT_TRUE(answered);
        idle(50); // a refused call must not run late either
        EXPECT_EQ(ran_7, 1);
    }

    TEST(GuiWaits, ClosingATagEndsTheWindowItsWorkerWaitsFor)
    {
        QObject owner;
        GuiWaits waits(&owner);
        QPointer<QDialog> shown;
        bool answered = true;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (shown && shown->isVisible()) {
                poll.stop();
                waits.close(7);
            }
        });
        poll.start(5);
        ASSERT_TRUE(ends_in_time(
            waits, 7,
            [&] {
                return waits.call_and_wait(7, [&] {
                    QDialog dlg;
                    shown = &dlg;
                    dlg.exec();
                });
            },
            answered));
        EXPECT_FALSE(answered);
        EXPECT_FALSE(shown);
    }

    struct ThrowCase
    {
        const char* name;
        std::function<void()> fn;
    };

    class GuiWaitsThrow : public ::testing::TestWithParam<ThrowCase>
    {
    };

    TEST_P(GuiWaitsThrow, ACallThatThrowsLetsItsWorkerGoWithNoAnswer)
    {
        QObject owner;
        GuiWaits waits(&owner);
        bool answered = true;
        EXPECT_TRUE(ends_in_time(
            waits, 3, [&] { return waits.call_and_wait(3, GetParam().fn); }, answered));
        EXPECT_FALSE(answered);
    }

    INSTANTIATE_TEST_SUITE_P(GuiWaits, GuiWaitsThrow,
        ::testing::Values(
            ThrowCase { "StdException", [] { throw std::runtime_error("window failed"); } },
            ThrowCase { "AnythingElse", [] { throw 42; } }),
        [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvt::test
