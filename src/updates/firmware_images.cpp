#include "firmware_images.h"

#include "auto_kernel_flasher.h"

#include <stdexcept>

namespace kvt {

const std::vector<FirmwareImage>& firmware_images()
{
    static const std::vector<FirmwareImage> images {
        { QStringLiteral("system"), QString::fromLatin1(UpdateServerConfig::kSystemFirmwarePath),
            QStringLiteral("KVT_MPP_V2.bin"), BootloaderEntry::bootloader_command, 50 },
        // The bootloader takes the kernel under the system image's name.
        { QStringLiteral("kernel"), QString::fromLatin1(UpdateServerConfig::kKernelFirmwarePath),
            QStringLiteral("KVT_MPP_V2.bin"), BootloaderEntry::fastboot, 50 },
    };
    return images;
}

const FirmwareImage& firmware_image(const QString& kind)
{
    for (const FirmwareImage& image : firmware_images()) {
        if (image.kind == kind)
            return image;
    }
    throw std::invalid_argument("No firmware image of kind " + kind.toStdString());
}

std::unique_ptr<AutoFirmwareFlasher> make_image_flasher(
    const FirmwareImage& image, SerialPortPtr port, KVTProtocol* protocol, FlasherOptions options)
{
    options.ymodem_file_name = image.ymodem_name;
    const QString url = options.server.url(options.server.file_port, image.url_path).toString();
    std::unique_ptr<AutoFirmwareFlasher> flasher;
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

int full_update_bar(const QString& kind, int percent)
{
    if (percent < 0 || percent > 100)
        return percent;
    int before = 0;
    for (const FirmwareImage& image : firmware_images()) {
        if (image.kind == kind)
            return before + percent * image.bar_share / 100;
        before += image.bar_share;
    }
    return percent;
}

} // namespace kvt
