/*
 * Two modal dialogs. In the device chooser, each (port, description) pair becomes a numbered list
 * row. OK stays disabled until a row is selected; OK or a double-click stores the current row's
 * port and accepts, while cancel rejects with no port stored. The serial debug dialog fills a
 * four-column table from its lister when it opens and again on each refresh. Rows whose USB
 * identity matches the normal or bootloader mode are coloured. An empty list or a thrown exception
 * leaves a single explanatory row.
 */
#include "device_dialogs.h"

#include "kvt_log.h"
#include "kvt_loggers.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

using kvt::mainwindow_log;

} // namespace

DeviceSelectionDialog::DeviceSelectionDialog(
    QWidget* parent, const std::vector<kvt::DevicePair>& devices)
    : QDialog(parent), devices_(devices), list_(new QListWidget(this)),
      ok_(new QPushButton(tr("确定"), this)), cancel_(new QPushButton(tr("取消"), this))
{
    setWindowTitle(tr("选择KVT设备"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(tr("发现多台KVT设备，请选择要连接的设备:"), this);
    label->setWordWrap(true);
    layout->addWidget(label);

    // Rows are numbered from 1. The two-argument arg fills %2 and %3 in one pass, so a '%' inside
    // a port name is not substituted again. For example, ("COM3", "USB Serial") gives "1. COM3:
    // USB Serial".
    int number = 1;
    for (const auto& [port, description] : devices_) {
        // Port names and descriptions come from the system: plain text only.
        list_->addItem(QStringLiteral("%1. %2: %3").arg(number++).arg(port, description));
    }
    layout->addWidget(list_);
    // Wide enough for the longest row (emulated and some adapters' ports are long paths), within
    // reason; beyond that the list scrolls.
    const int rows_width = list_->sizeHintForColumn(0) + 2 * list_->frameWidth() + 48;
    // Width is clamped to 400..1000 px: a 350 px row width opens 400 wide, and a 1200 px one opens
    // 1000 wide and scrolls.
    resize(qBound(400, rows_width, 1000), 300);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);

    // The dialog opens with no selection, so OK starts disabled; the lambda below re-enables it
    // only while a row is selected.
    ok_->setEnabled(false);
    connect(list_, &QListWidget::itemSelectionChanged, this,
        [this] { ok_->setEnabled(!list_->selectedItems().isEmpty()); });
    connect(ok_, &QPushButton::clicked, this, &DeviceSelectionDialog::choose_current);
    connect(list_, &QListWidget::itemDoubleClicked, this, &DeviceSelectionDialog::choose_current);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void DeviceSelectionDialog::choose_current()
{
    // currentRow is -1 when no row is current; out-of-range rows leave the dialog open with
    // nothing stored.
    const int row = list_->currentRow();
    if (row < 0 || row >= static_cast<int>(devices_.size()))
        return;
    // The port is stored before accept, so get_selected_device already holds it when exec returns.
    selected_ = devices_[static_cast<size_t>(row)].first;
    accept();
}

// An empty lister falls back to get_all_serial_devices_info; passing one lets the table be filled
// from any other source.
SerialDevicesDebugDialog::SerialDevicesDebugDialog(QWidget* parent, DeviceLister lister)
    : QDialog(parent),
      lister_(lister ? std::move(lister) : DeviceLister(&kvt::get_all_serial_devices_info)),
      table_(new QTableWidget(0, 4, this))
{
    setWindowTitle(tr("串口设备调试信息"));
    setModal(true);
    resize(800, 600);

    auto* layout = new QVBoxLayout(this);
    auto* top =
        new QLabel(tr("未找到处于Bootloader模式的设备。以下是系统中的全部串口设备："), this);
    top->setWordWrap(true);
    top->setStyleSheet(QStringLiteral("color: red; font-weight: bold; margin-bottom: 10px;"));
    layout->addWidget(top);

    table_->setHorizontalHeaderLabels(
        { tr("端口"), tr("描述"), QStringLiteral("VID"), QStringLiteral("PID") });
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* header = table_->horizontalHeader();
    // The port and ID columns fit their contents, and the description column takes the remaining
    // width.
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    header->setStretchLastSection(true);
    layout->addWidget(table_);

    auto* help = new QLabel(tr("正常模式的USB标识: VID 0906, PID 5A3E（绿色行）\n"
                               "Bootloader模式的USB标识: VID 07E7, PID 5A42（蓝色行）\n"
                               "N/A 表示该端口没有报告USB标识。\n"
                               "请检查测试仪是否已进入Bootloader模式。"),
        this);
    help->setWordWrap(true);
    help->setStyleSheet(QStringLiteral(
        "background-color: #f0f0f0; padding: 10px; border: 1px solid #ccc; margin-top: 10px;"));
    layout->addWidget(help);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* refresh = new QPushButton(tr("刷新"), this);
    auto* close = new QPushButton(tr("关闭"), this);
    buttons->addWidget(refresh);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(refresh, &QPushButton::clicked, this, &SerialDevicesDebugDialog::load_devices);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    // The table is filled once on construction, so it is populated when the dialog first appears.
    load_devices();
}

void SerialDevicesDebugDialog::add_row(
    const QString& port, const QString& description, const QString& vid, const QString& pid)
{
    const int row = table_->rowCount();
    table_->insertRow(row);
    QColor background;
    // Both IDs must match these exact texts, compared case-sensitively. "0906"/"5A3E" turns green
    // and "07E7"/"5A42" blue; a mixed pair such as "0906"/"5A42" keeps an invalid colour, and its
    // cells keep the default background.
    if (vid == QLatin1String("0906") && pid == QLatin1String("5A3E"))
        background = QColor(200, 255, 200);
    else if (vid == QLatin1String("07E7") && pid == QLatin1String("5A42"))
        background = QColor(200, 200, 255);
    const QString cells[] = { port, description, vid, pid };
    for (int c = 0; c < 4; ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        if (background.isValid())
            item->setBackground(background);
        table_->setItem(row, c, item);
    }
}

void SerialDevicesDebugDialog::load_devices()
{
    // Clearing first makes a refresh replace the rows instead of appending a second copy.
    table_->setRowCount(0);
    try {
        const std::vector<kvt::SerialDeviceInfo> devices = lister_();
        // An empty list still leaves one row, so the table never looks merely unfilled.
        if (devices.empty()) {
            add_row(tr("无设备"), tr("未检测到任何串口设备"), QStringLiteral("N/A"),
                QStringLiteral("N/A"));
            return;
        }
        for (const auto& [port, description, vid, pid] : devices)
            add_row(port, description, vid, pid);
    } catch (const std::exception& e) {
        mainwindow_log().error("Failed to load devices info: {}", e.what());
        // Rows added before a throw inside the loop are dropped, so only the error row remains.
        table_->setRowCount(0);
        add_row(tr("错误"), tr("加载设备信息失败: ") + QString::fromUtf8(e.what()),
            QStringLiteral("N/A"), QStringLiteral("N/A"));
    }
}
