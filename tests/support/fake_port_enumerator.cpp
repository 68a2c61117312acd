/*
 * Backs a test's port list with a mutex-guarded vector that ports() hands out by copy, runs an
 * optional hook before each listing and counts the listings; ScopedFakeEnumerator installs one for
 * its lifetime and clears the setting again on destruction.
 */
#include "fake_port_enumerator.h"

#include <algorithm>

namespace kvt::emulator {

std::vector<PortInfo> FakePortEnumerator::ports() const
{
    // The hook is copied under the lock and run after the lock is released, because a hook that
    // calls add_port or remove_port would otherwise try to take the same non-recursive mutex
    // again.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> g(m_);
        hook = before_list_;
    }
    if (hook)
        hook();
    std::lock_guard<std::mutex> g(m_);
    ++list_count_;
    return ports_;
}

void FakePortEnumerator::add_port(const PortInfo& info)
{
    std::lock_guard<std::mutex> g(m_);
    ports_.push_back(info);
}

void FakePortEnumerator::remove_port(const QString& port)
{
    std::lock_guard<std::mutex> g(m_);
    // Removes every entry with that port name, so a duplicate left by two add_port calls goes too;
    // an unknown name changes nothing.
    ports_.erase(std::remove_if(ports_.begin(), ports_.end(),
                     [&](const PortInfo& p) { return p.port == port; }),
        ports_.end());
}

void FakePortEnumerator::set_ports(std::vector<PortInfo> ports)
{
    std::lock_guard<std::mutex> g(m_);
    ports_ = std::move(ports);
}

void FakePortEnumerator::set_before_list(std::function<void()> hook)
{
    std::lock_guard<std::mutex> g(m_);
    before_list_ = std::move(hook);
}

int FakePortEnumerator::list_count() const
{
    std::lock_guard<std::mutex> g(m_);
    return list_count_;
}

ScopedFakeEnumerator::ScopedFakeEnumerator() : fake_(std::make_shared<FakePortEnumerator>())
{
    set_port_enumerator_for_test(fake_);
}

ScopedFakeEnumerator::~ScopedFakeEnumerator()
{
    set_port_enumerator_for_test(nullptr);
}

} // namespace kvt::emulator
