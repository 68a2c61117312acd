/*
 * Stands in for the main window: it keeps what the updates windows set on it in public fields and,
 * like the window's poll tick, reads and parses the handle in thread_api every 10 ms while its
 * timer runs.
 */
#include "fake_updates_host.h"

#include <QThread>

namespace kvt::test {

FakeUpdatesHost::FakeUpdatesHost()
{
    poll_.setInterval(10);
    QObject::connect(&poll_, &QTimer::timeout, this, [this] {
        // Only a PDVarkel handle is polled; any other handle type in thread_api is left alone and
        // not counted.
        if (auto* varkel = dynamic_cast<PDVarkel*>(thread_api.get())) {
            ++polled_reads;
            varkel->read();
            varkel->parse_message();
        }
    });
}

void FakeUpdatesHost::set_api_handle(std::shared_ptr<DeviceHandle> handle)
{
    ++set_api_handle_calls;
    api = std::move(handle);
}

void FakeUpdatesHost::stop_timers()
{
    ++stop_timers_calls;
    timers_running = false;
}

void FakeUpdatesHost::set_thread_api(std::shared_ptr<DeviceHandle> handle)
{
    // As the acquisition thread object: the poll stops and the handle is taken.
    poll_.stop();
    thread_api = std::move(handle);
}

std::optional<QString> FakeUpdatesHost::theme_color(const QString& key)
{
    const auto it = colors.find(key);
    if (it == colors.end())
        return std::nullopt;
    return it->second;
}

std::shared_ptr<PDVarkel> FakeUpdatesHost::connect_normal(const QString& port, int baudrate)
{
    auto handle = std::make_shared<PDVarkel>(port, baudrate, true);
    // The protocol is started before the poll timer, and the timer only fires from the event loop,
    // so the first tick reads a started stream.
    handle->kvt_start_protocol();
    api = handle;
    thread_api = handle;
    poll_.start();
    timers_running = true;
    label = QStringLiteral("已连接");
    return handle;
}

} // namespace kvt::test
