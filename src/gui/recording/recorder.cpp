/*
 * Handles the graph page's recording and dump. While recording_, on_sample stores rows relative to
 * the first sample in RecordData. save_timer_ appends them to a new timestamped CSV through
 * append_rows, and a failed append keeps the rows for the next try. stop_recording, or the
 * destructor if still recording, makes a final append. handle_dump_clicked writes the live store's
 * samples in one pass under its lock. Success boxes carry an action that opens the file's folder
 * through a replaceable opener.
 */
#include "recorder.h"

#include "file_notices.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "number_format.h"
#include "realtime_data.h"
#include "rnl_custom.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace kvt {

namespace {

    // Values are comma-separated, each with six decimals whatever the user's locale. For example,
    // {0.1, 3.7} gives "0.100000,3.700000\n".
    void append_row(QByteArray& out, std::initializer_list<double> values)
    {
        bool first = true;
        for (double v : values) {
            if (!first)
                out.append(',');
            first = false;
            append_fixed(out, v, 6);
        }
        out.append('\n');
    }

    QString saved_text(const QString& path)
    {
        return QCoreApplication::translate("RNLMainwindow", "数据已保存至：") + QLatin1Char('\n')
            + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    }

    BoxActions open_folder_action(const QString& path, QWidget* parent)
    {
        return { { QCoreApplication::translate("RNLMainwindow", "打开文件路径"),
            [path, parent = QPointer<QWidget>(parent)] {
                return Recorder::_handle_open_filebase(path, parent);
            } } };
    }

} // namespace

// ---- RecordData -----------------------------------------------------------------------------

void RecordData::add_values(double voltage, double current, double time)
{
    times.push_back(time);
    voltages.push_back(voltage);
    currents.push_back(current);
}

QByteArray RecordData::csv_rows() const
{
    QByteArray out;
    // The reserve is an estimate of bytes per row, so most rows append without reallocating.
    out.reserve(static_cast<int>(times.size()) * 33);
    for (std::size_t i = 0; i < times.size(); ++i)
        append_row(out, { times[i], voltages[i], currents[i] });
    return out;
}

void RecordData::drop_rows()
{
    // rows_written counts every row already on disk, so stop_recording can report the total even
    // though the buffer is emptied after each save.
    rows_written += times.size();
    // swap, not clear: a long save interval's capacity is given back too
    std::vector<double>().swap(times);
    std::vector<double>().swap(voltages);
    std::vector<double>().swap(currents);
}

QByteArray record_csv_header()
{
    return QByteArrayLiteral("time/s,voltage/V,current/A\n");
}

QByteArray dump_csv_header()
{
    return QByteArrayLiteral("time/s,voltage/V,current/A,power/W,resistance/ohm\n");
}

// ---- Recorder -------------------------------------------------------------------------------

Recorder::Recorder(const RecorderWidgets& ui, MainWindowHost& host, QTimer* save_timer,
    QString arg_path, std::function<QDateTime()> local_now, QObject* parent)
    : QObject(parent), ui_(ui), host_(host), save_timer_(save_timer),
      arg_path_(std::move(arg_path)),
      local_now_(local_now ? std::move(local_now) : [] { return QDateTime::currentDateTime(); })
{
    // Each save tick calls graph_record_save. That method stops the timer itself if a tick arrives
    // when not recording.
    connect(save_timer_, &QTimer::timeout, this, &Recorder::graph_record_save);
}

Recorder::~Recorder()
{
    // Only an active recording has unsaved rows. A failure here can only be logged, because no box
    // is shown during destruction.
    if (!recording_)
        return;
    const files::WriteError e = append_rows();
    if (e.failed())
        gui_recording_log().error(
            "Recording {} lost {} rows at exit: {}", filename_, data_.pending(), e.log_text());
}

QWidget* Recorder::box_parent()
{
    return host_.host_window();
}

void Recorder::handle_record_clicked()
{
    if (recording_)
        stop_recording();
    else
        start_recording();
}

void Recorder::handle_stop_timers()
{
    if (recording_)
        stop_recording();
}

void Recorder::on_sample(double voltage, double current, double timestamp)
{
    if (!recording_)
        return;
    // The origin is taken only once per recording, because start_recording replaces data_ and
    // clears started.
    if (!data_.started) {
        // The first sample is the time origin and the recording's first row, at 0.
        data_.started = true;
        data_.start_time = timestamp;
    }
    // Times are relative to the first sample. Samples at 100.2 s and 100.3 s are stored as 0 and
    // about 0.1.
    data_.add_values(voltage, current, timestamp - data_.start_time);
    data_.last_time = timestamp;
}

