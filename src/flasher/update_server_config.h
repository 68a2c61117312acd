// Where the update server lives: one host, version answers on one port and files on another.
// A plain value type; the host comes from the build (KVT_UPDATE_SERVER_HOST), tests point it at
// a loopback server.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace kvt {

struct UpdateServerConfig
{
    static constexpr const char* kVersionPath = "/version";
    static constexpr const char* kFirmwareVersionPath = "/fw_version";
    static constexpr const char* kUpdaterPath = "/KVT_GUI/Kandrel.exe";
    static constexpr const char* kInstallerPagePath = "/KVT_GUI/KVT-GUI.exe";
    static constexpr const char* kSystemFirmwarePath = "/Firmware/firmwares/KVT_MPP_V2.bin";
    static constexpr const char* kKernelFirmwarePath = "/Firmware/firmwares/Vesko_MPP_Pass.bin";

    /// The host chosen at build time.
    static QString default_host();

    QString host = default_host();
    int version_port = 5000; ///< /version and /fw_version
    int file_port = 80; ///< the updater, the installer page and the firmware images
    /// Two public sites the start-up version check also tries, after the version address, to
    /// tell "no network" from "server down".
    QStringList public_probe_urls = { QStringLiteral("http://www.baidu.com/"),
        QStringLiteral("http://www.qq.com/") };

    QUrl version_url() const { return url(version_port, kVersionPath); }

    QUrl firmware_version_url() const { return url(version_port, kFirmwareVersionPath); }

    QUrl updater_url() const { return url(file_port, kUpdaterPath); }

    QUrl installer_page_url() const { return url(file_port, kInstallerPagePath); }

    QUrl system_firmware_url() const { return url(file_port, kSystemFirmwarePath); }

    QUrl kernel_firmware_url() const { return url(file_port, kKernelFirmwarePath); }

    /// http://host[:port]path; port 80 is left out, as a browser would write it.
    QUrl url(int port, const QString& path) const;
};

} // namespace kvt
