// Recording and buffer dump against exact file bytes in a temporary ARG_PATH.
#include "kvt_emulator_frames.h"
#include "kvt_protocol.h"
#include "recording_fixture.h"
#include "rnl_thread.h"

#include <QDesktopServices>
#include <QDir>
#include <QLocale>
#include <QPushButton>
#include <QUrl>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <vector>

using kvt::test::CustomAnswer;
using kvt::test::read_all;
using kvt::test::RecordingFixture;
using kvt::test::ScriptedPrompts;

namespace {

// The first line of every recording file, written as soon as recording starts.
const QByteArray kHeader("time/s,voltage/V,current/A\n");
// The name a recording gets from the fixture's fixed local time. Later starts within the same
// second add _2, _3 and so on.
const QString kFirstName = QStringLiteral("record_2024-05-01_14-03-59.csv");

/// Takes the URLs the desktop is asked to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Registers this object as the handler for file URLs, so QDesktopServices sends them to the
    // open slot instead of the desktop. The slot is named by string, so renaming it breaks this
    // without a compile error. The destructor removes the handler again.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }

    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    QList<QUrl> urls;
public slots:

    void open(const QUrl& url) { urls << url; }
};

} // namespace

class Recording : public RecordingFixture
{
protected:
    // Every test here starts with a built window, so the recorder and its save timer exist.
    void SetUp() override
    {
        RecordingFixture::SetUp();
        make_window();
    }

    QString path(const QString& name = kFirstName) const { return dir.filePath(name); }

    // The same handler starts and stops recording, depending on whether a recording is running.
    void start() { recorder->handle_record_clicked(); }

    /// The save timer fires (its timeout signal, as the event loop would emit it).
    void save_tick()
    {
        // QTimer::timeout is emitted by name through invokeMethod. With DirectConnection the
        // connected save slot runs before this call returns.
        QMetaObject::invokeMethod(window->timer(RNLMainwindow::Timer::graph_record_save), "timeout",
            Qt::DirectConnection);
    }

    // The OK answer is queued first, because stopping shows the completion box.
    void stop_ok()
    {
        prompts.answer_custom(CustomAnswer::ok());
        recorder->handle_record_clicked();
    }

    const ScriptedPrompts::Shown& last_box() const { return prompts.shown().back(); }
};

TEST_F(Recording, StartAndStopWithoutSamplesLeavesTheHeaderAndNamesTheFile)
{
    start();
    EXPECT_TRUE(recorder->graph_record_flag());
    EXPECT_EQ(ui().btnGraphRecord->text(), QStringLiteral("停止"));
    EXPECT_TRUE(window->timer(RNLMainwindow::Timer::graph_record_save)->isActive());
    EXPECT_EQ(window->timer(RNLMainwindow::Timer::graph_record_save)->interval(), 30000);
    EXPECT_EQ(recorder->graph_record_filename(), path());
    // The file already holds the header before any sample arrives.
    EXPECT_EQ(read_all(path()), kHeader); // written at the start already
    stop_ok();
    EXPECT_FALSE(recorder->graph_record_flag());
    EXPECT_FALSE(window->timer(RNLMainwindow::Timer::graph_record_save)->isActive());
    EXPECT_EQ(ui().btnGraphRecord->text(), QStringLiteral("录制"));
    EXPECT_EQ(read_all(path()), kHeader);
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(last_box().title, QStringLiteral("录制完成"));
    EXPECT_EQ(last_box().text, QStringLiteral("数据已保存至：\n") + path());
    ASSERT_EQ(last_box().custom.additional_actions.size(), 1);
    EXPECT_EQ(last_box().custom.additional_actions[0].first, QStringLiteral("打开文件路径"));
}

