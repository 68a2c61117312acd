// The way back to the GUI thread: posts keep their order, and a GUI-thread call that a worker
// waits for ends when it has run or when its tag is cancelled, closing the window it opened.
#include "gui_thread.h"
#include "qt_wait.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <gtest/gtest.h>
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

} // namespace
} // namespace kvt::test
