/*
 * Checks that once the Qt message handler is installed, qDebug, qWarning and qCritical land in the
 * log under logger "qt" at levels debug, warning and error.
 */
#include "gui_test_util.h"
#include "startup.h"

#include <gtest/gtest.h>

namespace {

TEST(QtMessages, GoIntoTheLogAtTheirLevel)
{
    kvt::install_qt_message_handler();
    kvt::test::LogCapture log;
    qDebug("qt debug line");
    qWarning("qt warning line");
    qCritical("qt critical line");
    const auto lines = log.lines();
    // Restores Qt's default handler before any assertion runs, so later tests do not log through
    // it.
    qInstallMessageHandler(nullptr);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "debug|qt|qt debug line"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "warning|qt|qt warning line"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "error|qt|qt critical line"), lines.end());
}

} // namespace
