// The real KVT-GUI, started offscreen from an empty folder of its own (so that its folder is
// the program folder), must come up in the order of its entry, write its settings.json and end
// cleanly when the system asks it to close (SIGTERM, SIGINT, or SIGHUP as its terminal closes).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>

namespace {

QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class KvtGui : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QFile::copy(QStringLiteral(KVT_GUI_EXE), program()));
        QFile::setPermissions(
            program(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ASSERT_TRUE(QDir().mkpath(work()));
    }

    QString program() const { return dir_.filePath(QStringLiteral("KVT-GUI")); }

    QString work() const { return dir_.filePath(QStringLiteral("work")); }

    QString settings() const { return dir_.filePath(QStringLiteral("settings.json")); }

    /// Output so far; waits (processing events) until it holds `text` or the deadline passes.
    bool wait_for_output(QProcess& p, const QByteArray& text, int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!output_.contains(text) && !deadline.hasExpired()
            && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(50);
            output_ += p.readAll();
        }
        output_ += p.readAll();
        return output_.contains(text);
    }

    /// Sends `signal` and waits for the program to end; true when it ended by itself (it is
    /// killed otherwise, so no test leaves it behind).
    bool end_with(QProcess& p, int signal)
    {
        ::kill(static_cast<pid_t>(p.processId()), signal);
        const bool ended = p.waitForFinished(30000);
        output_ += p.readAll();
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        return ended;
    }

    QTemporaryDir dir_;
    QByteArray output_;
};

class KvtGuiSignal : public KvtGui, public ::testing::WithParamInterface<int>
{
};

void start_offscreen(QProcess& process, const QString& program, const QString& folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("RNL_ENABLE_LOG"));
    env.remove(QStringLiteral("RNL_FORCE_ENGLISH"));
    env.remove(QStringLiteral("KVT_EMULATED_PORTS"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, QStringList());
}

TEST_P(KvtGuiSignal, StartsOffscreenInAnEmptyFolderAndClosesCleanlyOnRequest)
{
    QProcess process;
    start_offscreen(process, program(), work());
    ASSERT_TRUE(process.waitForStarted(10000));

    // The last step of the build arms the close request; the window is up after it.
    ASSERT_TRUE(wait_for_output(process, "SIGTERM, SIGINT and SIGHUP end the program", 60000))
        << output_.toStdString();
    EXPECT_TRUE(QFileInfo::exists(settings())) << "written by the start-up";
    EXPECT_TRUE(QDir(work()).isEmpty()) << "nothing is written into the working folder";

    ASSERT_TRUE(end_with(process, GetParam())) << output_.toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output_.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << output_.toStdString();
    EXPECT_TRUE(output_.contains("Close request received")) << output_.toStdString();
    EXPECT_FALSE(output_.contains("Unhandled exception occurred")) << output_.toStdString();
    EXPECT_FALSE(output_.contains("| error")) << output_.toStdString();
    EXPECT_FALSE(output_.contains("| critical")) << output_.toStdString();

    // Saved again on close: the complete default settings, byte for byte.
    EXPECT_EQ(read_file(settings()),
        read_file(QStringLiteral(KVT_GUI_TEST_DATA "/default_settings.json")));
}

INSTANTIATE_TEST_SUITE_P(KvtGui, KvtGuiSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
    [](const auto& info) { return std::string("SIG") + sigabbrev_np(info.param); });

// Started under nohup (SIGHUP ignored), the program outlives its terminal as asked, and still
// ends cleanly on SIGTERM.
TEST_F(KvtGui, HangupIgnoredAtTheStartStaysIgnored)
{
    QProcess process;
    const auto previous = std::signal(SIGHUP, SIG_IGN); // inherited by the program
    start_offscreen(process, program(), work());
    const bool started = process.waitForStarted(10000);
    std::signal(SIGHUP, previous);
    ASSERT_TRUE(started);
    ASSERT_TRUE(wait_for_output(
        process, "SIGTERM and SIGINT end the program (SIGHUP is ignored, as at the start)", 60000))
        << output_.toStdString();

    ::kill(static_cast<pid_t>(process.processId()), SIGHUP);
    EXPECT_FALSE(process.waitForFinished(500)) << output_.toStdString();
    ASSERT_TRUE(end_with(process, SIGTERM)) << output_.toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output_.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << output_.toStdString();
}

} // namespace