// Row times are each sample's distance from the first one: 10.02 − 10.0 prints as 0.020000 with
// six decimals. A negative zero voltage prints as -0.000000.
TEST_F(Recording, FirstSampleStandsAtZeroAndLaterOnesAtTheirDistanceFromIt)
{
    start();
    recorder->on_sample(5.0, 1.0, 10.0);
    recorder->on_sample(5.0, 1.25, 10.02);
    recorder->on_sample(-0.0, 0.0, 10.5);
    EXPECT_EQ(recorder->graph_record_data().start_time, 10.0);
    EXPECT_EQ(recorder->graph_record_data().last_time, 10.5);
    stop_ok();
    EXPECT_EQ(read_all(path()),
        kHeader
            + "0.000000,5.000000,1.000000\n"
              "0.020000,5.000000,1.250000\n"
              "0.500000,-0.000000,0.000000\n");
}

// The sample taken before the start is dropped, and the first recorded one stands at time 0.
TEST_F(Recording, SamplesBeforeTheStartAreNotRecorded)
{
    recorder->on_sample(5.0, 1.0, 1.0);
    start();
    recorder->on_sample(1.0, 2.0, 2.0);
    recorder->on_sample(3.0, 4.0, 3.0);
    stop_ok();
    EXPECT_EQ(
        read_all(path()), kHeader + "0.000000,1.000000,2.000000\n1.000000,3.000000,4.000000\n");
}

// A save appends every held row and drops it from memory. Rows taken after a save reach the file
// only at the next save or at the stop, so the file always ends on a whole row.
TEST_F(Recording, EachSaveTickAppendsAndAnInterruptedRecordingKeepsEveryRowUpToItsLastSave)
{
    start();
    recorder->on_sample(1.0, 1.0, 0.0);
    recorder->on_sample(2.0, 0.5, 1.0);
    recorder->on_sample(3.0, 0.5, 2.0);
    save_tick();
    const QByteArray saved = kHeader
        + "0.000000,1.000000,1.000000\n1.000000,2.000000,0.500000\n"
          "2.000000,3.000000,0.500000\n";
    EXPECT_EQ(read_all(path()), saved);
    EXPECT_EQ(recorder->graph_record_data().pending(), 0u); // written rows leave memory
    EXPECT_EQ(recorder->graph_record_data().rows_written, 3u);
    recorder->on_sample(4.0, 0.25, 3.0);
    // A crash now: the file holds every row up to the last save, nothing half-written.
    EXPECT_EQ(read_all(path()), saved);
    save_tick();
    // The second tick has no held rows, so the file stays the same.
    save_tick(); // nothing new: nothing changes
    stop_ok();
    EXPECT_EQ(read_all(path()), saved + "3.000000,4.000000,0.250000\n");
}

TEST_F(Recording, SaveTickWhileNotRecordingStopsTheTimer)
{
    // The timer is started by hand while nothing is recording, and the save call stops it.
    window->timer(RNLMainwindow::Timer::graph_record_save)->start(30000);
    recorder->graph_record_save();
    EXPECT_FALSE(window->timer(RNLMainwindow::Timer::graph_record_save)->isActive());
}

// The fixture clock does not move, so three starts share one second. The first file keeps the
// plain name, and the next two get _2 and _3.
TEST_F(Recording, RecordingsStartedInTheSameSecondGetNumberedNames)
{
    start();
    stop_ok();
    start();
    recorder->on_sample(1.0, 1.0, 0.0);
    recorder->on_sample(2.0, 1.0, 1.0);
    stop_ok();
    start();
    stop_ok();
    EXPECT_EQ(read_all(path()), kHeader);
    EXPECT_EQ(read_all(path("record_2024-05-01_14-03-59_2.csv")),
        kHeader + "0.000000,1.000000,1.000000\n1.000000,2.000000,1.000000\n");
    EXPECT_EQ(read_all(path("record_2024-05-01_14-03-59_3.csv")), kHeader);
    EXPECT_EQ(last_box().text,
        QStringLiteral("数据已保存至：\n") + path("record_2024-05-01_14-03-59_3.csv"));
}

