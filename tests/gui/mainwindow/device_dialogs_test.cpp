// The device chooser and the serial-port list.
#include "device_dialogs.h"

#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>
#include <stdexcept>

// The OK button starts disabled and is enabled once a row is current; clicking it accepts, and the
// result is the selected row's port (the first field of each pair), not its description.
TEST(DeviceSelectionDialog, OkNeedsASelectionAndGivesThePort)
{
    DeviceSelectionDialog d(
        nullptr, { { "/dev/ttyACM0", "A (正常模式)" }, { "/dev/ttyACM1", "B (Bootloader模式)" } });
    EXPECT_EQ(d.windowTitle(), QStringLiteral("选择KVT设备"));
    EXPECT_EQ(d.size(), QSize(400, 300));
    ASSERT_EQ(d.device_list()->count(), 2);
    // Each row reads as its 1-based position, the port, a colon and the description, so row 0
    // starts with "1. ".
    EXPECT_EQ(d.device_list()->item(0)->text(), QStringLiteral("1. /dev/ttyACM0: A (正常模式)"));
    EXPECT_EQ(
        d.device_list()->item(1)->text(), QStringLiteral("2. /dev/ttyACM1: B (Bootloader模式)"));
    EXPECT_FALSE(d.ok_button()->isEnabled());
    d.device_list()->setCurrentRow(1);
    EXPECT_TRUE(d.ok_button()->isEnabled());
    d.ok_button()->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.get_selected_device(), std::optional<QString>(QStringLiteral("/dev/ttyACM1")));
}

TEST(DeviceSelectionDialog, DoubleClickChoosesAndCancelGivesNone)
{
    DeviceSelectionDialog chosen(nullptr, { { "p0", "x" }, { "p1", "y" } });
    chosen.device_list()->setCurrentRow(0);
    // Emitting the signal directly stands in for a real double click; the chosen port comes from
    // the row without any click on OK.
    emit chosen.device_list()->itemDoubleClicked(chosen.device_list()->item(0));
    EXPECT_EQ(chosen.get_selected_device(), std::optional<QString>(QStringLiteral("p0")));

    DeviceSelectionDialog cancelled(nullptr, { { "p0", "x" } });
    cancelled.device_list()->setCurrentRow(0);
    // A row is current before cancelling, so this checks that rejecting throws away a selection,
    // not just that nothing was chosen.
    cancelled.cancel_button()->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_FALSE(cancelled.get_selected_device().has_value());
}

TEST(SerialDevicesDebugDialog, RowsForPortsNoPortsAndErrors)
{
    struct Case
    {
        const char* name;
        SerialDevicesDebugDialog::DeviceLister lister;
        QStringList first_row;
        QColor background;
        int rows;
    };

    // Three listers: ports found, an empty list that yields one placeholder row, and a throwing
    // lister whose exception message appears in that placeholder row.
    const std::vector<Case> cases = {
        { "normal and bootloader ids",
            [] {
                return std::vector<kvt::SerialDeviceInfo> { { "ttyACM0", "KVT", "0906", "5A3E" },
                    { "ttyACM1", "Boot", "07E7", "5A42" }, { "ttyS0", "Serial", "N/A", "N/A" } };
            },
            { "ttyACM0", "KVT", "0906", "5A3E" }, QColor(200, 255, 200), 3 },
        { "no ports", [] { return std::vector<kvt::SerialDeviceInfo> {}; },
            { "无设备", "未检测到任何串口设备", "N/A", "N/A" }, QColor(), 1 },
        { "listing fails",
            []() -> std::vector<kvt::SerialDeviceInfo> { throw std::runtime_error("boom"); },
            { "错误", "加载设备信息失败: boom", "N/A", "N/A" }, QColor(), 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialDevicesDebugDialog d(nullptr, c.lister);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("串口设备调试信息"));
        ASSERT_EQ(d.table()->rowCount(), c.rows);
        for (int col = 0; col < 4; ++col)
            EXPECT_EQ(d.table()->item(0, col)->text(), c.first_row[col]);
        // An invalid QColor marks a case with no expected colour, so the placeholder rows skip the
        // background check.
        if (c.background.isValid()) {
            EXPECT_EQ(d.table()->item(0, 0)->background().color(), c.background);
        }
    }
    // A fresh dialog from the first lister checks the other rows: row 1's fourth column gets a
    // different tint, and row 2, with N/A ids, has no brush at all.
    SerialDevicesDebugDialog d(nullptr, cases[0].lister);
    EXPECT_EQ(d.table()->item(1, 3)->background().color(), QColor(200, 200, 255));
    EXPECT_EQ(d.table()->item(2, 0)->background().style(), Qt::NoBrush);
}
