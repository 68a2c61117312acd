// The firmware images the update chooser writes, one row each: where the image comes from, the
// name it carries on the YMODEM line, how the tester is sent into its bootloader for it, and
// its share of a full update's bar. A new kind of image is a new row; the full update is a list
// of phases over these rows.
#pragma once

#include "auto_firmware_flasher.h"

#include <QString>

#include <memory>
#include <vector>

namespace kvt {

/// How the tester goes into its bootloader before the transfer.
enum class BootloaderEntry {
    bootloader_command, ///< the bootloader command, retried (system firmware)
    fastboot, ///< fastboot mode (command 4 with 01) from a protocol object of its own, once
};

struct FirmwareImage
{
    QString kind; ///< "system", "kernel": the value runs and phases name
    QString url_path; ///< on the update server's file port
    QString ymodem_name; ///< the name in the YMODEM file block
    BootloaderEntry entry;
    int bar_share; ///< percent of a full update's bar
};

/// Every image kind, in the order a full update writes them.
const std::vector<FirmwareImage>& firmware_images();

/// The row of `kind`; throws std::invalid_argument for a kind that has none.
const FirmwareImage& firmware_image(const QString& kind);

/// The flasher of `image` on the handle's port and protocol object (null: bootloader mode),
/// fetching the image from the row's address on `options.server`.
std::unique_ptr<AutoFirmwareFlasher> make_image_flasher(
    const FirmwareImage& image, SerialPortPtr port, KVTProtocol* protocol, FlasherOptions options);

/// Where `percent` of the run of `kind` falls on a full update's single bar, which runs the
/// images in table order, each over its share. Out-of-range values pass through.
int full_update_bar(const QString& kind, int percent);

} // namespace kvt
