// The main window as the updates windows see it (kvt::UpdatesHost), for their tests: a handle
// slot, a poll that reads the handle it was given as the window's poll tick does, and the
// connection label and title as plain values. GUI thread only.
#pragma once

#include "pd_varkel.h"
#include "updates_host.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>

namespace kvt::test {

class FakeUpdatesHost : public QObject, public UpdatesHost
{
public:
    /// The label a fresh window shows.
    static QString initial_label() { return QStringLiteral("未连接"); }

    FakeUpdatesHost();

    std::shared_ptr<DeviceHandle> api_handle() const override { return api; }

    void set_api_handle(std::shared_ptr<DeviceHandle> handle) override;
    void stop_timers() override;
    void set_thread_api(std::shared_ptr<DeviceHandle> handle) override;

    void set_connection_label(const QString& text) override { label = text; }

    void set_connection_label_color(const QString& color) override { label_color = color; }

    void set_connection_label_style_sheet(const QString& sheet) override { style_sheet = sheet; }

    void show_disconnected_title() override { ++disconnected_titles; }

    std::optional<QString> theme_color(const QString& key) override;

    /// A normal-mode tester on `port` as the window's connect leaves it: the protocol started,
    /// the handle in `api` and in the poll, the timers running, the label "已连接". Throws
    /// when the port cannot be opened.
    std::shared_ptr<PDVarkel> connect_normal(const QString& port, int baudrate = 921600);

    /// The poll reads the handle it was given.
    bool polling() const { return poll_.isActive(); }

    std::shared_ptr<DeviceHandle> api;
    std::shared_ptr<DeviceHandle> thread_api;
    bool timers_running = false; ///< the window's chart and readout timers
    int stop_timers_calls = 0;
    int set_api_handle_calls = 0;
    QString label = initial_label();
    QString label_color;
    QString style_sheet;
    int disconnected_titles = 0;
    std::map<QString, QString> colors; ///< the theme's palette
    int polled_reads = 0;

private:
    QTimer poll_;
};

} // namespace kvt::test
