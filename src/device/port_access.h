// Why a port that exists could not be opened: the device node's permissions. On Linux a USB
// serial port belongs to a group (dialout on Debian) that a new user is not in. Any thread.
#pragma once

#include <QString>

namespace kvt {

/// The node a port name stands for: a path as it is, a bare name under /dev (Unix).
QString port_device_node(const QString& port);

/// True when the calling thread's effective user may not read and write the node at `path`
/// (a symlink is followed). False when it may, when the node is missing, and off Unix.
bool device_access_denied(const QString& path);

/// The group that owns the node at `path`, when that group may read and write it and is not
/// the superuser's own; empty otherwise (and off Unix).
QString device_access_group(const QString& path);

} // namespace kvt
