// GoogleTest entry for every suite: one QApplication for the whole run, offscreen unless the
// caller chose a platform (Xvfb runs set QT_QPA_PLATFORM=xcb to look at real windows).
#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString dir = QDir::tempPath() + "/kvt-test-runtime";
        QDir().mkpath(dir);
        QFile::setPermissions(
            dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", dir.toLocal8Bit());
    }
    // As a program started from a terminal has it, also when the suite runs under nohup: the
    // close-request cases and the programs the tests start see SIGHUP's default.
    std::signal(SIGHUP, SIG_DFL);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Same as the program: numbers never follow the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
