/*
 * Builds the update server's plain HTTP addresses from the configured host, writing the port only
 * when it differs from 80.
 */
#include "update_server_config.h"

namespace kvt {

QString UpdateServerConfig::default_host()
{
    return QStringLiteral(KVT_UPDATE_SERVER_HOST);
}

QUrl UpdateServerConfig::url(int port, const QString& path) const
{
    QUrl u;
    u.setScheme(QStringLiteral("http"));
    u.setHost(host);
    if (port != 80)
        u.setPort(port);
    u.setPath(path);
    return u;
}

} // namespace kvt
