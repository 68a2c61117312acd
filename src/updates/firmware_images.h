// The firmware images the update chooser writes, one row each: where the image comes from, the
// name it carries on the YMODEM line, how the tester is sent into its bootloader for it, and
// its share of a full update's bar. A new kind of image is a new row; the full update is a list
// of phases over these rows.
#pragma once

#include "auto_firmware_flasher.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kvt {

/// How the tester goes into its bootloader before the transfer.
enum class BootloaderEntry {
    bootloader_command, ///< the bootloader command, retried (system firmware)
    fastboot, ///< fastboot mode (command 4 with 01) from a protocol object of its own, once
};

/// What the update chooser says about an image's run.
struct FirmwareImageTexts
{
    QString name; ///< "系统固件": in the full update's steps
    QString button; ///< the firmware button while the run goes
    QStringList first; ///< the run's first statuses, before the flasher's own
    int first_percent; ///< the bar after the first status of a single update
    QString no_device; ///< no tester to update
    QString setup_failed; ///< before the text of a failure to set the run up
    QString start_failed; ///< before the text of a failure to start the flasher
};

/// The image's start button in the update chooser.
struct ChooserButton
{
    QString text; ///< "自动更新系统"
    QString busy; ///< its text while the run goes
    QString color; ///< background
    QString log; ///< the log line of the click
    QString status; ///< the status of the click
    bool resets_bar; ///< the bar is shown again at 0
    bool shows_end; ///< it reads "完成", "更新失败", "已停止" at the end
};

struct FirmwareImage
{
    QString kind; ///< "system", "kernel": the value runs and phases name
    QString url_path; ///< on the update server's file port
    QString ymodem_name; ///< the name in the YMODEM file block
    BootloaderEntry entry;
    int bar_share; ///< its weight on a full update's bar
    FirmwareImageTexts texts;
    ChooserButton chooser;
};

/// One phase of the full update: an image's run, or the wait for the tester to come back
/// between two of them.
struct FullUpdatePhase
{
    const FirmwareImage* image = nullptr; ///< null: the wait
    int step = 0; ///< 1-based, of `steps`
    int steps = 0;
    int bar_start = 0; ///< where the bar stands when the phase starts

    /// "system", "reconnect", "kernel": the full update's current phase while this one goes.
    QString name() const;
};

/// Every image kind, in the order a full update writes them.
const std::vector<FirmwareImage>& firmware_images();

/// Test seam: a row added at the end of the table for the object's lifetime (GUI thread, no
/// update going).
class ScopedFirmwareImage
{
public:
    explicit ScopedFirmwareImage(FirmwareImage image);
    ~ScopedFirmwareImage();
    ScopedFirmwareImage(const ScopedFirmwareImage&) = delete;
    ScopedFirmwareImage& operator=(const ScopedFirmwareImage&) = delete;

private:
    QString kind_;
};

/// The row of `kind`; throws std::invalid_argument for a kind that has none.
const FirmwareImage& firmware_image(const QString& kind);

/// The flasher of `image` on the handle's port and protocol object (null: bootloader mode),
/// fetching the image from the row's address on `options.server`.
std::unique_ptr<AutoFirmwareFlasher> make_image_flasher(
    const FirmwareImage& image, SerialPortPtr port, KVTProtocol* protocol, FlasherOptions options);

/// The full update: every image in table order, with a wait for the tester between two.
const std::vector<FullUpdatePhase>& full_update_phases();

/// Where `percent` of the run of `kind` falls on a full update's single bar, which runs the
/// images in table order, each over its share of the weights. Out-of-range values pass through.
int full_update_bar(const QString& kind, int percent);

} // namespace kvt
