// Recording and buffer dump of the main window. A recording writes every voltage and current
// sample from the record button's first press to its second (or to the disconnect) into
// "record_<local start time>.csv" in ARG_PATH: the header when it starts, then the rows held in
// memory appended on every save tick and at the end, so the file is never rewritten and a
// crash loses at most one save interval. The dump writes the valid part of the live-data store
// into a file the user names. GUI thread only.
#pragma once

#include "file_write.h"
#include "main_window_host.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QPushButton;
class QTimer;
class QUrl;
class QWidget;

namespace kvt {

/// The record button, by its form name; the main window fills it from its form.
struct RecorderWidgets
{
    QPushButton* btnGraphRecord = nullptr;
};

/// The recording's rows not yet written, and its time origin.
struct RecordData
{
    std::vector<double> times; ///< s since the recording's first sample
    std::vector<double> voltages; ///< V, as the store keeps them
    std::vector<double> currents; ///< A
    double start_time = 0.0; ///< stamp of the first sample (monotonic s)
    double last_time = 0.0; ///< stamp of the latest recorded sample
    bool started = false; ///< the first sample has arrived (start_time is set)
    std::uint64_t rows_written = 0;

    void add_values(double voltage, double current, double time);

    std::size_t pending() const { return times.size(); }

    /// The held rows, "%f,%f,%f" each, '\n' line ends.
    QByteArray csv_rows() const;
    /// Forgets the held rows once they are in the file.
    void drop_rows();
};

/// The recording CSV's header line (with its '\n').
QByteArray record_csv_header();
/// The dump CSV's header line (with its '\n').
QByteArray dump_csv_header();

class Recorder : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSaveIntervalMs = 30000;

    /// `save_timer` is the window's graph_record_save_timer (connected here); recordings go to
    /// `arg_path`. `local_now` gives the local time for file names (default: the system's).
    Recorder(const RecorderWidgets& ui, MainWindowHost& host, QTimer* save_timer, QString arg_path,
        std::function<QDateTime()> local_now = {}, QObject* parent = nullptr);
    /// A recording still running has its held rows appended (no box).
    ~Recorder() override;

    /// The record button: starts a recording, or ends the running one.
    void handle_record_clicked();
    /// One sample after calibration and thresholds (the pipeline's recording step). Ignored
    /// while not recording; the first sample of a recording is its time origin and its row at 0.
    void on_sample(double voltage, double current, double timestamp);
    /// The save tick: appends the held rows; stops the timer when not recording.
    void graph_record_save();
    /// stopMyTimer's step: ends a running recording exactly as the button does.
    void handle_stop_timers();
    /// The dump button: asks for a file and writes the store's valid rows into it.
    void handle_dump_clicked();

    /// Opens the folder of `path` in the desktop's file browser; when that fails a box over
    /// `box_parent` names the folder. True closes the box the action came from.
    static bool _handle_open_filebase(const QString& path, QWidget* box_parent = nullptr);
    /// How folders are opened (QDesktopServices::openUrl); tests replace it.
    static std::function<bool(const QUrl&)>& folder_opener();

    bool graph_record_flag() const { return recording_; }

    const RecordData& graph_record_data() const { return data_; }

    QString graph_record_filename() const { return filename_; }

private:
    void start_recording();
    void stop_recording();
    /// Creates the next free "record_<time>[_N].csv" holding the header; empty on failure
    /// (`error` says why).
    QString create_record_file(files::WriteError& error);
    /// Appends the held rows; on failure they are kept and the file ends where it did.
    files::WriteError append_rows();
    /// `text`, with the per-user folder note when it has not been told yet.
    QString with_folder_note(QString text);
    QWidget* box_parent();

    RecorderWidgets ui_;
    MainWindowHost& host_;
    QTimer* save_timer_;
    QString arg_path_;
    std::function<QDateTime()> local_now_;
    bool recording_ = false;
    bool write_failure_told_ = false; // one box per recording for failing save ticks
    RecordData data_;
    QString filename_;
};

} // namespace kvt