TEST_F(Recording, UnwritableFolderRefusesTheStartWithABox)
{
    // A plain file named blocker means "blocker/sub" cannot be created as a folder, so the
    // recorder built on that path cannot create its file.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The last argument gives the recorder its clock, the fixture's fixed local time.
    set_recorder(std::make_unique<kvt::Recorder>(kvt::RecorderWidgets { ui().btnGraphRecord },
        *window, window->timer(RNLMainwindow::Timer::graph_record_save),
        dir.filePath("blocker/sub"), [this] { return local_time; }));
    prompts.answer_custom(CustomAnswer::ok());
    start();
    EXPECT_FALSE(recorder->graph_record_flag());
    EXPECT_FALSE(window->timer(RNLMainwindow::Timer::graph_record_save)->isActive());
    EXPECT_EQ(ui().btnGraphRecord->text(), QString::fromUtf8("录制"));
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(last_box().title, QStringLiteral("录制失败"));
    EXPECT_TRUE(last_box().text.startsWith(QStringLiteral("无法创建录制文件：\n")));
    // The button works again once the folder is fine.
    set_recorder(std::make_unique<kvt::Recorder>(kvt::RecorderWidgets { ui().btnGraphRecord },
        *window, window->timer(RNLMainwindow::Timer::graph_record_save), ctx.ARG_PATH,
        [this] { return local_time; }));
    start();
    EXPECT_TRUE(recorder->graph_record_flag());
    stop_ok();
}

// After the first save, the file's name is taken by a folder. The third row stays held (pending
// 1), the second failing tick shows no second box, and the row is written once the file is back.
TEST_F(Recording, FailedSaveKeepsTheRowsTellsOnceAndRetries)
{
    start();
    recorder->on_sample(1.0, 1.0, 0.0);
    recorder->on_sample(2.0, 1.0, 1.0);
    save_tick();
    // The file becomes unwritable: a folder takes its name.
    ASSERT_TRUE(QFile::rename(path(), path("moved.csv")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(kFirstName));
    recorder->on_sample(3.0, 1.0, 2.0);
    prompts.answer_custom(CustomAnswer::ok());
    save_tick();
    save_tick(); // told once only
    QCoreApplication::processEvents(); // the box comes from the event loop, not the tick
    EXPECT_TRUE(recorder->graph_record_flag());
    EXPECT_EQ(recorder->graph_record_data().pending(), 1u);
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(last_box().title, QStringLiteral("录制失败"));
    // The folder goes away and the file comes back: the kept row is written.
    ASSERT_TRUE(QDir(dir.path()).rmdir(kFirstName));
    ASSERT_TRUE(QFile::rename(path("moved.csv"), path()));
    stop_ok();
    EXPECT_EQ(read_all(path()),
        kHeader
            + "0.000000,1.000000,1.000000\n1.000000,2.000000,1.000000\n"
              "2.000000,3.000000,1.000000\n");
    EXPECT_EQ(last_box().title, QStringLiteral("录制完成"));
}

/// Caps the size of files this process writes (a full disk, as the writer sees it).
class FileSizeLimit
{
public:
    // Stores the current limit so the destructor can put it back. ok_ records whether the lower
    // limit took effect, and the test requires it.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN); // a short write instead of the signal
        rlimit capped = saved_;
        capped.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &capped) == 0;
    }

    ~FileSizeLimit()
    {
        // The limit is restored before the signal handler, so no write can pass the cap while
        // SIGXFSZ is handled the default way.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

    bool ok() const { return ok_; }

private:
    rlimit saved_ {};
    void (*old_handler_)(int) = nullptr;
    bool ok_ = false;
};

