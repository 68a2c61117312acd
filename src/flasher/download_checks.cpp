/*
 * Runs one image through a fixed order of checks and stops at the first refusal, with a reason in
 * Chinese for the user: status, size cap, announced length, emptiness, then content. A local file
 * skips the status and Content-Type checks but still gets the text sniff.
 */
#include "download_checks.h"

#include "checked_get.h"

namespace kvt {

ImageCheck check_firmware_image(const DownloadedImage& image, qint64 max_bytes)
{
    auto refuse = [](const QString& reason) { return ImageCheck { false, reason }; };
    if (!image.local_file && (image.http_status < 200 || image.http_status > 299))
        return refuse(QStringLiteral("服务器返回HTTP状态 %1，不是成功应答").arg(image.http_status));
    const qint64 size = image.data.size();
    // Size is tested before the length comparison, so an oversized body is reported as over the
    // cap rather than as a mismatch.
    if (image.cut_at_cap || size > max_bytes)
        return refuse(QStringLiteral("固件大于 %1 字节，不是有效的固件").arg(max_bytes));
    if (image.content_length && *image.content_length != size)
        return refuse(QStringLiteral("固件不完整：只收到 %1 字节，应为 %2 字节")
                          .arg(size)
                          .arg(*image.content_length));
    if (size == 0)
        return refuse(QStringLiteral("固件为空"));
    if (image.local_file) {
        if (looks_like_text(image.data))
            return refuse(QStringLiteral("固件文件是文本或网页，不是固件"));
        return { true, {} };
    }
    if (is_page_type(image.content_type))
        return refuse(QStringLiteral("服务器返回的是网页 (%1)，不是固件").arg(image.content_type));
    if (looks_like_text(image.data))
        return refuse(QStringLiteral("服务器返回的是文本，不是固件"));
    return { true, {} };
}

} // namespace kvt
