// Writing files so that a failure never cuts or replaces what was there: every write and the
// sync are checked before a new file takes the place of an old one, an append that fails is cut
// back to where the file ended, and each failure keeps the system's own error (a full disk, no
// permission, a missing folder). Every file the program writes goes through here, the log's
// own among them, which is why it lives in the bottom library. Any thread; calls stand alone.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace kvt::files {

enum class Cause { none, disk_full, no_permission, read_only, no_folder, exists, other };

struct WriteError
{
    Cause cause = Cause::none;
    int os_code = 0; ///< errno (GetLastError on Windows)
    QString os_text; ///< the system's own text for os_code
    QString path; ///< the file the failure is about

    bool failed() const { return cause != Cause::none; }

    /// English, for the log: "the disk is full (No space left on device, error 28)".
    QString log_text() const;
};

/// What an OS error code means for a writer.
Cause cause_of(int os_code);
/// A failure of `path` with the OS error `os_code`.
WriteError error_of(int os_code, const QString& path);

/// "\n" as the platform's text line end (CR LF on Windows).
QByteArray native_line_ends(QByteArray text);

/// Replaces `path` by `bytes` whole: they go into a temporary file beside it, every write and
/// the sync are checked, and only then is it renamed over `path`. On failure `path` is as it
/// was and no temporary file is left. An existing `path` that may not be written is refused.
WriteError replace_file(const QString& path, const QByteArray& bytes);

/// Creates `path`, which must not exist yet (Cause::exists if it does), holding `bytes`;
/// nothing is left behind on failure.
WriteError create_file(const QString& path, const QByteArray& bytes);

/// Appends `bytes` to the existing `path` and syncs: whole or not at all, since a failed or
/// short write is cut off again.
WriteError append_file(const QString& path, const QByteArray& bytes);

/// A file written piece by piece that takes the place of `path` only at commit(): the pieces
/// go into a temporary file beside it, each write checked; commit() syncs and renames it over
/// `path`. Not committed (a failure, cancel(), destruction), it is removed and `path` is as it
/// was.
class ReplacingFile
{
public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    /// Refuses an existing `path` that may not be written.
    WriteError open(const QString& path);
    WriteError write(const QByteArray& bytes);
    WriteError commit();
    void cancel();

private:
    QString path_; // as given, for the errors
    QString target_; // a link's target
    QString temp_;
    long long handle_ = -1;
};

/// Renames `from` to `to`, replacing a file of that name.
WriteError rename_over(const QString& from, const QString& to);

/// A file kept open that only grows at its end (the log).
class AppendFile
{
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    /// Opens `path` for appending, creating it when `create` and it is missing.
    WriteError open(const QString& path, bool create);
    /// Appends whole or not at all (a partial write is cut off again); no sync.
    WriteError append(const QByteArray& bytes);
    WriteError sync();
    void close();

    bool is_open() const { return handle_ >= 0; }

    qint64 size() const { return size_; }

    const QString& path() const { return path_; }

private:
    QString path_;
    qint64 size_ = 0;
    long long handle_ = -1; // a descriptor (a HANDLE's value on Windows)
};

// ---- the test seam ------------------------------------------------------------------------

enum class Op { open, may_write, write, sync, rename, truncate };

/// What a test makes one step meet: `os_code` (0: nothing), and for a write the bytes that
/// still fit before it (`room`, -1: none fit).
struct Fault
{
    int os_code = 0;
    qint64 room = -1;
};

/// Asked before every step with the file it concerns (a rename: its destination) and, for a
/// write, the byte count.
using FaultHook = std::function<Fault(Op op, const QString& path, qint64 bytes)>;

/// Installs `hook` for the whole process (empty: none); returns the one before.
FaultHook set_fault_hook(FaultHook hook);

} // namespace kvt::files
