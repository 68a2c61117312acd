/*
 * Wraps a YmodemReceiver as a bootloader peer. The emulator's link calls on_enter, on_host_bytes
 * and on_tick, while the test reads results through the getters, so one mutex guards receiver_ for
 * both sides. Bytes the receiver produces are sent only after the lock is released.
 */
#include "ymodem_bootloader_peer.h"

namespace kvt::test {

YmodemBootloaderPeer::YmodemBootloaderPeer(YmodemReceiver::Script script)
    : receiver_(std::move(script))
{ }

void YmodemBootloaderPeer::on_enter(emulator::BootloaderLink&)
{
    std::lock_guard<std::mutex> g(mutex_);
    // Entering the bootloader again resets the receiver, so each session starts with no blocks,
    // image or errors carried over.
    receiver_.reset();
}

void YmodemBootloaderPeer::on_host_bytes(const QByteArray& bytes, emulator::BootloaderLink& link)
{
    QByteArray answer;
    {
        std::lock_guard<std::mutex> g(mutex_);
        answer = receiver_.feed(bytes);
        // Notifies while still holding the lock, so a wait_complete blocked on done_cv_ wakes up
        // and sees complete() as true.
        if (receiver_.complete())
            done_cv_.notify_all();
    }
    if (!answer.isEmpty())
        link.send(answer);
}

void YmodemBootloaderPeer::on_tick(emulator::BootloaderLink& link)
{
    QByteArray prompt;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // poll() is called on every tick, so the receiver can send something with no host input;
        // an empty result sends nothing.
        prompt = receiver_.poll();
    }
    if (!prompt.isEmpty())
        link.send(prompt);
}

bool YmodemBootloaderPeer::wait_complete(double seconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before any waiting, so a transfer that is already complete returns
    // true at once; otherwise the result is false once `seconds` have passed.
    return done_cv_.wait_for(
        lock, std::chrono::duration<double>(seconds), [this] { return receiver_.complete(); });
}

QByteArray YmodemBootloaderPeer::image() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return receiver_.image();
}

QStringList YmodemBootloaderPeer::errors() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return receiver_.errors();
}

QString YmodemBootloaderPeer::file_name() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return receiver_.file_name();
}

int YmodemBootloaderPeer::blocks_received() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return receiver_.blocks_received();
}

int YmodemBootloaderPeer::repeats_acknowledged() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return receiver_.repeats_acknowledged();
}

int YmodemBootloaderPeer::refusals() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return receiver_.refusals();
}

bool YmodemBootloaderPeer::rb_command_seen() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return receiver_.rb_command_seen();
}

} // namespace kvt::test
