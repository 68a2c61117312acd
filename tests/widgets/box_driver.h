// Drives the frameless box that is running its own modal loop: a poll timer finds the open
// box and hands it to the test's step once. A box that the step leaves open is closed after a
// while, with a test failure, so a broken test cannot hang the run.
#pragma once

#include "custom_message_box.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

class BoxDriver
{
public:
    using Step = std::function<void(CustomMessageBox&)>;

    explicit BoxDriver(Step step) : step_(std::move(step))
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
        clock_.start();
    }

    bool ran() const { return ran_; }

private:
    static CustomMessageBox* open_box()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<CustomMessageBox*>(w); b && b->isVisible())
                return b;
        return nullptr;
    }

    void poll()
    {
        CustomMessageBox* box = open_box();
        if (box && !ran_) {
            ran_ = true;
            step_(*box);
            return;
        }
        if (box && clock_.elapsed() > 5000) {
            ADD_FAILURE() << "the box was left open";
            box->reject();
        }
        if (!box && ran_)
            timer_.stop();
    }

    Step step_;
    QTimer timer_;
    QElapsedTimer clock_;
    bool ran_ = false;
};
