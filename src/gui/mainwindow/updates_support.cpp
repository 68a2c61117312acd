/*
 * Fills an UpdateSupport with a modal device chooser, a modal serial-port list and a baud-rate
 * reader, and moves it into the updates dialog's chooser.
 */
#include "updates_support.h"

#include "device_dialogs.h"
#include "rnl_mainwindow.h"
#include "rnl_updates.h"

void install_update_support(RNLMainwindow& window, RNLUpdates& dialog)
{
    UpdateSupport support;
    support.choose_device = [](QWidget* parent, const QString& title,
                                const std::vector<kvt::DevicePair>& devices) {
        DeviceSelectionDialog chooser(parent, devices);
        if (!title.isEmpty())
            chooser.setWindowTitle(title);
        // Cancelling or closing the chooser yields an empty optional rather than a device.
        if (chooser.exec() == QDialog::Accepted)
            return chooser.get_selected_device();
        return std::optional<QString>();
    };
    support.show_serial_devices = [](QWidget* parent) {
        SerialDevicesDebugDialog list(parent);
        list.exec();
    };
    RNLMainwindow* w = &window;
    // The setting is read at each call, so a later change is seen.
    support.baudrate = [w] { return w->setting.baudrate(); };
    dialog.chooser().set_update_support(std::move(support));
}