QString Recorder::create_record_file(files::WriteError& error)
{
    const QString stamp = local_now_().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    const QDir dir(arg_path_);
    // Names run record_<stamp>.csv, then record_<stamp>_2.csv and so on up to _999. Only an
    // "exists" failure moves on to the next number.
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? QStringLiteral("record_%1.csv").arg(stamp)
                                    : QStringLiteral("record_%1_%2.csv").arg(stamp).arg(n);
        const QString path = dir.filePath(name);
        // Only a new file: a recording started in the same second never takes over another's.
        error = files::create_file(path, files::native_line_ends(record_csv_header()));
        if (!error.failed())
            return path;
        // Any other cause, such as a missing folder, fails at once, and error still holds that
        // cause for the caller's message.
        if (error.cause != files::Cause::exists)
            return {};
    }
    return {};
}

files::WriteError Recorder::append_rows()
{
    if (data_.pending() == 0)
        return {};
    // Whole rows or none: a write the disk cuts short is cut off again, so the next try adds
    // whole rows after whole rows.
    const files::WriteError e =
        files::append_file(filename_, files::native_line_ends(data_.csv_rows()));
    // Rows are dropped only after a successful append, so failed rows stay in memory for the next
    // save or for stop_recording.
    if (!e.failed())
        data_.drop_rows();
    return e;
}

QString Recorder::with_folder_note(QString text)
{
    const QString note = host_.file_notices().take_folder_note();
    // A folder note from the file notices is added only when there is one. Otherwise the text is
    // unchanged.
    if (!note.isEmpty())
        text += QStringLiteral("\n\n") + note;
    return text;
}

void Recorder::start_recording()
{
    files::WriteError error;
    const QString path = create_record_file(error);
    if (path.isEmpty()) {
        gui_recording_log().error(
            "Cannot create the recording file in {}: {}", arg_path_, error.log_text());
        CustomMessageBox::message(box_parent(),
            QCoreApplication::translate("RNLMainwindow", "录制失败"),
            with_folder_note(QCoreApplication::translate("RNLMainwindow", "无法创建录制文件：")
                + QLatin1Char('\n') + FileNotices::describe(error)));
        return;
    }
    recording_ = true;
    // Each new recording may warn about a write failure once more.
    write_failure_told_ = false;
    data_ = RecordData();
    filename_ = path;
    gui_recording_log().info("Recording started: {}", filename_);
    ui_.btnGraphRecord->setText(QCoreApplication::translate("RNLMainwindow", "停止"));
    // The first tick that writes rows comes one interval after start. Until then, samples stay in
    // memory.
    save_timer_->start(kSaveIntervalMs);
}

void Recorder::graph_record_save()
{
    if (!recording_) {
        save_timer_->stop();
        return;
    }
    const files::WriteError e = append_rows();
    if (!e.failed())
        return;
    const std::size_t held = data_.pending();
    gui_recording_log().error(
        "Recording {}: {} rows kept for the next save: {}", filename_, held, e.log_text());
    // Only the first failure in a recording opens a box. Later failures are only logged, so a full
    // disk does not open a box on every tick.
    if (write_failure_told_)
        return;
    write_failure_told_ = true;
    const QString text = with_folder_note(
        QCoreApplication::translate("RNLMainwindow", "录制数据写入失败，将在下次保存时重试：")
        + QLatin1Char('\n') + FileNotices::describe(e) + QLatin1Char('\n')
        + QCoreApplication::translate("RNLMainwindow", "内存中保留的采样点数：")
        + QString::number(held));
    // Shown from the event loop, not from this tick: a box runs modally, and a timer's next
    // tick waits for the slot of its last one, so a box opened here would hold every save up.
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            CustomMessageBox::message(
                box_parent(), QCoreApplication::translate("RNLMainwindow", "录制失败"), text);
        },
        Qt::QueuedConnection);
}

