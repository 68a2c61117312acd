#include "download_checks.h"

namespace kvt {

namespace {

    bool is_text_type(const QString& content_type)
    {
        const QString type = content_type.section(';', 0, 0).trimmed().toLower();
        return type.startsWith(QLatin1String("text/")) || type.contains(QLatin1String("html"))
            || type.endsWith(QLatin1String("xml")) || type.endsWith(QLatin1String("json"));
    }

    // Firmware is binary: a page that starts like markup, or whose opening bytes are all printable
    // text, is an error page or a portal, whatever its Content-Type says.
    bool looks_like_text(const QByteArray& data)
    {
        const QByteArray head = data.left(512);
        const QByteArray lead = head.trimmed().left(16).toLower();
        if (lead.startsWith("<!doctype") || lead.startsWith("<html") || lead.startsWith("<?xml")
            || lead.startsWith("<head") || lead.startsWith("<body"))
            return true;
        for (char c : head) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 && u != '\t' && u != '\n' && u != '\r')
                return false;
            if (u >= 0x7F)
                return false;
        }
        return true;
    }

} // namespace

ImageCheck check_firmware_image(const DownloadedImage& image, qint64 max_bytes)
{
    auto refuse = [](const QString& reason) { return ImageCheck { false, reason }; };
    if (image.http_status < 200 || image.http_status > 299)
        return refuse(QStringLiteral("服务器返回HTTP状态 %1，不是成功应答").arg(image.http_status));
    const qint64 size = image.data.size();
    if (image.cut_at_cap || size > max_bytes)
        return refuse(QStringLiteral("固件大于 %1 字节，不是有效的固件").arg(max_bytes));
    if (image.content_length && *image.content_length != size)
        return refuse(QStringLiteral("固件不完整：只收到 %1 字节，应为 %2 字节")
                          .arg(size)
                          .arg(*image.content_length));
    if (size == 0)
        return refuse(QStringLiteral("固件为空"));
    if (is_text_type(image.content_type))
        return refuse(QStringLiteral("服务器返回的是网页 (%1)，不是固件").arg(image.content_type));
    if (looks_like_text(image.data))
        return refuse(QStringLiteral("服务器返回的是文本，不是固件"));
    return { true, {} };
}

} // namespace kvt
