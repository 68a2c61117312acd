/*
 * Writes files through thin per-platform wrappers around open, write, sync, truncate, rename and
 * unlink, which all report failure as -1 with errno set, so callers read one error convention on
 * Windows and POSIX alike. Each wrapped step first asks an optional process-wide fault hook, which
 * can inject an errno or, for a write, cap how many bytes get through. ReplacingFile fills a
 * randomly named temporary file beside the target and renames it over the target only after every
 * write, the sync and the close succeeded. AppendFile keeps a descriptor open, tracks the size it
 * has written, and truncates back to that size when a write fails. error_of turns each failure
 * into a WriteError holding a Cause and the system's text.
 */
#include "file_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kvt::files {

namespace {

    // ---- the seam ------------------------------------------------------------------------

    std::mutex hook_mutex; // guards hook
    FaultHook hook;
    // Mirrors whether hook is non-empty, so the usual no-hook path costs one atomic load and never
    // takes the mutex.
    std::atomic<bool> hooked { false };

    // Returns an empty Fault (os_code 0) when no hook is installed. Otherwise it copies the hook
    // under the lock and calls the copy without the lock, so a hook that runs long or calls
    // set_fault_hook itself does not block on or deadlock over hook_mutex.
    Fault fault_for(Op op, const QString& path, qint64 bytes = 0)
    {
        if (!hooked.load(std::memory_order_acquire))
            return {};
        FaultHook h;
        {
            std::lock_guard<std::mutex> g(hook_mutex);
            h = hook;
        }
        return h ? h(op, path, bytes) : Fault {};
    }

    // ---- the system's calls, errno on failure --------------------------------------------

#ifdef Q_OS_WIN
    std::wstring native(const QString& path)
    {
        return QDir::toNativeSeparators(path).toStdWString();
    }