// Each row is 27 bytes ("0.000000,1.000000,1.000000\n"). A cap 40 bytes past the header fits the
// first row and 13 bytes of the second. The file is expected to end at the header with all three
// rows still held, and the retry writes each of them once.
TEST_F(Recording, SaveCutOffMidRowLeavesWholeRowsAndTheRetryAddsEachOnce)
{
    start();
    recorder->on_sample(1.0, 1.0, 0.0);
    recorder->on_sample(2.0, 1.0, 1.0);
    recorder->on_sample(3.0, 1.0, 2.0);
    prompts.answer_custom(CustomAnswer::ok());
    {
        // Room for the header and 40 bytes: the first row and part of the second.
        FileSizeLimit limit(static_cast<rlim_t>(kHeader.size() + 40));
        ASSERT_TRUE(limit.ok());
        save_tick();
    }
    QCoreApplication::processEvents(); // the box comes from the event loop, not the tick
    EXPECT_EQ(read_all(path()), kHeader);
    EXPECT_EQ(recorder->graph_record_data().pending(), 3u);
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(last_box().title, QStringLiteral("录制失败"));
    save_tick();
    EXPECT_EQ(read_all(path()),
        kHeader
            + "0.000000,1.000000,1.000000\n1.000000,2.000000,1.000000\n"
              "2.000000,3.000000,1.000000\n");
    stop_ok();
}

TEST_F(Recording, FailedFinalWriteEndsTheRecordingAndSaysSo)
{
    start();
    recorder->on_sample(1.0, 1.0, 0.0);
    recorder->on_sample(2.0, 1.0, 1.0);
    // The file is removed and a folder takes its name, so the final write at the stop fails. The
    // recording ends anyway, and the box reports both unwritten samples.
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QDir(dir.path()).mkdir(kFirstName));
    prompts.answer_custom(CustomAnswer::ok());
    recorder->handle_record_clicked();
    EXPECT_FALSE(recorder->graph_record_flag());
    EXPECT_FALSE(window->timer(RNLMainwindow::Timer::graph_record_save)->isActive());
    EXPECT_EQ(ui().btnGraphRecord->text(), QStringLiteral("录制"));
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(last_box().title, QStringLiteral("录制失败"));
    EXPECT_TRUE(last_box().text.endsWith(QStringLiteral("未写入的采样点数：2")));
}

TEST_F(Recording, StopTimersEndsARunningRecordingWithItsBox)
{
    // With nothing running, handle_stop_timers does nothing and shows no box.
    recorder->handle_stop_timers(); // nothing running: nothing shown
    EXPECT_TRUE(prompts.shown().empty());
    start();
    recorder->on_sample(1.0, 1.0, 0.0);
    recorder->on_sample(2.0, 1.0, 0.5);
    prompts.answer_custom(CustomAnswer::ok());
    window->stopMyTimer();
    EXPECT_FALSE(recorder->graph_record_flag());
    EXPECT_EQ(
        read_all(path()), kHeader + "0.000000,1.000000,1.000000\n0.500000,2.000000,1.000000\n");
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(last_box().title, QStringLiteral("录制完成"));
}

TEST_F(Recording, OpenFolderActionAsksTheDesktopForTheFolder)
{
    UrlCatcher catcher;
    start();
    // press_action(0) answers the completion box by pressing its open-folder action. The desktop
    // is asked for the file's folder, not the file itself.
    prompts.answer_custom(CustomAnswer::press_action(0));
    recorder->handle_record_clicked();
    EXPECT_EQ(prompts.pending(), 0);
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QFileInfo(path()).absolutePath()));
}

