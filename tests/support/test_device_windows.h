// Device windows for the updates dialog's tests, standing in for the main window's: a chooser
// that lists "port: description" and a serial port list. Both run their own modal loop, as the
// program's do, so a test answers them from inside it.
#pragma once

#include "auto_update.h"

#include <QDialog>

#include <optional>
#include <vector>

class QListWidget;
class QPushButton;

namespace kvt::test {

class TestDeviceChooser : public QDialog
{
    Q_OBJECT

public:
    TestDeviceChooser(QWidget* parent, const std::vector<DevicePair>& devices);

    std::optional<QString> selected() const { return selected_; }

    QListWidget* device_list() const { return list_; }

    QPushButton* ok_button() const { return ok_; }

    QPushButton* cancel_button() const { return cancel_; }

private:
    std::vector<DevicePair> devices_;
    QListWidget* list_;
    QPushButton* ok_;
    QPushButton* cancel_;
    std::optional<QString> selected_;
};

class TestSerialList : public QDialog
{
    Q_OBJECT

public:
    explicit TestSerialList(QWidget* parent) : QDialog(parent) { }
};

/// What the main window gives the updates dialog, with the windows above and `baudrate`.
UpdateSupport test_update_support(int baudrate = 921600);

} // namespace kvt::test
