// The start-up in a process of its own: the program's application object, its log file and
// its folder, which a test process cannot give it.
#include "gui_test_util.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using kvt::test::read_file;

// Each test gets a fresh temporary root holding `bin` and `work`. The probe executable is copied
// into `bin` as KVT-GUI and started from `work`, so a file the program keeps beside its executable
// lands in `bin`, and anything it writes relative to its working folder lands in `work`.
class StartupProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(bin_dir()));
        ASSERT_TRUE(QDir().mkpath(work_dir()));
        // The target must not exist for the copy to succeed; the fresh temporary root of each test
        // guarantees that.
        ASSERT_TRUE(QFile::copy(QStringLiteral(KVT_STARTUP_PROBE), program()));
        // Owner read, write and execute are set explicitly, so the copy can be started as a
        // program.
        QFile::setPermissions(
            program(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString bin_dir() const { return root_.filePath(QStringLiteral("bin")); }

    QString work_dir() const { return root_.filePath(QStringLiteral("work")); }

    QString program() const { return bin_dir() + QStringLiteral("/KVT-GUI"); }

    QString in_bin(const char* name) const
    {
        return bin_dir() + QLatin1Char('/') + QLatin1String(name);
    }

    // Both RNL_ variables inherited from the test run are removed, so only `debug` decides logging
    // and the language. The offscreen platform lets the program start without a display.
    QProcessEnvironment environment(bool debug) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("RNL_ENABLE_LOG"));
        env.remove(QStringLiteral("RNL_FORCE_ENGLISH"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (debug)
            env.insert(QStringLiteral("RNL_ENABLE_LOG"), QString()); // set but empty still counts
        return env;
    }

    /// Runs `program` with `args` from the work folder; returns the exit code.
    int run(const QString& program, const QStringList& args, const QProcessEnvironment& env)
    {
        QProcess process;
        process.setWorkingDirectory(work_dir());
        process.setProcessEnvironment(env);
        process.start(program, args);
        // After 60 s the process is killed and reaped before its output is read. The exit status
        // is then a crash, so `run` returns -1, which fails every `ASSERT_EQ(..., 0)` along with
        // the recorded failure.
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "the program did not finish";
        }
        // Standard output and standard error are joined, so a test can search `output_` without
        // caring which stream a line went to.
        output_ = process.readAllStandardOutput() + process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    int run(const QStringList& args = {}, bool debug = false)
    {
        return run(program(), args, environment(debug));
    }

    // Counts the lines that contain both `a` and `b`; the empty default `b` is found in every
    // line, so a one-argument call counts the lines with `a` alone. For example, "x|y\nx" with
    // a="x" and b="y" gives 1.
    static int count_lines(
        const QByteArray& text, const QByteArray& a, const QByteArray& b = QByteArray())
    {
        int n = 0;
        for (const QByteArray& line : text.split('\n'))
            n += line.contains(a) && line.contains(b) ? 1 : 0;
        return n;
    }

    QTemporaryDir root_;
    QByteArray output_;
};

TEST_F(StartupProcess, ThrowingSlotIsLoggedOnceAndTheProgramGoesOn)
{
    ASSERT_EQ(run({ "--throw-in-slot", "--debug" }), 0) << output_.toStdString();
    const QByteArray log = read_file(in_bin("KVT.log"));
    EXPECT_EQ(count_lines(log, "| critical |"), 1) << log.toStdString();
    EXPECT_EQ(count_lines(log, "| critical |", "Unhandled exception occurred: probe failure"), 1);
    // "probe still running" must come after the exception line, so the program carried on past the
    // throwing slot.
    EXPECT_GT(log.indexOf("probe still running"), log.indexOf("Unhandled exception occurred"));
}

TEST_F(StartupProcess, DebugRunAppendsTraceLinesWithASuccessLine)
{
    // The first run turns on debug logging through the environment and the second through
    // `--debug`. The second log must begin with the whole first log, so the file is appended to,
    // not rewritten.
    ASSERT_EQ(run({}, true), 0) << output_.toStdString();
    const QByteArray first = read_file(in_bin("KVT.log"));
    EXPECT_GT(count_lines(first, "| trace    |"), 0) << first.toStdString();
    EXPECT_EQ(count_lines(first, "| info     |", "SUCCESS | Settings loaded and saved"), 1);
    EXPECT_EQ(count_lines(first, "---- NEW SESSION ----"), 1);

    ASSERT_EQ(run({ "--debug" }), 0) << output_.toStdString();
    const QByteArray second = read_file(in_bin("KVT.log"));
    EXPECT_TRUE(second.startsWith(first));
    EXPECT_EQ(count_lines(second, "---- NEW SESSION ----"), 2);
}

TEST_F(StartupProcess, PlainRunWritesDefaultSettingsAndNoLog)
{
    // Without debug there is no log file, and the session marker goes to the output instead.
    ASSERT_EQ(run(), 0) << output_.toStdString();
    EXPECT_EQ(read_file(in_bin("settings.json")), kvt::test::golden_settings());
    EXPECT_FALSE(QFile::exists(in_bin("KVT.log")));
    EXPECT_TRUE(output_.contains("---- NEW SESSION ----"));
    EXPECT_FALSE(output_.contains("| trace"));
}

TEST_F(StartupProcess, BareNameStartKeepsFilesBesideTheExecutable)
{
    // Starts the program through the shell by its bare name, found on a PATH with `bin` in front.
    // Settings still appear in `bin` and `work` stays empty, so the program's folder comes from
    // where the executable lies, not from its working folder.
    QProcessEnvironment env = environment(false);
    env.insert(
        QStringLiteral("PATH"), bin_dir() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    ASSERT_EQ(run(QStringLiteral("/bin/sh"), { "-c", "exec KVT-GUI" }, env), 0)
        << output_.toStdString();
    EXPECT_TRUE(QFile::exists(in_bin("settings.json")));
    EXPECT_TRUE(QDir(work_dir()).entryList(QDir::Files).isEmpty());
}

TEST_F(StartupProcess, DamagedSettingsFileIsKeptAndDefaultsUsed)
{
    // A cut-off JSON text. It must be kept byte for byte in exactly one `settings.json.bad-*` file
    // while `settings.json` is rewritten with the defaults.
    kvt::test::write_file(in_bin("settings.json"), "{\"theme\": ");
    ASSERT_EQ(run(), 0) << output_.toStdString();
    EXPECT_EQ(read_file(in_bin("settings.json")), kvt::test::golden_settings());
    const QStringList backups = QDir(bin_dir()).entryList({ "settings.json.bad-*" });
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(read_file(bin_dir() + QLatin1Char('/') + backups.first()), "{\"theme\": ");
    EXPECT_TRUE(output_.contains("damaged"));
}

} // namespace
