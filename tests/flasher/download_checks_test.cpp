/*
 * Checks check_firmware_image against a table of downloaded-image records, each a status, body,
 * announced length and content type, and expects either acceptance or a refusal. The reason text
 * is empty exactly when the image is accepted. A separate case sets the cut-at-cap flag on a small
 * body.
 */
#include "download_checks.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

    // Builds a body whose bytes count 0 to 255 and then wrap, so it holds NUL and high bytes,
    // unlike the text bodies in the table; for example, size 300 gives 0..255 and then 0..43.
    QByteArray binary(int size)
    {
        QByteArray data(size, '\0');
        for (int i = 0; i < size; ++i)
            data[i] = static_cast<char>(i & 0xFF);
        return data;
    }

    TEST(CheckFirmwareImage, AcceptsOnlyACompleteBinaryImageWithSuccessStatus)
    {
        struct Case
        {
            const char* name;
            int status;
            QByteArray data;
            std::optional<qint64> length;
            QString type;
            bool ok;
        };

        const QByteArray img = binary(4096);
        // The cap is inclusive: a body of exactly kMaxFirmwareImageBytes passes, and one more byte
        // is refused. The "short" row sends 4000 of the 4096 announced bytes.
        const std::vector<Case> cases = {
            { "plain", 200, img, 4096, "application/octet-stream", true },
            { "no length", 200, img, std::nullopt, "", true },
            { "206 still 2xx", 206, img, 4096, "application/octet-stream", true },
            { "redirect status", 302, img, 4096, "application/octet-stream", false },
            { "not found", 404, img, 4096, "application/octet-stream", false },
            { "no status", 0, img, 4096, "application/octet-stream", false },
            { "short", 200, img.left(4000), 4096, "application/octet-stream", false },
            { "empty", 200, QByteArray(), 0, "application/octet-stream", false },
            { "at cap", 200, binary(static_cast<int>(kMaxFirmwareImageBytes)), std::nullopt, "",
                true },
            { "over cap", 200, binary(static_cast<int>(kMaxFirmwareImageBytes) + 1), std::nullopt,
                "", false },
            { "html type", 200, img, 4096, "text/html; charset=UTF-8", false },
            { "plain text type", 200, img, 4096, "text/plain", false },
            { "xhtml type", 200, img, 4096, "application/xhtml+xml", false },
            { "json type", 200, img, 4096, "application/json", false },
            { "markup body", 200, QByteArray(" \r\n<!DOCTYPE HTML><html>") + img, std::nullopt, "",
                false },
            { "text body", 200, QByteArray("503 Service Temporarily Unavailable\n"), std::nullopt,
                "", false },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            DownloadedImage image;
            image.http_status = c.status;
            image.data = c.data;
            image.content_length = c.length;
            image.content_type = c.type;
            const ImageCheck check = check_firmware_image(image);
            EXPECT_EQ(check.ok, c.ok) << check.reason.toStdString();
            // Ties the reason to the verdict, so an accepted image carries no reason and every
            // refusal carries one.
            EXPECT_EQ(check.reason.isEmpty(), c.ok);
        }
    }

    TEST(CheckFirmwareImage, RefusesAnImageCutAtTheCap)
    {
        DownloadedImage image;
        image.http_status = 200;
        image.data = binary(1000);
        // The flag alone refuses a 1000-byte body with status 200.
        image.cut_at_cap = true;
        EXPECT_FALSE(check_firmware_image(image).ok);
    }

} // namespace
} // namespace kvt