TEST_F(Recording, OpenFolderWithoutAFileBrowserSaysSoAndNamesTheFolder)
{
    // folder_opener is shared by all recorders and returns whether the open worked. It is put back
    // right after the click, before any ASSERT could end the test early and leave the stub in
    // place.
    auto& opener = kvt::Recorder::folder_opener();
    const auto real = opener;
    QList<QUrl> asked;
    opener = [&asked](const QUrl& url) {
        asked << url;
        return false; // as on a desktop without a file browser
    };
    start();
    prompts.answer_custom(CustomAnswer::press_action(0));
    prompts.answer_custom(CustomAnswer::ok());
    recorder->handle_record_clicked();
    opener = real;
    EXPECT_EQ(prompts.pending(), 0);
    ASSERT_EQ(asked.size(), 1);
    ASSERT_EQ(prompts.shown().size(), 2u);
    EXPECT_EQ(last_box().title, QStringLiteral("无法打开文件夹"));
    // The second box names the folder with native separators.
    EXPECT_TRUE(
        last_box().text.contains(QDir::toNativeSeparators(QFileInfo(path()).absolutePath())))
        << last_box().text.toStdString();
}

TEST_F(Recording, RecordingDestroyedWhileRunningWritesItsHeldRows)
{
    start();
    recorder->on_sample(1.0, 1.0, 0.0);
    recorder->on_sample(2.0, 1.0, 1.0);
    // Replacing the recorder destroys the running one. Its held rows still reach the file, and no
    // box is shown.
    set_recorder(make_recorder()); // the running one goes
    EXPECT_EQ(
        read_all(path()), kHeader + "0.000000,1.000000,1.000000\n1.000000,2.000000,1.000000\n");
    EXPECT_TRUE(prompts.shown().empty());
}

// ---- dump -----------------------------------------------------------------------------------

class Dump : public Recording
{
protected:
    /// Feeds one sample through the window's pipeline on the test clock.
    void feed(double v, double i, double t)
    {
        // The test clock is moved to the sample's time before the window stores the sample, so
        // both agree.
        now = t;
        window->state_callback(v, i, t, true);
    }
};

TEST_F(Dump, CancelledDialogWritesNothing)
{
    // An empty answer is a cancelled dialog. The dialog suggests KVT_data.csv in ARG_PATH, and no
    // file is created.
    prompts.answer_file(QString());
    recorder->handle_dump_clicked();
    ASSERT_EQ(prompts.shown().size(), 1u);
    const auto& dialog = prompts.shown()[0];
    EXPECT_EQ(dialog.kind, ScriptedPrompts::Kind::SaveFile);
    EXPECT_EQ(dialog.file.title, QStringLiteral("保存数据"));
    EXPECT_EQ(dialog.file.path, dir.filePath("KVT_data.csv"));
    EXPECT_EQ(dialog.file.filter, QStringLiteral("CSV Files (*.csv)"));
    EXPECT_FALSE(QFile::exists(dir.filePath("KVT_data.csv")));
}

// Power is voltage times current and resistance is voltage over current: 5 × 2 = 10 and 5/2 = 2.5,
// 1.5 × 0.5 = 0.75 and 1.5/0.5 = 3. At zero current the resistance column holds 10000000 instead.
TEST_F(Dump, WritesTheValidRowsWithOpenResistanceAtZeroCurrent)
{
    window->data.clear(window->data.data_length(), 10.0);
    feed(5.0, 2.0, 10.0);
    feed(5.0, 0.0, 10.02); // zero current: open_r
    feed(1.5, 0.5, 10.5);
    const QString out = dir.filePath("dump.csv");
    prompts.answer_file(out);
    prompts.answer_custom(CustomAnswer::ok());
    recorder->handle_dump_clicked();
    EXPECT_EQ(read_all(out),
        QByteArray("time/s,voltage/V,current/A,power/W,resistance/ohm\n"
                   "0.000000,5.000000,2.000000,10.000000,2.500000\n"
                   "0.000000,5.000000,0.000000,0.000000,10000000.000000\n"
                   "0.020000,1.500000,0.500000,0.750000,3.000000\n"));
    ASSERT_EQ(prompts.shown().size(), 2u);
    EXPECT_EQ(last_box().title, QStringLiteral("保存完成"));
    EXPECT_EQ(last_box().text, QStringLiteral("数据已保存至：\n") + dir.filePath("dump.csv"));
    ASSERT_EQ(last_box().custom.additional_actions.size(), 1);
}

