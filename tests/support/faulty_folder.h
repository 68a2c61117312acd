// A folder whose writes meet one fault: a full disk, the folder read-only, or one file in it
// that may not be written. Where this process may mount (root with CAP_SYS_ADMIN, and
// KVT_TEST_FILE_FAULTS is not "seam") the folder is a small tmpfs and the faults are real: the
// disk filled to what is left free, remounted read-only, the file made immutable (which holds
// for root too, where mode bits do not). Elsewhere the file layer's fault seam makes the same
// steps fail with the same errors.
//
// Controls: FaultyFolder(), path(), file(name), real(), arm(fault, file, room), disarm()
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#if __has_include("file_write.h")
#include "file_write.h"
#define KVT_HAVE_FILE_SEAM 1
#endif

namespace kvt::test {

class FaultyFolder
{
public:
    enum class Fault { full_disk, read_only_folder, unwritable_file };

    FaultyFolder()
    {
        path_ = dir_.path();
        const QByteArray forced = qgetenv("KVT_TEST_FILE_FAULTS");
        if (forced != "seam")
            mounted_ = ::mount("tmpfs", QFile::encodeName(path_).constData(), "tmpfs", 0,
                           "size=512k,mode=0755")
                == 0;
    }

    ~FaultyFolder()
    {
        disarm();
        if (mounted_)
            ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
    }

    FaultyFolder(const FaultyFolder&) = delete;
    FaultyFolder& operator=(const FaultyFolder&) = delete;

    const QString& path() const { return path_; }

    QString file(const QString& name) const { return QDir(path_).filePath(name); }

    /// The faults are the system's own (a tmpfs), not the seam's.
    bool real() const { return mounted_; }

    /// From now on writes meet `fault`. `file` is the one that may not be written; `room` the
    /// bytes still free on the full disk (a real one frees whole pages).
    void arm(Fault fault, const QString& file = {}, qint64 room = 0)
    {
        fault_ = fault;
        file_ = file;
        armed_ = true;
        if (mounted_ && arm_real(room))
            return;
#ifdef KVT_HAVE_FILE_SEAM
        seam_ = true;
        room_ = room;
        const QString under = path_ + QLatin1Char('/');
        files::set_fault_hook([this, under](files::Op op, const QString& p, qint64 bytes) {
            return seam_fault(op, p, bytes, under);
        });
#endif
    }

    /// Space, the folder's mode or the file's flag come back.
    void disarm()
    {
        if (!armed_)
            return;
        armed_ = false;
#ifdef KVT_HAVE_FILE_SEAM
        if (seam_) {
            files::set_fault_hook({});
            seam_ = false;
            return;
        }
#endif
        const QByteArray p = QFile::encodeName(path_);
        switch (fault_) {
        case Fault::full_disk:
            QFile::remove(file(QStringLiteral(".filler")));
            break;
        case Fault::read_only_folder:
            ::mount(nullptr, p.constData(), nullptr, MS_REMOUNT, "size=512k");
            break;
        case Fault::unwritable_file:
            set_immutable(file_, false);
            break;
        }
    }

private:
    bool arm_real(qint64 room)
    {
        const QByteArray p = QFile::encodeName(path_);
        switch (fault_) {
        case Fault::full_disk: {
            const QByteArray filler = QFile::encodeName(file(QStringLiteral(".filler")));
            const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                return false;
            const QByteArray block(4096, 'x');
            qint64 size = 0;
            for (;;) {
                const auto n = ::write(fd, block.constData(), size_t(block.size()));
                if (n <= 0)
                    break;
                size += n;
            }
            const bool ok = ::ftruncate(fd, std::max<qint64>(0, size - room)) == 0;
            ::close(fd);
            return ok;
        }
        case Fault::read_only_folder:
            return ::mount(nullptr, p.constData(), nullptr, MS_REMOUNT | MS_RDONLY, "size=512k")
                == 0;
        case Fault::unwritable_file:
            return set_immutable(file_, true);
        }
        return false;
    }

    static bool set_immutable(const QString& name, bool on)
    {
        const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

#ifdef KVT_HAVE_FILE_SEAM
    files::Fault seam_fault(files::Op op, const QString& p, qint64 bytes, const QString& under)
    {
        using files::Op;
        if (!p.startsWith(under))
            return {};
        switch (fault_) {
        case Fault::full_disk: {
            if (op != Op::write || bytes <= room_) {
                if (op == Op::write)
                    room_ -= bytes;
                return {};
            }
            const qint64 fits = room_;
            room_ = 0;
            return { ENOSPC, fits };
        }
        case Fault::read_only_folder:
            return op == Op::sync ? files::Fault {} : files::Fault { EROFS, 0 };
        case Fault::unwritable_file:
            if (p == file_ && op != Op::sync)
                return { EPERM, 0 };
            return {};
        }
        return {};
    }

    bool seam_ = false;
    qint64 room_ = 0;
#endif

    QTemporaryDir dir_;
    QString path_;
    bool mounted_ = false;
    bool armed_ = false;
    Fault fault_ = Fault::full_disk;
    QString file_;
};

} // namespace kvt::test
