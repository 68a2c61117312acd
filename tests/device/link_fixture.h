// Fixture for device-link tests: a fake enumerator with one emulated tester registered in it.
// Every test ends by checking that the emulator saw nothing wrong from the host.
#pragma once

#include "fake_port_enumerator.h"
#include "kvt_emulator.h"
#include "qstring_print.h"
#include "qt_wait.h"

#include <QTest>

#include <gtest/gtest.h>
#include <memory>

namespace kvt::testing_support {

class LinkFixture : public ::testing::Test, protected kvt::test::EventLoopWaits
{
protected:
    void SetUp() override { emu = make_emulator(); }

    void TearDown() override
    {
        for (const auto& e : { emu.get(), second.get() }) {
            if (e) {
                EXPECT_TRUE(e->violations().isEmpty()) << e->violations().join("\n").toStdString();
            }
        }
    }

    std::unique_ptr<emulator::KvtEmulator> make_emulator(emulator::EmulatorOptions options = {})
    {
        return std::make_unique<emulator::KvtEmulator>(enumerator.get(), options);
    }

    emulator::ScopedFakeEnumerator enumerator;
    std::unique_ptr<emulator::KvtEmulator> emu;
    std::unique_ptr<emulator::KvtEmulator> second; // for tests with two testers
};

} // namespace kvt::testing_support