TEST_F(Dump, EmptyBufferWritesTheHeaderAndAFullOneItsLength)
{
    // A buffer of 100 samples: dumped empty it gives the header alone. After 150 samples it gives
    // the header plus 100 rows (101 line ends), so the oldest 50 are not in the dump.
    window->data.clear(100, 0.0);
    const QString empty = dir.filePath("empty.csv");
    prompts.answer_file(empty);
    prompts.answer_custom(CustomAnswer::ok());
    recorder->handle_dump_clicked();
    EXPECT_EQ(read_all(empty), QByteArray("time/s,voltage/V,current/A,power/W,resistance/ohm\n"));
    for (int k = 1; k <= 150; ++k)
        feed(1.0, 1.0, k * 0.01);
    const QString full = dir.filePath("full.csv");
    prompts.answer_file(full);
    prompts.answer_custom(CustomAnswer::ok());
    recorder->handle_dump_clicked();
    EXPECT_EQ(read_all(full).count('\n'), 101);
}

TEST_F(Dump, WriteFailureTellsTheUserAndReleasesTheLock)
{
    prompts.answer_file(dir.filePath("no/such/folder/x.csv"));
    prompts.answer_custom(CustomAnswer::ok());
    recorder->handle_dump_clicked();
    ASSERT_EQ(prompts.shown().size(), 2u);
    EXPECT_EQ(last_box().title, QStringLiteral("保存失败"));
    // try_to_lock succeeds only if the failed dump released sync_lock on its way out.
    std::unique_lock<std::mutex> lock(window->data.sync_lock, std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());
}

// ---- live stream ----------------------------------------------------------------------------

class LiveRecording : public RecordingFixture
{
protected:
    std::uint64_t stored()
    {
        // The count of samples ever stored, not the number held now, so differences between two
        // reads count new samples.
        return window->data.read([](const kvt::RealtimeData::State& s) { return s.rings.total(); });
    }
};

TEST_F(LiveRecording, EmulatorStreamBecomesOneRowPerSampleFromTheFirst)
{
    make_window(false);
    connect_emulator(0.005, 5000, 1500);
    ASSERT_TRUE(wait_for([&] { return stored() >= 5; }));
    // Both clicks and every sample between them run on this thread, so the store's count
    // between the clicks is the recording's sample count.
    const std::uint64_t before = stored();
    // Both clicks and every sample between them are handled on this thread, so the store's growth
    // between them equals the recording's row count.
    ui().btnGraphRecord->click();
    ASSERT_TRUE(recorder->graph_record_flag());
    ASSERT_TRUE(wait_for([&] { return stored() >= before + 60; }));
    prompts.answer_custom(CustomAnswer::ok());
    ui().btnGraphRecord->click();
    const std::uint64_t samples = stored() - before;
    EXPECT_FALSE(recorder->graph_record_flag());
    const QList<QByteArray> lines = read_all(dir.filePath(kFirstName)).split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.first(), QByteArray("time/s,voltage/V,current/A"));
    EXPECT_EQ(lines.last(), QByteArray()); // ends with a line end
    // Lines are the header, one per sample, and the empty piece after the last line end, hence
    // size minus 2.
    EXPECT_EQ(static_cast<std::uint64_t>(lines.size() - 2), samples);
    EXPECT_EQ(lines[1], QByteArray("0.000000,5.000000,1.500000"));
    double previous = 0.0;
    for (int k = 1; k + 1 < lines.size(); ++k) {
        const QList<QByteArray> f = lines[k].split(',');
        ASSERT_EQ(f.size(), 3) << lines[k].constData();
        EXPECT_EQ(f[1], QByteArray("5.000000"));
        EXPECT_EQ(f[2], QByteArray("1.500000"));
        const double t = QLocale::c().toDouble(QString::fromLatin1(f[0]));
        EXPECT_GE(t, previous);
        previous = t;
    }
    EXPECT_GT(previous, 0.0);
    EXPECT_EQ(prompts.shown().size(), 1u);
}

