// A tester's bootloader for whole updates: takes one file after another (a full update sends
// two), keeps every complete image, and may restart into normal mode after each. Called on the
// emulator thread; the accessors may be called from any thread.
#pragma once

#include "emulated_bootloader.h"

#include <QByteArray>

#include <mutex>
#include <vector>

namespace kvt::test {

/// What the tester does around the images it takes.
enum class Restart {
    never, ///< stays in its bootloader
    after_each_image, ///< restarts into normal mode (a new port) after each image
    during_second_image, ///< ... and drops off in the middle of the second image
    /// stays in its bootloader after the first image, then drops off in the middle of the
    /// second one and restarts into normal mode
    drops_in_second_image,
};

class SessionsPeer : public emulator::BootloaderPeer
{
public:
    /// A restart comes `restart_after_s` after an image is whole (once its last answer is on
    /// the line); the normal-mode port comes up `gap_s` after the bootloader's went.
    explicit SessionsPeer(YmodemReceiver::Script script = prompt_script(),
        Restart restart = Restart::never, double restart_after_s = 0.03, double gap_s = 0.05)
        : script_(script), restart_(restart), restart_after_s_(restart_after_s), gap_s_(gap_s),
          receiver_(script)
    { }

    explicit SessionsPeer(Restart restart) : SessionsPeer(prompt_script(), restart) { }

    void on_enter(emulator::BootloaderLink&) override
    {
        std::lock_guard<std::mutex> g(mutex_);
        receiver_ = YmodemReceiver(script_);
        restart_at_ = -1;
    }

    void on_host_bytes(const QByteArray& bytes, emulator::BootloaderLink& link) override
    {
        QByteArray answer;
        bool drop_off = false;
        {
            std::lock_guard<std::mutex> g(mutex_);
            answer = receiver_.feed(bytes);
            bytes_ += bytes.size();
            if (receiver_.complete()) {
                images_.push_back(receiver_.image());
                receiver_ = YmodemReceiver(script_);
                if (restart_ != Restart::never && restart_ != Restart::drops_in_second_image)
                    restart_at_ = link.now_s() + restart_after_s_;
            }
            drop_off = restart_ == Restart::during_second_image && images_.size() == 1
                && receiver_.blocks_received() >= 2;
            if (restart_ == Restart::drops_in_second_image && !dropped_ && images_.size() == 1
                && receiver_.blocks_received() >= 2)
                drop_off = dropped_ = true; // once: the second image sent again goes through
        }
        if (!answer.isEmpty())
            link.send(answer);
        if (drop_off)
            link.reenumerate_normal(gap_s_);
    }

    void on_tick(emulator::BootloaderLink& link) override
    {
        QByteArray prompt;
        bool restart = false;
        {
            std::lock_guard<std::mutex> g(mutex_);
            prompt = receiver_.poll();
            restart = restart_at_ >= 0 && link.now_s() >= restart_at_;
            if (restart)
                restart_at_ = -1;
        }
        if (!prompt.isEmpty())
            link.send(prompt);
        if (restart)
            link.reenumerate_normal(gap_s_);
    }

    std::vector<QByteArray> images() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return images_;
    }

    int blocks() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return receiver_.blocks_received();
    }

    qint64 bytes_received() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return bytes_;
    }

private:
    const YmodemReceiver::Script script_;
    const Restart restart_;
    const double restart_after_s_;
    const double gap_s_;
    mutable std::mutex mutex_; // guards receiver_, images_, bytes_, restart_at_, dropped_
    double restart_at_ = -1;
    bool dropped_ = false;
    YmodemReceiver receiver_;
    std::vector<QByteArray> images_;
    qint64 bytes_ = 0;
};

} // namespace kvt::test
