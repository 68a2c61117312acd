// A firmware downloader pointed at the loopback update server, with short waits, that records
// every status and progress value and the threads its callbacks ran on.
#pragma once

#include "emulated_bootloader.h"
#include "firmware_downloader.h"
#include "loopback_http_server.h"

#include <QStringList>
#include <QTest>

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kvt::test {

class DownloadFixture : public ::testing::Test
{
protected:
    static inline const std::string kImagePath = UpdateServerConfig::kSystemFirmwarePath;

    void SetUp() override
    {
        config.host = QStringLiteral("127.0.0.1");
        config.file_port = server.port();
        config.version_port = server.port();
        timings.connect_timeout_s = 2.0;
        timings.read_timeout_s = 0.2;
        timings.retry_wait_s = 0.05;
        renew();
    }

    /// A fresh downloader with the fixture's config and timings.
    void renew()
    {
        downloader = std::make_unique<FirmwareDownloader>(true, config, timings);
        hook(*downloader);
    }

    void hook(FirmwareDownloader& d)
    {
        d.set_status_callback([this](const QString& s) {
            std::lock_guard<std::mutex> g(mutex);
            statuses << s;
            callback_threads.insert(std::this_thread::get_id());
        });
        d.set_progress_callback([this](int p) {
            std::lock_guard<std::mutex> g(mutex);
            progress.push_back(p);
            callback_threads.insert(std::this_thread::get_id());
        });
    }

    /// Runs the download on a worker thread, as the flashers do, waiting up to `wait_s`.
    bool download(bool force = true, int retries = 3, double wait_s = 60.0)
    {
        std::atomic<bool> done { false };
        bool ok = false;
        std::thread worker([&] {
            ok = downloader->download_firmware(force, retries);
            done = true;
        });
        worker_thread = worker.get_id();
        const bool finished =
            QTest::qWaitFor([&] { return done.load(); }, static_cast<int>(wait_s * 1000));
        if (!finished)
            downloader->cancel(); // so that the join below ends
        worker.join();
        EXPECT_TRUE(finished) << "the download outlasted " << wait_s << " s";
        return ok && finished;
    }

    QString image_url() const { return server.url(kImagePath); }

    std::string joined() const { return statuses.join('\n').toStdString(); }

    LoopbackHttpServer server;
    UpdateServerConfig config;
    DownloadTimings timings;
    std::unique_ptr<FirmwareDownloader> downloader;
    std::mutex mutex; // guards statuses, progress, callback_threads while a download runs
    QStringList statuses;
    std::vector<int> progress;
    std::set<std::thread::id> callback_threads;
    std::thread::id worker_thread;
};

} // namespace kvt::test
