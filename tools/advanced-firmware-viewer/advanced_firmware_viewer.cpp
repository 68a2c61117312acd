// Shows the advanced firmware tool with nothing but a device handle behind it.
//   kvt-advanced-firmware-viewer [PORT [bootloader]]
// With a normal-mode PORT the stream is started and read every 20 ms, as the main window's poll
// does, so the window can be looked at while the tester streams.
#include "advanced_firmware_dialog.h"
#include "bootloader_api.h"
#include "pd_varkel.h"
#include "rnl_updates.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace {

/// The main window as far as the tool reaches it: the handle, and a label that is printed.
class ViewerHost : public kvt::UpdatesHost
{
public:
    std::shared_ptr<kvt::DeviceHandle> api_handle() const override { return handle; }

    void set_api_handle(std::shared_ptr<kvt::DeviceHandle> h) override { handle = std::move(h); }

    void stop_timers() override { }

    void set_thread_api(std::shared_ptr<kvt::DeviceHandle>) override { }

    void set_connection_label(const QString& text) override
    {
        std::fprintf(stderr, "labelConnectState: %s\n", qPrintable(text));
    }

    void set_connection_label_color(const QString&) override { }

    void set_connection_label_style_sheet(const QString&) override { }

    void show_disconnected_title() override { }

    std::optional<QString> theme_color(const QString&) override { return std::nullopt; }

    std::shared_ptr<kvt::DeviceHandle> handle;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments().mid(1);
    ViewerHost host;
    QTimer poll;
    try {
        if (args.size() >= 2 && args[1] == QLatin1String("bootloader")) {
            host.handle = kvt::BootloaderAPI::open_port(args[0]);
        } else if (!args.isEmpty()) {
            auto varkel = std::make_shared<kvt::PDVarkel>(args[0], 921600, true);
            varkel->kvt_start_protocol();
            QObject::connect(&poll, &QTimer::timeout, [varkel] { varkel->read(); });
            poll.start(20);
            host.handle = varkel;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(args.value(0)), e.what());
        return 1;
    }
    RNLUpdates updates(&host, QStringLiteral("v1.0.0"));
    AdvancedFirmwareDialog tool(&updates, &host);
    tool.file_path_edit->setText(QStringLiteral("./KVT_MPP_V2.bin"));
    tool.log_message(QStringLiteral("选择固件文件: ./KVT_MPP_V2.bin"));
    tool.show();
    QTimer::singleShot(500, &tool, [&tool] {
        std::fprintf(stderr, "size %dx%d, layout minimum %dx%d\n", tool.width(), tool.height(),
            tool.minimumSizeHint().width(), tool.minimumSizeHint().height());
    });
    return QApplication::exec();
}