// A line given as reads: each read brings `frames` live frames, all stamped with its arrival.
struct LineRead
{
    // Seconds from the first read, added to the arrival stamp t0.
    double at_s; // after the first read
    int frames;
};

struct LineCase
{
    const char* name;
    std::vector<LineRead> reads;
};

// Six reads of one frame each, 2 s apart, so the last row is at 10 s.
std::vector<LineRead> slow_line()
{
    std::vector<LineRead> reads;
    for (int k = 0; k < 6; ++k)
        reads.push_back({ 2.0 * k, 1 }); // one frame every 2 s
    return reads;
}

// Each burst is 5 reads of 8 frames, 8/2190 s ≈ 3.65 ms apart, and three bursts make 120 frames in
// total.
std::vector<LineRead> bursty_line()
{
    // Bursts at the full line rate (about 2,190 frames/s, read 8 frames at a time every
    // 3.65 ms), with silences of 1.5 s and 4 s between them.
    std::vector<LineRead> reads;
    double t = 0.0;
    for (double silence : { 1.5, 4.0, 0.0 }) {
        for (int r = 0; r < 5; ++r) {
            reads.push_back({ t, 8 });
            t += 8.0 / 2190.0;
        }
        t += silence;
    }
    return reads;
}

class LineRecording : public LiveRecording, public ::testing::WithParamInterface<LineCase>
{
};

