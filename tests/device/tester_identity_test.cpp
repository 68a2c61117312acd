// Telling the chosen tester from others across a re-enumeration: by its own serial number, by
// USB path and serial number where the platform gives them, else by when a port came up against
// when the tester's port left.
#include "device_discovery.h"
#include "tester_identity.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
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

    // ---- the finder over listings in time ---------------------------------------------------

    /// What the platform and the tester tell of each tester.
    enum class Known { usb_and_sn, sn_only, none };

    struct Tester
    {
        const char* normal_port;
        const char* boot_port;
        const char* usb;
        const char* usb_serial;
        const char* sn;
    };

    const Tester kTesterA { "ttyACM0", "ttyACM5", "1-2", "UA", "KVT-A-001" };
    const Tester kTesterB { "ttyACM1", "ttyACM6", "1-3", "UB", "KVT-B-002" };
    // Another tester plugged into A's socket: A's USB path, its own serial numbers.
    const Tester kTesterC { "ttyACM2", "ttyACM7", "1-2", "UC", "KVT-C-003" };

    PortInfo port_of(const Tester& t, TesterMode mode, Known known)
    {
        const bool usb = known == Known::usb_and_sn;
        return mode == TesterMode::normal
            ? normal(t.normal_port, usb ? t.usb : "", usb ? t.usb_serial : "")
            : boot(t.boot_port, usb ? t.usb : "", usb ? t.usb_serial : "");
    }

    ChosenTester chosen_a(Known known)
    {
        ChosenTester c;
        c.port = port_of(kTesterA, TesterMode::normal, known);
        c.sn = known == Known::none ? QString() : QString::fromUtf8(kTesterA.sn);
        c.sn_asked = true;
        return c;
    }

    /// Where the second tester's bootloader comes up, against the chosen tester's re-enumeration.
    enum class Second { none, before_command, while_listed, in_gap, with_own, after_own };

    enum class Outcome { own, choice_of_both, second }; // second: the row no rule tells apart

    struct SweepRow
    {
        Known known;
        double gap_s;
        Second second;
    };

    std::string row_name(const SweepRow& r)
    {
        static const char* known[] = { "UsbPathAndSn", "SnOnly", "Nothing" };
        static const char* second[] = { "Alone", "SecondBefore", "SecondWhileListed", "SecondInGap",
            "SecondWithOwn", "SecondAfter" };
        return std::string(known[int(r.known)]) + "Gap" + std::to_string(int(r.gap_s * 1000)) + "ms"
            + second[int(r.second)];
    }

    /// What the rule must answer for a row.
    Outcome expected(const SweepRow& r)
    {
        if (r.known == Known::usb_and_sn)
            return Outcome::own;
        const bool gap = r.gap_s > 0;
        if (r.second == Second::with_own || (r.second == Second::in_gap && !gap))
            return Outcome::choice_of_both;
        if (r.second == Second::in_gap)
            return Outcome::second;
        return Outcome::own;
    }

    constexpr double kLook = 0.05; // the detection's interval

    class FinderSweep : public ::testing::TestWithParam<SweepRow>
    {
    };

    // The listings a 50 ms detection sees: the chosen tester A listed for a few looks after its
    // command, then gone for the gap, then up as a bootloader; B's bootloader wherever the row
    // puts it. The first look with an answer ends the detection, as in the flasher.
    TEST_P(FinderSweep, AnswersTheChosenTesterOrTheChoiceNeverTheFirst)
    {
        const SweepRow& r = GetParam();
        const PortInfo a_normal = port_of(kTesterA, TesterMode::normal, r.known);
        const PortInfo a_boot = port_of(kTesterA, TesterMode::bootloader, r.known);
        const PortInfo b_boot = port_of(kTesterB, TesterMode::bootloader, r.known);
        const int listed_looks = 4; // after the command, before A's port leaves
        const int gap_looks = static_cast<int>(r.gap_s / kLook + 0.5);
        const int leave = listed_looks; // the first look without A's normal port
        const int own_up = leave + gap_looks; // the look where A's bootloader is first listed
        int second_up = -1;
        switch (r.second) {
        case Second::none:
            break;
        case Second::before_command:
            second_up = -1000;
            break;
        case Second::while_listed:
            second_up = 1;
            break;
        case Second::in_gap:
            second_up = leave + gap_looks / 2;
            break;
        case Second::with_own:
            second_up = own_up;
            break;
        case Second::after_own:
            second_up = own_up + 2;
            break;
        }

        TesterFinder finder(chosen_a(r.known));
        finder.set_origin(a_normal);
        std::optional<FoundTester> answer;
        for (int look = -1; look < own_up + 10 && !answer; ++look) { // -1: before the command
            std::vector<PortInfo> listing;
            if (look < leave)
                listing.push_back(a_normal);
            if (look >= own_up)
                listing.push_back(a_boot);
            if (r.second != Second::none && look >= second_up)
                listing.push_back(b_boot);
            finder.observe(listing);
            FoundTester found = finder.find(TesterMode::bootloader);
            if (found.found() || !found.candidates.empty())
                answer = found;
        }
        ASSERT_TRUE(answer);
        auto names = [](const std::vector<PortInfo>& ports) {
            std::vector<std::string> n;
            for (const PortInfo& p : ports)
                n.push_back(p.port.toStdString());
            std::sort(n.begin(), n.end());
            return n;
        };
        switch (expected(r)) {
        case Outcome::own:
            ASSERT_TRUE(answer->found()) << names(answer->candidates).size();
            EXPECT_EQ(answer->port->port, a_boot.port);
            break;
        case Outcome::choice_of_both:
            EXPECT_FALSE(answer->found());
            EXPECT_EQ(names(answer->candidates),
                (std::vector<std::string> { kTesterA.boot_port, kTesterB.boot_port }));
            break;
        case Outcome::second:
            // Up alone in A's gap with nothing that names either: the one port that came up
            // after A left. No rule tells this from A's own.
            ASSERT_TRUE(answer->found());
            EXPECT_EQ(answer->port->port, b_boot.port);
            break;
        }
    }

    std::vector<SweepRow> sweep_rows()
    {
        std::vector<SweepRow> rows;
        for (Known k : { Known::usb_and_sn, Known::sn_only, Known::none })
            for (double gap : { 0.0, 0.1, 0.3, 1.0, 3.0 })
                for (Second s : { Second::none, Second::before_command, Second::while_listed,
                         Second::in_gap, Second::with_own, Second::after_own })
                    rows.push_back({ k, gap, s });
        return rows;
    }

    INSTANTIATE_TEST_SUITE_P(TesterFinder, FinderSweep, ::testing::ValuesIn(sweep_rows()),
        [](const auto& info) { return row_name(info.param); });

    // Normal-mode ports: the tester's own serial number decides where it gave one; a port
    // listed beside the tester's is another's and is never asked.
    struct NormalCase
    {
        const char* name;
        Known known;
        /// Listings after set_origin(A's normal port); each port named by who is behind it.
        std::vector<std::vector<std::pair<const Tester*, const char*>>> looks;
        const char* expect; ///< the port found; empty: a refusal
        std::vector<std::string> asked; ///< ports asked their serial number
    };

    class FinderNormal : public ::testing::TestWithParam<NormalCase>
    {
    };

    TEST_P(FinderNormal, TakesOnlyTheRecordedTester)
    {
        const NormalCase& c = GetParam();
        TesterFinder finder(chosen_a(c.known));
        finder.set_origin(port_of(kTesterA, TesterMode::normal, c.known));
        std::vector<std::string> asked;
        std::map<std::string, std::string> sn_of; // port name -> who answers there now
        const TesterFinder::SnQuery ask = [&](const PortInfo& p) -> std::optional<QString> {
            asked.push_back(p.port.toStdString());
            return QString::fromStdString(sn_of[p.port.toStdString()]);
        };
        FoundTester found;
        for (const auto& look : c.looks) {
            std::vector<PortInfo> listing;
            for (const auto& [who, name] : look) {
                PortInfo p = port_of(*who, TesterMode::normal, c.known);
                p.port = QString::fromUtf8(name);
                sn_of[name] = who->sn;
                listing.push_back(p);
            }
            finder.observe(listing);
            found = finder.find(TesterMode::normal, ask);
        }
        if (*c.expect) {
            ASSERT_TRUE(found.found()) << found.refusal.toStdString();
            EXPECT_EQ(found.port->port, QString::fromUtf8(c.expect));
        } else {
            EXPECT_FALSE(found.found());
            EXPECT_TRUE(found.candidates.empty());
            EXPECT_TRUE(found.refusal.startsWith(finder.not_found_text()))
                << found.refusal.toStdString();
        }
        EXPECT_EQ(asked, c.asked);
    }

    const Tester* const A = &kTesterA;
    const Tester* const B = &kTesterB;
    const Tester* const C = &kTesterC;

    INSTANTIATE_TEST_SUITE_P(TesterFinder, FinderNormal,
        ::testing::Values(
            // Listed throughout: its own port, nothing asked.
            NormalCase { "StaysListed", Known::sn_only, { { { A, "ttyACM0" } } }, "ttyACM0", {} },
            // B beside A, then A gone (its bootloader slow): B is never taken, nor asked.
            NormalCase { "OtherBesideItStaysAnothers", Known::sn_only,
                { { { A, "ttyACM0" }, { B, "ttyACM1" } }, { { B, "ttyACM1" } } }, "", {} },
            NormalCase { "OtherBesideItNothingKnown", Known::none,
                { { { A, "ttyACM0" }, { B, "ttyACM1" } }, { { B, "ttyACM1" } } }, "", {} },
            // A gone, B plugged in under A's freed name: it answers another serial number.
            NormalCase { "ReusedNameOtherSn", Known::sn_only,
                { { { A, "ttyACM0" } }, {}, { { B, "ttyACM0" } } }, "", { "ttyACM0" } },
            NormalCase { "ReusedNameOtherSocket", Known::usb_and_sn,
                { { { A, "ttyACM0" } }, {}, { { B, "ttyACM0" } } }, "", {} },
            // In A's socket: the USB path is A's, the USB serial number is not: another
            // tester, not even asked.
            NormalCase { "ReusedNameSameSocketOtherSn", Known::usb_and_sn,
                { { { A, "ttyACM0" } }, {}, { { C, "ttyACM0" } } }, "", {} },
            // Nothing names either: a port that came back cannot be shown to be A's.
            NormalCase { "ReusedNameNothingKnown", Known::none,
                { { { A, "ttyACM0" } }, {}, { { B, "ttyACM0" } } }, "", {} },
            // A back under a new name, B new too: each asked once, A taken.
            NormalCase { "BackUnderANewName", Known::sn_only,
                { { { A, "ttyACM0" } }, {}, { { B, "ttyACM3" }, { A, "ttyACM4" } },
                    { { B, "ttyACM3" }, { A, "ttyACM4" } } },
                "ttyACM4", { "ttyACM3", "ttyACM4" } },
            // With USB paths the other socket is never asked.
            NormalCase { "BackUnderANewNameUsb", Known::usb_and_sn,
                { { { A, "ttyACM0" } }, {}, { { B, "ttyACM3" }, { A, "ttyACM4" } } }, "ttyACM4",
                { "ttyACM4" } }),
        [](const auto& info) { return std::string(info.param.name); });

    TEST(TesterFinder, RefusalNamesTheRecordedSerialNumber)
    {
        TesterFinder finder(chosen_a(Known::sn_only));
        finder.observe({});
        const FoundTester found = finder.find(TesterMode::bootloader);
        EXPECT_EQ(found.refusal, QStringLiteral("未找到所选的测试仪 SN KVT-A-001"));
        ChosenTester no_sn = chosen_a(Known::none);
        // Nothing to recognise it by: the text says so.
        EXPECT_EQ(TesterFinder(no_sn).not_found_text(),
            QStringLiteral(
                "未找到所选的测试仪 ttyACM0（它没有序列号，串口也没有USB路径或USB序列号，"
                "无法确认）"));
    }

    TEST(TesterFinder, RecordTakesTheListedIdentity)
    {
        const ChosenTester c = record_tester(QStringLiteral("ttyACM0"),
            { boot("ttyACM0"), normal("ttyACM0", "1-2", "U1"), normal("ttyACM1") },
            TesterMode::normal, QStringLiteral(" SN1 "));
        EXPECT_EQ(c.port.usb_path, QStringLiteral("1-2"));
        EXPECT_EQ(c.port.serial_number, QStringLiteral("U1"));
        EXPECT_EQ(c.port.vid, kNormalModeVid);
        EXPECT_EQ(c.sn, QStringLiteral("SN1"));
        EXPECT_TRUE(c.sn_asked);
    }

} // namespace
} // namespace kvt