void Recorder::stop_recording()
{
    // Cleared before the final append, so samples that arrive while the box below is open are not
    // recorded into the finished file.
    recording_ = false;
    save_timer_->stop();
    const files::WriteError e = append_rows();
    // Whatever is still pending after the final append is the number of rows lost. It is read
    // before data_ is reset.
    const std::size_t lost = data_.pending();
    const std::uint64_t rows = data_.rows_written;
    data_ = RecordData();
    const QString path = filename_;
    if (!e.failed()) {
        gui_recording_log().info("Recording saved: {} ({} rows)", path, rows);
        CustomMessageBox::message(box_parent(),
            QCoreApplication::translate("RNLMainwindow", "录制完成"),
            with_folder_note(saved_text(path)), open_folder_action(path, box_parent()));
    } else {
        gui_recording_log().error(
            "Recording {}: the last {} rows could not be written: {}", path, lost, e.log_text());
        CustomMessageBox::message(box_parent(),
            QCoreApplication::translate("RNLMainwindow", "录制失败"),
            with_folder_note(QCoreApplication::translate("RNLMainwindow", "录制数据未能全部写入：")
                + QLatin1Char('\n') + FileNotices::describe(e) + QLatin1Char('\n')
                + QCoreApplication::translate("RNLMainwindow", "未写入的采样点数：")
                + QString::number(lost)),
            open_folder_action(path, box_parent()));
    }
    ui_.btnGraphRecord->setText(QCoreApplication::translate("RNLMainwindow", "录制"));
}

void Recorder::handle_dump_clicked()
{
    const QString path =
        get_save_file_name(box_parent(), QCoreApplication::translate("RNLMainwindow", "保存数据"),
            QDir(arg_path_).filePath(QStringLiteral("KVT_data.csv")),
            QStringLiteral("CSV Files (*.csv)"));
    if (path.isEmpty())
        return;
    // Written under the store's lock, so the file is one cut and no sample is stored meanwhile.
    const auto [rows, error] = host_.live_data().read([&path](const RealtimeData::State& st) {
        const int n = st.update_count();
        const SampleRings& r = st.rings;
        QByteArray out = dump_csv_header();
        // The reserve is a rough size of a five-column row, so the buffer seldom grows while the
        // lock is held.
        out.reserve(out.size() + n * 60);
        for (int i = 0; i < n; ++i)
            append_row(out,
                { r.at(SampleRings::Time, i), r.at(SampleRings::Voltage, i),
                    r.at(SampleRings::Current, i), r.at(SampleRings::Power, i),
                    r.at(SampleRings::Resistance, i) });
        // A failed dump leaves an older file of that name as it was.
        return std::make_pair(n, files::replace_file(path, files::native_line_ends(out)));
    });
    // Boxes only after the lock is released: their event loop lets samples in.
    if (error.failed()) {
        gui_recording_log().error("Dump to {} failed: {}", path, error.log_text());
        CustomMessageBox::message(box_parent(),
            QCoreApplication::translate("RNLMainwindow", "保存失败"),
            with_folder_note(QCoreApplication::translate("RNLMainwindow", "数据保存失败：")
                + QLatin1Char('\n') + FileNotices::describe(error)));
        return;
    }
    gui_recording_log().info("Dumped {} rows to {}", rows, path);
    CustomMessageBox::message(box_parent(),
        QCoreApplication::translate("RNLMainwindow", "保存完成"),
        with_folder_note(saved_text(path)), open_folder_action(path, box_parent()));
}

std::function<bool(const QUrl&)>& Recorder::folder_opener()
{
    // A function-local static that callers can replace through the returned reference. By default
    // it uses the desktop's URL handler.
    static std::function<bool(const QUrl&)> opener = [](const QUrl& url) {
        return QDesktopServices::openUrl(url);
    };
    return opener;
}

bool Recorder::_handle_open_filebase(const QString& path, QWidget* box_parent)
{
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    // The folder is passed as a local-file URL of the absolute path, while the native-separator
    // form is kept for the messages.
    if (!folder_opener()(QUrl::fromLocalFile(QFileInfo(path).absolutePath()))) {
        // No file browser (or none that answers): say so, and where the file is.
        gui_recording_log().warning("Could not open the folder {}", folder);
        CustomMessageBox::message(box_parent,
            QCoreApplication::translate("RNLMainwindow", "无法打开文件夹"),
            QCoreApplication::translate("RNLMainwindow", "没有可用的文件管理器，请手动打开：")
                + QLatin1Char('\n') + folder);
    }
    // Returns true whichever way the opening went. A failure has already been logged and shown in
    // the box above.
    return true;
}

} // namespace kvt
