/*
 * Explains why a serial port's device node refused an open on Unix. It maps a port name to its
 * node, asks whether the effective user lacks read and write access, and names the group that
 * could grant it; open() uses these in that order after a permission failure. Off Unix each
 * returns the name unchanged, false or empty.
 */
#include "port_access.h"

#include <QFile>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

namespace kvt {

QString port_device_node(const QString& port)
{
#ifdef Q_OS_UNIX
    // Example: "ttyUSB0" becomes "/dev/ttyUSB0", while "/dev/ttyUSB0", "./pty" and "../pty" come
    // back as they are.
    if (port.startsWith(QLatin1Char('/')) || port.startsWith(QLatin1String("./"))
        || port.startsWith(QLatin1String("../")))
        return port;
    return QStringLiteral("/dev/") + port;
#else
    return port;
#endif
}

bool device_access_denied(const QString& path)
{
#ifdef Q_OS_UNIX
    const QByteArray node = QFile::encodeName(path);
    // AT_EACCESS: the effective ids and capabilities, the ones the open itself was checked with.
    if (::faccessat(AT_FDCWD, node.constData(), R_OK | W_OK, AT_EACCESS) == 0)
        return false;
    // Only EACCES counts as denied; a missing node (ENOENT) or any other failure gives false.
    return errno == EACCES;
#else
    Q_UNUSED(path);
    return false;
#endif
}

QString device_access_group(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat st
    {
    };

    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // A group lacking either bit, or group id 0, could not help the user, so none is named.
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP) || st.st_gid == 0)
        return {};
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    group entry {};
    group* found = nullptr;
    // ERANGE means the buffer was too small: it doubles, 16384 → 32768 → …, and stops growing at 1
    // MiB.
    while (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE
        && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return found ? QString::fromLocal8Bit(found->gr_name) : QString();
#else
    Q_UNUSED(path);
    return {};
#endif
}

} // namespace kvt
