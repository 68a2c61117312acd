// Telling the run's own tester from others across a re-enumeration: by USB path and serial
// number where the platform gives them, else by when a port came up against when the origin left.
#include "device_discovery.h"
#include "tester_identity.h"

#include <gtest/gtest.h>
#include <string>

namespace kvt {
namespace {

    PortInfo normal(const char* port, const char* usb = "", const char* serial = "")
    {
        return { port, "KVT", kNormalModeVid, kNormalModePid, usb, serial };
    }

    PortInfo boot(const char* port, const char* usb = "", const char* serial = "")
    {
        return { port, "KVT boot", kBootloaderModeVid, kBootloaderModePid, usb, serial };
    }

    TEST(SameTester, DecidesByUsbPathThenByAnEqualSerialNumber)
    {
        struct Case
        {
            const char* name;
            PortInfo a, b;
            SameTester expect;
        };

        const Case cases[] = {
            { "same_path", normal("A", "1-2"), boot("X", "1-2"), SameTester::same },
            { "other_path", normal("A", "1-2"), boot("X", "1-3"), SameTester::other },
            // Two USB paths decide even against equal serial numbers.
            { "other_path_same_serial", normal("A", "1-2", "S1"), boot("X", "1-3", "S1"),
                SameTester::other },
            { "same_serial_no_path", normal("A", "", "S1"), boot("X", "", "S1"), SameTester::same },
            { "same_serial_one_path", normal("A", "1-2", "S1"), boot("X", "", "S1"),
                SameTester::same },
            // A bootloader may give another serial number than the firmware: not decided.
            { "other_serial", normal("A", "", "S1"), boot("X", "", "S2"), SameTester::unknown },
            { "one_path_only", normal("A", "1-2"), boot("X"), SameTester::unknown },
            { "nothing", normal("A"), boot("X"), SameTester::unknown },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(same_tester(c.a, c.b), c.expect);
            EXPECT_EQ(same_tester(c.b, c.a), c.expect);
        }
    }

    // Listings over time, each a step: which bootloader ports the watch takes for the origin's.
    struct WatchCase
    {
        const char* name;
        PortInfo origin;
        std::vector<std::vector<PortInfo>> listings;
        std::vector<std::string>
            own; ///< bootloader ports of the last listing that are the origin's
    };

    class WatchTable : public ::testing::TestWithParam<WatchCase>
    {
    };

    TEST_P(WatchTable, TakesOnlyPortsShownToBeTheOrigins)
    {
        const WatchCase& c = GetParam();
        TesterWatch watch(c.origin);
        for (const auto& listing : c.listings)
            watch.observe(listing);
        std::vector<std::string> own;
        for (const PortInfo& p : c.listings.back()) {
            if (p.vid == kBootloaderModeVid && watch.is_origin_tester(p))
                own.push_back(p.port.toStdString());
        }
        EXPECT_EQ(own, c.own);
    }

    const PortInfo kA = normal("A");

    INSTANTIATE_TEST_SUITE_P(TesterWatch, WatchTable,
        ::testing::Values(
            // A leaves, then its bootloader comes up.
            WatchCase { "ComesUpAfterTheOriginLeft", kA, { { kA }, {}, { boot("X") } }, { "X" } },
            // B is there before the command.
            WatchCase { "ListedBeforeIsAnothers", kA,
                { { kA, boot("B") }, { boot("B") }, { boot("B"), boot("X") } }, { "X" } },
            // B comes up while A is still listed: another tester's, also once A has left.
            WatchCase { "UpWhileTheOriginIsListed", kA,
                { { kA }, { kA, boot("B") }, { boot("B") }, { boot("B"), boot("X") } }, { "X" } },
            // A left and X came up between two looks: which came first cannot be told.
            WatchCase {
                "UpBetweenTheLastListingAndTheFirstWithout", kA, { { kA }, { boot("X") } }, {} },
            // A bootloader under the origin's old name is a new port.
            WatchCase { "SameNameNewIdentity", kA, { { kA }, {}, { boot("A") } }, { "A" } },
            // B goes away and comes back after A left: a new port then.
            WatchCase { "GoneAndBackCountsAnew", kA,
                { { kA, boot("B") }, { kA }, {}, { boot("B") } }, { "B" } },
            // USB paths decide, whatever the timing.
            WatchCase { "OwnPathWhileTheOriginIsListed", normal("A", "1-2"),
                { { normal("A", "1-2"), boot("X", "1-2") } }, { "X" } },
            WatchCase { "OtherPathAfterTheOriginLeft", normal("A", "1-2"),
                { { normal("A", "1-2") }, {}, { boot("B", "1-3"), boot("X", "1-2") } }, { "X" } },
            // An equal serial number decides too; a different one leaves it to the timing.
            WatchCase { "EqualSerialListedBefore", normal("A", "", "S1"),
                { { normal("A", "", "S1"), boot("X", "", "S1"), boot("B", "", "S2") } }, { "X" } },
            WatchCase { "OtherSerialAfterTheOriginLeft", normal("A", "", "S1"),
                { { normal("A", "", "S1") }, {}, { boot("Y", "", "BL") } }, { "Y" } }),
        [](const auto& info) { return std::string(info.param.name); });

    TEST(TesterWatch, KnowsWhetherTheOriginIsListed)
    {
        TesterWatch watch(normal("A", "1-2"));
        watch.observe({ normal("A", "1-2"), boot("B") });
        EXPECT_TRUE(watch.origin_listed());
        // A normal-mode port of the same name with other ids is not the origin.
        watch.observe({ boot("A") });
        EXPECT_FALSE(watch.origin_listed());
        EXPECT_TRUE(watch.is_origin_tester(normal("A", "1-2")));
        EXPECT_FALSE(watch.is_origin_tester(boot("never-listed")));
    }

} // namespace
} // namespace kvt
