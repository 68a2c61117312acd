// The two modal dialogs of the connect road and the updates windows: the chooser between
// several testers, and the list of every serial port with its USB identity. GUI thread only.
#pragma once

#include "device_discovery.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

class QListWidget;
class QPushButton;
class QTableWidget;

/// Lets the user pick one of several (port, description) entries.
class DeviceSelectionDialog : public QDialog
{
    Q_OBJECT

public:
    DeviceSelectionDialog(QWidget* parent, const std::vector<kvt::DevicePair>& devices);

    /// The chosen port, or none when the dialog was cancelled.
    std::optional<QString> get_selected_device() const { return selected_; }

    QListWidget* device_list() const { return list_; }

    QPushButton* ok_button() const { return ok_; }

    QPushButton* cancel_button() const { return cancel_; }

private:
    void choose_current();

    std::vector<kvt::DevicePair> devices_;
    QListWidget* list_;
    QPushButton* ok_;
    QPushButton* cancel_;
    std::optional<QString> selected_;
};

/// Every serial port of the system, with the tester's two identities highlighted.
class SerialDevicesDebugDialog : public QDialog
{
    Q_OBJECT

public:
    using DeviceLister = std::function<std::vector<kvt::SerialDeviceInfo>()>;

    /// `lister` lists the ports (default: get_all_serial_devices_info).
    explicit SerialDevicesDebugDialog(QWidget* parent, DeviceLister lister = {});

    QTableWidget* table() const { return table_; }

    /// Fills the table afresh ("刷新").
    void load_devices();

private:
    void add_row(
        const QString& port, const QString& description, const QString& vid, const QString& pid);

    DeviceLister lister_;
    QTableWidget* table_;
};
