// Makes a port's device node one that this thread, and the threads it starts while the object
// lives (the port object's I/O thread among them), may not open: the node's mode is set and,
// in a privileged process, the capabilities that pass over mode bits (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH) leave this thread's effective set. Root is the owner of a node it
// created, so mode 0 (or 060) shuts it out then too. Everything is put back at the end.
//
// Controls: DeniedPortNode(port, mode, group), why_not() (empty: the open is refused), node()
#pragma once

#include "port_access.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace kvt::test {

class DeniedPortNode
{
public:
    /// `group` (a gid, or -1 to keep it) is given the node before its mode is set.
    explicit DeniedPortNode(
        const QString& port, mode_t mode = 0, gid_t group = static_cast<gid_t>(-1))
    {
        char resolved[PATH_MAX];
        if (!::realpath(QFile::encodeName(port).constData(), resolved)) {
            why_not_ = QStringLiteral("the port has no node");
            return;
        }
        node_ = QFile::decodeName(resolved);

        struct stat st
        {
        };

        if (::stat(resolved, &st) != 0) {
            why_not_ = QStringLiteral("the node cannot be read");
            return;
        }
        saved_mode_ = st.st_mode & 07777;
        saved_group_ = st.st_gid;
        have_node_ = true;
        if (group != static_cast<gid_t>(-1)
            && ::chown(resolved, static_cast<uid_t>(-1), group) != 0) {
            why_not_ = QStringLiteral("this user cannot give the node to group %1").arg(group);
            return;
        }
        if (::chmod(resolved, mode) != 0) {
            why_not_ = QStringLiteral("the node's mode cannot be changed");
            return;
        }
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_caps_) == 0) {
            __user_cap_data_struct lowered[2] = { saved_caps_[0], saved_caps_[1] };
            lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            caps_lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
        }
        if (!kvt::device_access_denied(node_))
            why_not_ = QStringLiteral(
                "this process opens the node whatever its mode (privileges that cannot be "
                "dropped here)");
    }

    ~DeniedPortNode()
    {
        if (caps_lowered_)
            ::syscall(SYS_capset, &header_, saved_caps_);
        if (have_node_) {
            const QByteArray n = QFile::encodeName(node_);
            [[maybe_unused]] const int owned =
                ::chown(n.constData(), static_cast<uid_t>(-1), saved_group_);
            ::chmod(n.constData(), saved_mode_);
        }
    }

    DeniedPortNode(const DeniedPortNode&) = delete;
    DeniedPortNode& operator=(const DeniedPortNode&) = delete;

    /// Empty when an open of the node is refused now; else why it cannot be made so.
    const QString& why_not() const { return why_not_; }

    /// The node the port's path leads to.
    const QString& node() const { return node_; }

private:
    QString node_;
    QString why_not_;
    bool have_node_ = false;
    mode_t saved_mode_ = 0;
    gid_t saved_group_ = 0;
    bool caps_lowered_ = false;
    __user_cap_header_struct header_ {};
    __user_cap_data_struct saved_caps_[2] {};
};

} // namespace kvt::test
