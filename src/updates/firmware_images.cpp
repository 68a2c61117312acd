/*
 * Holds the firmware image rows in one function-local table, lets a test add a row for a scope,
 * builds the flasher class that a row's bootloader entry calls for, and derives the full update's
 * phases and bar positions from the rows. A counter of table changes lets full_update_phases keep
 * its cached list until the table changes; the phases point into the table's rows, and the bar
 * maths reads each row's bar_share in table order.
 */
#include "firmware_images.h"

#include "auto_kernel_flasher.h"

#include <algorithm>
#include <stdexcept>

namespace kvt {

namespace {

    std::vector<FirmwareImage>& table()
    {
        // Built on first use; the two rows give system and kernel 50 each, so each owns half of a
        // full update's bar, and both send the file under the same YMODEM name.
        static std::vector<FirmwareImage> images {
            { QStringLiteral("system"),
                QString::fromLatin1(UpdateServerConfig::kSystemFirmwarePath),
                QStringLiteral("KVT_MPP_V2.bin"), BootloaderEntry::bootloader_command, 50,
                { QStringLiteral("系统固件"), QStringLiteral("系统更新中..."),
                    { QStringLiteral("正在准备系统固件更新..."),
                        QStringLiteral("正在启动系统固件更新流程...") },
                    2, QStringLiteral("无法自动连接到设备，请先手动连接设备后再尝试全更新"),
                    QStringLiteral("系统固件更新初始化失败: "),
                    QStringLiteral("启动烧录线程失败: ") },
                { QStringLiteral("自动更新系统"), QStringLiteral("更新中..."),
                    QStringLiteral("#4CAF50"), QStringLiteral("开始自动固件更新..."),
                    QStringLiteral("正在启动固件更新..."), true, true } },
            // The bootloader takes the kernel under the system image's name.
            { QStringLiteral("kernel"),
                QString::fromLatin1(UpdateServerConfig::kKernelFirmwarePath),
                QStringLiteral("KVT_MPP_V2.bin"), BootloaderEntry::fastboot, 50,
                { QStringLiteral("内核"), QStringLiteral("内核更新中..."),
                    { QStringLiteral("准备内核更新中...") }, 75,
                    QStringLiteral("未检测到设备，请连接设备后重试内核更新"),
                    QStringLiteral("内核更新初始化失败: "),
                    QStringLiteral("启动内核烧录线程失败: ") },
                { QStringLiteral("自动更新内核"), QStringLiteral("内核更新中..."),
                    QStringLiteral("#FF9800"), QStringLiteral("开始准备内核更新..."),
                    QStringLiteral("准备内核更新中..."), false, false } },
        };
        return images;
    }

    int generation = 0; // raised at every change of the table: the phases are made again

} // namespace

const std::vector<FirmwareImage>& firmware_images()
{
    return table();
}

ScopedFirmwareImage::ScopedFirmwareImage(FirmwareImage image) : kind_(image.kind)
{
    table().push_back(std::move(image));
    ++generation;
}

ScopedFirmwareImage::~ScopedFirmwareImage()
{
    std::vector<FirmwareImage>& images = table();
    // Removes every row of this kind, so a test row that shares its kind with a built-in row takes
    // that row out of the table too.
    images.erase(std::remove_if(images.begin(), images.end(),
                     [this](const FirmwareImage& i) { return i.kind == kind_; }),
        images.end());
    ++generation;
}

const FirmwareImage& firmware_image(const QString& kind)
{
    for (const FirmwareImage& image : firmware_images()) {
        if (image.kind == kind)
            return image;
    }
    // Callers must pass a kind that is in the table; there is no fallback row.
    throw std::invalid_argument("No firmware image of kind " + kind.toStdString());
}

std::unique_ptr<AutoFirmwareFlasher> make_image_flasher(
    const FirmwareImage& image, SerialPortPtr port, KVTProtocol* protocol, FlasherOptions options)
{
    // The row's YMODEM name and URL replace whatever the caller's options carried, so the same
    // options serve every image.
    options.ymodem_file_name = image.ymodem_name;
    const QString url = options.server.url(options.server.file_port, image.url_path).toString();
    std::unique_ptr<AutoFirmwareFlasher> flasher;
    // The entry picks the class: the command path uses the base flasher and fastboot uses its
    // kernel subclass, both owned by the returned pointer.
    switch (image.entry) {
    case BootloaderEntry::bootloader_command:
        flasher = std::make_unique<AutoFirmwareFlasher>(std::move(port), protocol, options);
        break;
    case BootloaderEntry::fastboot:
        flasher = std::make_unique<AutoKernelFlasher>(std::move(port), protocol, options);
        break;
    }
    flasher->downloader().firmware_url = url;
    return flasher;
}

QString FullUpdatePhase::name() const
{
    return image ? image->kind : QStringLiteral("reconnect");
}

const std::vector<FullUpdatePhase>& full_update_phases()
{
    // The list is cached together with the table generation it was built for; a mismatch clears it
    // and builds it again, and that includes the first call, where made is still -1.
    static std::vector<FullUpdatePhase> phases;
    static int made = -1;
    if (made == generation)
        return phases;
    made = generation;
    phases.clear();
    const std::vector<FirmwareImage>& images = firmware_images();
    // Each image is one phase and each gap between two images is one wait, so two rows give 3
    // steps: system 1, reconnect 2, kernel 3.
    const int steps = static_cast<int>(images.size() * 2) - 1;
    for (const FirmwareImage& image : images) {
        const int before = full_update_bar(image.kind, 0);
        if (!phases.empty()) // a little past the image just written, while the tester restarts
            phases.push_back({ nullptr, int(phases.size()) + 1, steps, before + 3 });
        // The first image starts at 1 so that the bar shows the update has begun.
        phases.push_back({ &image, int(phases.size()) + 1, steps, std::max(before, 1) });
    }
    return phases;
}

int full_update_bar(const QString& kind, int percent)
{
    if (percent < 0 || percent > 100)
        return percent;
    int total = 0;
    for (const FirmwareImage& image : firmware_images())
        total += image.bar_share;
    if (total <= 0)
        return percent;
    // Each image covers its weight's slice of 0..100 after the weights of the rows before it: with
    // system and kernel at 50 each, kernel at 40% gives (50*100 + 40*50)/100 = 70, and system at
    // 40% gives 20. An unknown kind, or weights that sum to 0 or less, leave the percent
    // unchanged.
    int before = 0;
    for (const FirmwareImage& image : firmware_images()) {
        if (image.kind == kind)
            return (before * 100 + percent * image.bar_share) / total;
        before += image.bar_share;
    }
    return percent;
}

} // namespace kvt