// The decoder is fed the reads with their arrival stamps, so seconds of line pass at once:
// every frame sent while recording is one row, the first at 0, each at its distance from it.
TEST_P(LineRecording, EveryFrameSentIsOneRowAtItsTime)
{
    make_window(false);
    connect_emulator();
    // The emulator stops sending live frames, and the test waits until every frame already sent is
    // stored. Then the data timer is stopped, so only the chunks built below reach the decoder.
    emu->stall(-1);
    idle(100); // frames made before the stall still go out
    ASSERT_TRUE(wait_for([&] { return stored() >= emu->live_frames_sent(); }));
    window->rnl_thread->data_timer->stop(); // the test alone feeds the decoder now
    kvt::KVTProtocol* protocol = window->api->kvt_protocol();
    ui().btnGraphRecord->click();
    ASSERT_TRUE(recorder->graph_record_flag());

    using namespace kvt::emulator;
    // One second ahead of the window clock, so every stamp given to the decoder comes after what
    // it has already seen.
    const double t0 = window->now() + 1.0;
    std::vector<double> stamps;
    std::uint32_t k = 0;
    for (const LineRead& read : GetParam().reads) {
        QByteArray chunk;
        for (int f = 0; f < read.frames; ++f, ++k) {
            // The current cycles through 100 to 999 mA, so neighbouring rows differ and a lost or
            // doubled frame shifts the expected values.
            const int ma = 100 + static_cast<int>(k % 900); // tells the rows apart
            chunk += encode_device_frame(
                static_cast<std::uint8_t>(k), kLiveData, full_live_payload(k, 5000, ma, 2));
            stamps.push_back(t0 + read.at_s);
        }
        // A whole read goes in with one stamp, so all frames of a read get rows with the same
        // time.
        protocol->process_received_data(chunk, t0 + read.at_s);
    }
    prompts.answer_custom(CustomAnswer::ok());
    ui().btnGraphRecord->click();

    QList<QByteArray> lines = read_all(dir.filePath(kFirstName)).split('\n');
    ASSERT_EQ(lines.takeLast(), QByteArray());
    ASSERT_EQ(lines.takeFirst(), QByteArray("time/s,voltage/V,current/A"));
    ASSERT_EQ(static_cast<std::size_t>(lines.size()), stamps.size());
    for (int r = 0; r < lines.size(); ++r) {
        const QByteArray expected =
            QString::asprintf("%f,5.000000,%f", stamps[r] - stamps[0], (100 + r % 900) / 1000.0)
                .toLatin1();
        EXPECT_EQ(lines[r], expected) << "row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, LineRecording,
    ::testing::Values(LineCase { "OneFrameOnly", { { 0.0, 1 } } },
        LineCase { "SlowLine", slow_line() }, LineCase { "BurstyLine", bursty_line() }),
    [](const auto& info) { return std::string(info.param.name); });

// The real line at its full rate, in bursts and silences: the frames the tester sent between
// the two clicks are the rows.
TEST_F(LiveRecording, BurstsAtTheFullLineRateLoseNoFrame)
{
    make_window(false);
    emu = std::make_unique<kvt::emulator::KvtEmulator>(enumerator.get());
    // The emulator sends at the full line rate, so the decoder has to keep up with real bursts.
    emu->set_full_line_rate(true);
    click_connect();
    ASSERT_TRUE(wait_for([&] { return window->api && stored() >= 50; }));
    emu->stall(-1);
    idle(100);
    ASSERT_TRUE(wait_for([&] { return stored() >= emu->live_frames_sent(); }));
    const std::uint64_t stored_before = stored();
    const std::uint64_t sent_before = emu->live_frames_sent();
    ui().btnGraphRecord->click();
    ASSERT_TRUE(recorder->graph_record_flag());
    // Three bursts of at least 100 frames each, with 150 ms of real silence after each.
    for (int burst = 0; burst < 3; ++burst) {
        const std::uint64_t at = emu->live_frames_sent();
        emu->resume();
        ASSERT_TRUE(wait_for([&] { return emu->live_frames_sent() >= at + 100; }));
        emu->stall(-1);
        idle(150); // a silence
    }
    const std::uint64_t sent = emu->live_frames_sent() - sent_before;
    ASSERT_TRUE(wait_for([&] { return stored() - stored_before >= sent; }));
    prompts.answer_custom(CustomAnswer::ok());
    ui().btnGraphRecord->click();
    EXPECT_EQ(stored() - stored_before, sent);
    const QByteArray file = read_all(dir.filePath(kFirstName));
    // One line per frame plus the header, so the line-end count minus one must equal the frames
    // sent.
    EXPECT_EQ(static_cast<std::uint64_t>(file.count('\n') - 1), sent);
    EXPECT_TRUE(file.startsWith("time/s,voltage/V,current/A\n0.000000,"))
        << file.left(80).constData();
}

TEST_F(LiveRecording, DisconnectEndsTheRecordingWithItsBox)
{
    make_window(false);
    connect_emulator(0.005, 5000, 1500);
    ui().btnGraphRecord->click();
    // The wait makes sure at least ten rows are held in memory when the disconnect comes, so the
    // final write has something to add.
    ASSERT_TRUE(wait_for([&] { return recorder->graph_record_data().pending() >= 10; }));
    prompts.answer_custom(CustomAnswer::ok());
    ui().btnConnect->click(); // disconnect: stopMyTimer ends the recording
    ASSERT_FALSE(window->api);
    EXPECT_FALSE(recorder->graph_record_flag());
    EXPECT_FALSE(window->timer(RNLMainwindow::Timer::graph_record_save)->isActive());
    EXPECT_EQ(ui().btnGraphRecord->text(), QStringLiteral("录制"));
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown().back().title, QStringLiteral("录制完成"));
    const QList<QByteArray> lines = read_all(dir.filePath(kFirstName)).split('\n');
    // Header, the ten or more held rows, and the empty piece after the final line end give at
    // least 12 pieces.
    EXPECT_GE(lines.size(), 12); // header, the ten rows held at the click and more, final line end
    EXPECT_EQ(lines.last(), QByteArray());
}

#include "recorder_test.moc"
