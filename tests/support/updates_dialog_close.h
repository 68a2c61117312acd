// The ways an updates dialog is closed, for the close tables of the dialog's own tests and of
// the main window's.
#pragma once

#include "rnl_updates.h"
#include "updates_ui.h"

#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>
#include <string>

namespace kvt::test {

enum class CloseBy { ok_button, close_control, program };

inline void close_updates_dialog(RNLUpdates& dialog, CloseBy how)
{
    switch (how) {
    case CloseBy::ok_button:
        QTest::mouseClick(dialog.ui->btnOk, Qt::LeftButton);
        break;
    case CloseBy::close_control:
        dialog.windowHandle()->close(); // as the window system's close button does
        break;
    case CloseBy::program:
        static_cast<QWidget&>(dialog).close();
        break;
    }
}

inline std::string close_by_name(const ::testing::TestParamInfo<CloseBy>& info)
{
    switch (info.param) {
    case CloseBy::ok_button:
        return "OkButton";
    case CloseBy::close_control:
        return "CloseControl";
    case CloseBy::program:
        return "Programmatic";
    }
    return std::string();
}

} // namespace kvt::test
