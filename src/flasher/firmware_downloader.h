// Fetches one firmware image from the update server over plain HTTP and keeps it in memory.
// download_firmware() blocks its caller for the whole download (checked_get() on the calling
// thread): call it from a worker thread. The progress and status callbacks run synchronously on
// that same thread, in order; carrying them to the GUI thread is the caller's business.
#pragma once

#include "checked_get.h"
#include "download_checks.h"
#include "update_server_config.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace kvt {

/// Waits of the download, in seconds. Defaults are the documented values; tests shrink them.
struct DownloadTimings
{
    double connect_timeout_s = 15.0; ///< until the reply's headers are in
    double read_timeout_s = 8.0; ///< longest silence while the body arrives
    double retry_wait_s = 3.0; ///< pause before the next attempt
    /// Longest a whole download may take, retries and their waits included: a body that
    /// trickles in (a few bytes now and then, never silent for read_timeout_s) ends here. A
    /// 4 MiB image needs 7 minutes at 10 KB/s, so 15 minutes stops only a link that is no
    /// longer a download.
    double download_deadline_s = 900.0;
};

/// What get_firmware_info() reports. Only `exists` is set when no image is held.
struct FirmwareInfo
{
    bool exists = false;
    std::optional<qint64> size;
    std::optional<QString> path;
    std::optional<double> size_mb;
    std::optional<bool> memory_mode;
};

class FirmwareDownloader
{
public:
    static constexpr int kChunkBytes = 8192;
    static constexpr int kMaxReadTimeouts = 5;

    explicit FirmwareDownloader(bool memory_only = true, const UpdateServerConfig& config = {},
        const DownloadTimings& timings = {});

    /// The image's address; the kernel flasher points it at the kernel image.
    QString firmware_url;
    QString local_firmware_path = QStringLiteral("./KVT_MPP_V2.bin");
    bool memory_only = true;

    /// Both run on the thread that calls download_firmware(); a callback that throws is logged.
    void set_progress_callback(std::function<void(int)> callback);
    void set_status_callback(std::function<void(const QString&)> callback);

    /// True once an image is in memory (at once when one is held and `force_download` is
    /// false); false after the last failed attempt. Not to be called from two threads at once.
    /// The image is not verified here: run check_firmware() before flashing it.
    bool download_firmware(bool force_download = false, int max_retries = 3);

    /// Ends a download in progress at once (it answers false) and refuses new ones until
    /// reset_cancel(). Any thread: a flasher that stops or goes away calls it.
    void cancel();
    void reset_cancel();

    std::optional<QByteArray> get_firmware_data() const;

    QString get_firmware_path() const { return local_firmware_path; }

    bool is_firmware_available() const;
    FirmwareInfo get_firmware_info() const;

    /// The held image with what its reply said, or none.
    std::optional<DownloadedImage> last_download() const;
    /// check_firmware_image() on the held image; refused when none is held.
    ImageCheck check_firmware() const;

private:
    enum class AttemptEnd { success, failed, out_of_memory };

    struct AttemptError
    {
        enum class Kind { http, network, other } kind = Kind::other;
        int code = 0;
        QString text;
    };

    AttemptEnd run_attempt(bool force_download, AttemptError& error);
    /// The statuses of a failed GET; false when it ran out of memory storing the body.
    bool report_failure(const GetResult& result, AttemptError& error);
    void report_chunk(qint64 received, qint64 size);
    void report_status(const QString& text);
    void report_progress(int percent);
    void store(const DownloadedImage& image);
    static QString classify(const AttemptError& error);

    DownloadTimings timings_;
    mutable std::mutex mutex_; // guards image_ and both callbacks
    std::optional<DownloadedImage> image_;
    std::function<void(int)> progress_callback_;
    std::function<void(const QString&)> status_callback_;
    std::optional<int> last_progress_; // touched only by the downloading thread
    DownloadCancel cancel_;
    QDeadlineTimer deadline_; // of the download running; touched only by its thread
};

} // namespace kvt
