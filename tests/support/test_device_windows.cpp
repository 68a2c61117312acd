/*
 * Builds a modal device chooser and the UpdateSupport hooks that open it. The list has one row per
 * device, in the vector's order, so a row index maps straight into devices_. OK stores that
 * device's port in selected_ before accepting.
 */
#include "test_device_windows.h"

#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kvt::test {

TestDeviceChooser::TestDeviceChooser(QWidget* parent, const std::vector<DevicePair>& devices)
    : QDialog(parent), devices_(devices), list_(new QListWidget(this)),
      ok_(new QPushButton(QStringLiteral("OK"), this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this))
{
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    for (const auto& [port, description] : devices_)
        list_->addItem(port + QStringLiteral(": ") + description);
    layout->addWidget(list_);
    layout->addWidget(ok_);
    layout->addWidget(cancel_);
    connect(ok_, &QPushButton::clicked, this, [this] {
        const int row = list_->currentRow();
        // With no current row (-1), OK does nothing: the dialog stays open and selected_ stays
        // empty.
        if (row < 0 || row >= static_cast<int>(devices_.size()))
            return;
        selected_ = devices_[static_cast<std::size_t>(row)].first;
        accept();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

UpdateSupport test_update_support(int baudrate)
{
    UpdateSupport support;
    support.choose_device = [](QWidget* parent, const QString& title,
                                const std::vector<DevicePair>& devices) {
        TestDeviceChooser chooser(parent, devices);
        if (!title.isEmpty())
            chooser.setWindowTitle(title);
        // exec() runs a nested modal loop, so a test must act on the chooser from within that
        // loop. Cancel or any other rejection gives an empty optional.
        if (chooser.exec() == QDialog::Accepted)
            return chooser.selected();
        return std::optional<QString>();
    };
    support.show_serial_devices = [](QWidget* parent) {
        TestSerialList list(parent);
        list.exec();
    };
    // baudrate is captured by value, so the hook returns the number given here for as long as the
    // support lives.
    support.baudrate = [baudrate] { return baudrate; };
    return support;
}

} // namespace kvt::test