    // Maps the Win32 error of the last failed call to the errno that cause_of understands; any
    // code not listed becomes EIO, which is Cause::other.
    int errno_of_last_error()
    {
        switch (GetLastError()) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        default:
            return EIO;
        }
    }

    int sys_open(const QString& path, int flags)
    {
        // _O_BINARY keeps the C runtime from translating line ends, which native_line_ends does
        // explicitly instead. _O_NOINHERIT keeps child processes from inheriting the descriptor.
        return ::_wopen(
            native(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    }

    long long sys_write(int fd, const char* data, qint64 n)
    {
        // _write takes an unsigned count, so one call is capped at 1 << 30 bytes and write_all
        // loops for the rest. For example, 3 GiB left is written in three passes of 1 GiB.
        return ::_write(fd, data, static_cast<unsigned>(std::min<qint64>(n, 1 << 30)));
    }

    int sys_sync(int fd)
    {
        return ::_commit(fd);
    }

    int sys_truncate(int fd, qint64 size)
    {
        return ::_chsize_s(fd, size) == 0 ? 0 : -1;
    }

    int sys_close(int fd)
    {
        return ::_close(fd);
    }

    qint64 sys_end(int fd)
    {
        return ::_lseeki64(fd, 0, SEEK_END);
    }

    int sys_may_write(const QString& path)
    {
        // Mode 2 asks for write permission only: 0 when it is allowed, -1 with errno otherwise.
        return ::_waccess(native(path).c_str(), 2);
    }

    int sys_rename_over(const QString& from, const QString& to)
    {
        // MOVEFILE_REPLACE_EXISTING lets the move overwrite an existing target.
        // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
        if (MoveFileExW(native(from).c_str(), native(to).c_str(),
                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return 0;
        errno = errno_of_last_error();
        return -1;
    }

    void sys_unlink(const QString& path)
    {
        ::_wunlink(native(path).c_str());
    }

    // No POSIX permission bits are carried over here; -1 tells sys_set_mode to leave the new file
    // as it was created.
    int sys_mode_of(const QString&)
    {
        return -1;
    }

    void sys_set_mode(int, int) { }

    QString os_text(int code)
    {
        return QString::fromLocal8Bit(std::strerror(code));
    }

    constexpr int kAppend = _O_WRONLY | _O_APPEND;
    constexpr int kCreate = _O_CREAT;
    constexpr int kExclusive = _O_CREAT | _O_EXCL;
#else
    int sys_open(const QString& path, int flags)
    {
        int fd;
        // Retries when a signal interrupts the open (EINTR). O_CLOEXEC keeps the descriptor out of
        // programs this process executes, and the umask still narrows the 0666 mode.
        do
            fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        return fd;
    }

    long long sys_write(int fd, const char* data, qint64 n)
    {
        // May write fewer bytes than asked, or fail with EINTR; write_all handles both cases.
        return ::write(fd, data, size_t(n));
    }

    int sys_sync(int fd)
    {
        const int r = ::fsync(fd);
        // A file system that cannot sync (some special ones) holds the bytes all the same.
        return r != 0 && (errno == EINVAL || errno == ENOTSUP) ? 0 : r;
    }

    int sys_truncate(int fd, qint64 size)
    {
        return ::ftruncate(fd, off_t(size));
    }

    int sys_close(int fd)
    {
        return ::close(fd);
    }

    qint64 sys_end(int fd)
    {
        return ::lseek(fd, 0, SEEK_END);
    }

    int sys_may_write(const QString& path)
    {
        return ::access(QFile::encodeName(path).constData(), W_OK);
    }

    int sys_rename_over(const QString& from, const QString& to)
    {
        // POSIX rename replaces an existing `to` in one step, so a reader sees either the old file
        // or the new one, never a mix.
        return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData());
    }

    void sys_unlink(const QString& path)
    {
        ::unlink(QFile::encodeName(path).constData());
    }

    int sys_mode_of(const QString& path)
    {
        struct stat st
        {
        };

        // Keeps only the permission, setuid, setgid and sticky bits (07777) in the form fchmod
        // takes; returns -1 when the file cannot be stat'ed.
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }

    void sys_set_mode(int fd, int mode)
    {
        // A negative mode means the target's mode is unknown; the temporary file then keeps the
        // mode it was created with.
        if (mode >= 0) [[maybe_unused]]
            const int r = ::fchmod(fd, mode_t(mode));
    }

    QString os_text(int code)
    {
        return qt_error_string(code);
    }

    // kAppend makes every write land at the file's current end. kExclusive makes the open fail
    // with EEXIST when the name is already taken.
    constexpr int kAppend = O_WRONLY | O_APPEND;
    constexpr int kCreate = O_CREAT;
    constexpr int kExclusive = O_CREAT | O_EXCL;
#endif

    /// Runs one step through the seam: the injected error, or the call's own.
    template <typename F> int step(Op op, const QString& path, F&& call)
    {
        // An injected fault takes the place of the real call, which then never runs: errno gets
        // the injected code and -1 is returned, just as the system would.
        const Fault f = fault_for(op, path);
        if (f.os_code != 0) {
            errno = f.os_code;
            return -1;
        }
        const int r = call();
        return r;
    }

    int open_for(const QString& path, int flags)
    {
        return step(Op::open, path, [&] { return sys_open(path, flags); });
    }

    /// Writes all of `bytes` or fails with errno (a short write that makes no progress is
    /// the file system's way of saying it is full).
    bool write_all(int fd, const QString& path, const QByteArray& bytes)
    {
        const char* p = bytes.constData();
        qint64 left = bytes.size();
        while (left > 0) {
            // With an injected fault, only `room` bytes (clamped to 0..left) go through in this
            // pass, and no room fails the write at once. Example: left 100 and room 30 writes 30
            // bytes, then the next pass asks the hook again with left 70.
            qint64 n = left;
            int injected = 0;
            const Fault f = fault_for(Op::write, path, left);
            if (f.os_code != 0) {
                injected = f.os_code;
                n = std::max<qint64>(0, std::min(left, f.room));
                if (n == 0) {
                    errno = injected;
                    return false;
                }
            }
            const long long w = sys_write(fd, p, n);
            if (w < 0) {
                // An interrupted write made no progress, so it is simply tried again.
                if (errno == EINTR)
                    continue;
                return false;
            }
            // A zero return is reported as ENOSPC, so the loop cannot spin forever without
            // progress.
            if (w == 0) {
                errno = ENOSPC;
                return false;
            }
            p += w;
            left -= w;
        }
        return true;
    }

    bool sync_fd(int fd, const QString& path)
    {
        return step(Op::sync, path, [&] { return sys_sync(fd); }) == 0;
    }

    /// The file `path` stands for: a link's target, so that replacing it keeps the link.
    QString resolved(const QString& path)
    {
        // canonicalFilePath follows the whole chain of links. It is empty when the final target
        // does not exist, and then the link's own path is used.
        const QFileInfo info(path);
        if (info.isSymLink()) {
            const QString target = info.canonicalFilePath();
            if (!target.isEmpty())
                return target;
        }
        return path;
    }

    QString temporary_beside(const QString& path)
    {
        // A random 32-bit number written in base 36 (at most seven digits) names the temporary
        // file. It sits in the target's own folder, so the final rename stays within one file
        // system.
        return path + QStringLiteral(".tmp-")
            + QString::number(QRandomGenerator::global()->generate(), 36);
    }

} // namespace

// EDQUOT, an exceeded quota, counts as a full disk where the platform defines it. Only 0 means no
// failure.
Cause cause_of(int os_code)
{
    switch (os_code) {
    case 0:
        return Cause::none;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return Cause::disk_full;
    case EACCES:
    case EPERM:
        return Cause::no_permission;
    case EROFS:
        return Cause::read_only;
    case ENOENT:
    case ENOTDIR:
        return Cause::no_folder;
    case EEXIST:
        return Cause::exists;
    default:
        return Cause::other;
    }
}

WriteError error_of(int os_code, const QString& path)
{
    WriteError e;
    // A failure that carries no errno (0) is reported as EIO, so failed() is true for every
    // WriteError built here.
    e.os_code = os_code == 0 ? EIO : os_code;
    e.cause = cause_of(e.os_code);
    e.os_text = os_text(e.os_code);
    e.path = path;
    return e;
}

QString WriteError::log_text() const
{
    // Cause::none returns early. Every other case sets `words` before the shared format, e.g. "the
    // disk is full (No space left on device, error 28)".
    const char* words = "";
    switch (cause) {
    case Cause::none:
        return QStringLiteral("no error");
    case Cause::disk_full:
        words = "the disk is full";
        break;
    case Cause::no_permission:
        words = "no permission to write";
        break;
    case Cause::read_only:
        words = "the disk or folder is read-only";
        break;
    case Cause::no_folder:
        words = "the folder does not exist";
        break;
    case Cause::exists:
        words = "the file exists already";
        break;
    case Cause::other:
        words = "the system refused the write";
        break;
    }
    return QStringLiteral("%1 (%2, error %3)")
        .arg(QString::fromLatin1(words), os_text)
        .arg(os_code);
}

QByteArray native_line_ends(QByteArray text)
{
#ifdef Q_OS_WIN
    // Every \n becomes \r\n, so text must hold bare \n; an existing \r\n gains a second \r.
    text.replace("\n", "\r\n");
#endif
    return text;
}

WriteError replace_file(const QString& path, const QByteArray& bytes)
{
    // Each step runs only when the one before succeeded. On any failure, the ReplacingFile
    // destructor (cancel) removes whatever temporary file is left.
    ReplacingFile file;
    WriteError e = file.open(path);
    if (!e.failed())
        e = file.write(bytes);
    if (!e.failed())
        e = file.commit();
    return e;
}

ReplacingFile::~ReplacingFile()
{
    // After a commit, temp_ is empty and handle_ is -1, so destruction touches nothing on disk.
    cancel();
}

WriteError ReplacingFile::open(const QString& path)
{
    // Drops any earlier uncommitted file first, so one object can be opened again and reused.
    cancel();
    path_ = path;
    target_ = resolved(path);
    const bool exists = QFileInfo::exists(target_);
    // Only an existing target is checked for write permission; a missing target is left for the
    // rename to create.
    if (exists && step(Op::may_write, target_, [&] { return sys_may_write(target_); }) != 0)
        return error_of(errno, path_);
    int fd = -1;
    // Tries up to 20 random names. Only a name clash (EEXIST) earns another try; any other error
    // fails at once, and 20 clashes in a row report EEXIST.
    for (int tries = 0; fd < 0 && tries < 20; ++tries) {
        temp_ = temporary_beside(target_);
        fd = open_for(temp_, kExclusive | kAppend);
        if (fd < 0 && errno != EEXIST)
            return error_of(errno, path_);
    }
    if (fd < 0)
        return error_of(EEXIST, path_);
    // The temporary file takes over the old target's permission bits, so replacing a file keeps
    // its mode.
    if (exists)
        sys_set_mode(fd, sys_mode_of(target_));
    handle_ = fd;
    return {};
}

WriteError ReplacingFile::write(const QByteArray& bytes)
{
    if (handle_ < 0)
        return error_of(EBADF, path_);
    // A failed write closes and removes the temporary file right away, so open() must be called
    // again before any further write.
    if (!write_all(int(handle_), temp_, bytes)) {
        const int code = errno;
        cancel();
        return error_of(code, path_);
    }
    return {};
}

WriteError ReplacingFile::commit()
{
    if (handle_ < 0)
        return error_of(EBADF, path_);
    // Syncs, then closes, keeping the first error; the descriptor is given up either way. The
    // rename is tried only when both succeeded, so a file that may not be on disk never replaces
    // the target.
    int code = sync_fd(int(handle_), temp_) ? 0 : errno;
    if (sys_close(int(handle_)) != 0 && code == 0)
        code = errno;
    handle_ = -1;
    // Renames over target_, not path_, so a symlink given as path stays a link and its target is
    // replaced.
    if (code == 0
        && step(Op::rename, target_, [&] { return sys_rename_over(temp_, target_); }) != 0)
        code = errno;
    if (code != 0) {
        // On failure the temporary file is removed and the target stays exactly as it was.
        sys_unlink(temp_);
        temp_.clear();
        return error_of(code, path_);
    }
    temp_.clear();
    return {};
}

void ReplacingFile::cancel()
{
    if (handle_ >= 0)
        sys_close(int(handle_));
    handle_ = -1;
    if (!temp_.isEmpty())
        sys_unlink(temp_);
    temp_.clear();
}

WriteError rename_over(const QString& from, const QString& to)
{
    if (step(Op::rename, to, [&] { return sys_rename_over(from, to); }) != 0)
        return error_of(errno, to);
    return {};
}

WriteError create_file(const QString& path, const QByteArray& bytes)
{
    // The exclusive open refuses an existing path with EEXIST (Cause::exists) before any byte is
    // written.
    const int fd = open_for(path, kExclusive | kAppend);
    if (fd < 0)
        return error_of(errno, path);
    const bool written = write_all(fd, path, bytes) && sync_fd(fd, path);
    int code = written ? 0 : errno;
    if (sys_close(fd) != 0 && code == 0)
        code = errno;
    if (code != 0) {
        // Removing is sound only because the exclusive open proved that this call created the
        // file.
        sys_unlink(path);
        return error_of(code, path);
    }
    return {};
}

WriteError append_file(const QString& path, const QByteArray& bytes)
{
    AppendFile file;
    // Opens without create, so a missing path fails with ENOENT (Cause::no_folder). The close
    // below runs whatever happened.
    WriteError e = file.open(path, false);
    if (!e.failed())
        e = file.append(bytes);
    if (!e.failed())
        e = file.sync();
    file.close();
    return e;
}

AppendFile::~AppendFile()
{
    close();
}

WriteError AppendFile::open(const QString& path, bool create)
{
    close();
    path_ = path;
    const int fd = open_for(path, kAppend | (create ? kCreate : 0));
    if (fd < 0)
        return error_of(errno, path);
    handle_ = fd;
    // size_ starts at the current end, so a later truncate restores exactly the bytes that were
    // there; a failed lseek counts as an empty file.
    size_ = sys_end(fd);
    if (size_ < 0)
        size_ = 0;
    return {};
}

WriteError AppendFile::append(const QByteArray& bytes)
{
    if (handle_ < 0)
        return error_of(EBADF, path_);
    const int fd = int(handle_);
    if (write_all(fd, path_, bytes)) {
        size_ += bytes.size();
        return {};
    }
    // errno is saved first, because the truncate and lseek below may overwrite it.
    const int code = errno;
    // The file ends where it did, so that the next try adds whole pieces after whole pieces.
    if (step(Op::truncate, path_, [&] { return sys_truncate(fd, size_); }) != 0)
        size_ = std::max<qint64>(size_, sys_end(fd));
    return error_of(code, path_);
}

WriteError AppendFile::sync()
{
    // A closed file has nothing to sync and counts as success.
    if (handle_ >= 0 && !sync_fd(int(handle_), path_))
        return error_of(errno, path_);
    return {};
}

void AppendFile::close()
{
    if (handle_ >= 0)
        sys_close(int(handle_));
    handle_ = -1;
}

FaultHook set_fault_hook(FaultHook h)
{
    std::lock_guard<std::mutex> g(hook_mutex);
    FaultHook before = std::move(hook);
    hook = std::move(h);
    // The release store pairs with the acquire load in fault_for. Installing an empty hook turns
    // the lock-free fast path back on.
    hooked.store(static_cast<bool>(hook), std::memory_order_release);
    return before;
}

} // namespace kvt::files
