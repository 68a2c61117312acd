// Checks a downloaded firmware image must pass before it is flashed. The update server offers
// no digest or signature, so these catch what a plain HTTP download can go wrong with: error
// pages, cut-off bodies and runaway sizes. Pure functions, any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kvt {

/// Largest image accepted (4 MiB). The tester's images are a few hundred KiB; anything near this
/// is not a firmware image, and the download stops reading a little past it.
constexpr qint64 kMaxFirmwareImageBytes = 4 * 1024 * 1024;

/// One finished download (or a local file read in its place): the bytes and what the reply
/// said about them.
struct DownloadedImage
{
    QByteArray data;
    int http_status = 0; ///< final status after redirects
    std::optional<qint64> content_length; ///< when the reply announced one
    QString content_type; ///< as sent, empty when absent
    bool cut_at_cap = false; ///< reading stopped because the body passed the cap
    bool local_file = false; ///< read from a file the user chose: no reply, no status
};

struct ImageCheck
{
    bool ok = false;
    QString reason; ///< why the image was refused; empty when ok
};

/// Refuses an image without a 2xx status, whose length differs from its Content-Length, that is
/// empty or larger than `max_bytes`, or that is an HTML or text page. A local file passes the
/// same checks but the status (its Content-Length is its size on disk).
ImageCheck check_firmware_image(
    const DownloadedImage& image, qint64 max_bytes = kMaxFirmwareImageBytes);

} // namespace kvt
