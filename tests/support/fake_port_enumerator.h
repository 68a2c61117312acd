// A port enumerator for tests: lists what the test (or an emulated tester) put in it.
// Thread-safe; install it with kvt::set_port_enumerator_for_test.
//
// Controls: add_port, remove_port, set_ports, set_before_list (runs before each listing, e.g. to
// change the ports by a fake clock), list_count.
#pragma once

#include "kvt_emulator.h"
#include "port_enumerator.h"

#include <functional>
#include <mutex>
#include <vector>

namespace kvt::emulator {

class FakePortEnumerator : public PortEnumerator, public PortRegistry
{
public:
    std::vector<PortInfo> ports() const override;
    void add_port(const PortInfo& info) override;
    void remove_port(const QString& port) override;

    void set_ports(std::vector<PortInfo> ports);
    void set_before_list(std::function<void()> hook);
    /// Times ports() was called.
    int list_count() const;

private:
    mutable std::mutex m_; // guards everything below
    std::vector<PortInfo> ports_;
    std::function<void()> before_list_;
    mutable int list_count_ = 0;
};

/// Installs a fake enumerator for the lifetime of the object, restoring the platform one after.
class ScopedFakeEnumerator
{
public:
    ScopedFakeEnumerator();
    ~ScopedFakeEnumerator();

    FakePortEnumerator& operator*() const { return *fake_; }

    FakePortEnumerator* operator->() const { return fake_.get(); }

    std::shared_ptr<FakePortEnumerator> get() const { return fake_; }

private:
    std::shared_ptr<FakePortEnumerator> fake_;
};

} // namespace kvt::emulator
