/*
 * Finds a file by trying a list of folders in order, then the embedded prefix when use_embedded is
 * set, and returns the first path that exists. It also works out the program's folder from the
 * best location hint available and checks whether a folder can take new files.
 */
#include "resource_lookup.h"

#include "kvt_log.h"
#include "kvt_loggers.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace kvt {

ResourceLookup ResourceLookup::for_executable_dir(const QString& exe_dir)
{
    const QDir dir(exe_dir);
    ResourceLookup lookup;
    // The search order is the executable's folder, then its resources subfolder, then
    // ../share/KVT-GUI next to it; cleanPath folds the "..".
    lookup.folders << dir.absolutePath() << dir.absoluteFilePath(QStringLiteral("resources"))
                   << QDir::cleanPath(dir.absoluteFilePath(QStringLiteral("../share/KVT-GUI")));
    return lookup;
}

std::optional<QString> ResourceLookup::get_resource_path(const QString& relative) const
{
    const log::Logger& log = gui_log();
    for (const QString& folder : folders) {
        const QString candidate = QDir(folder).filePath(relative);
        log.trace("Looking for {} at {}", relative, candidate);
        // The first existing candidate wins, so a file in the program folder shadows the same name
        // under resources.
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    if (use_embedded) {
        const QString embedded = QString::fromLatin1(kEmbeddedResourcePrefix) + relative;
        if (QFileInfo::exists(embedded))
            return embedded;
    }
    return std::nullopt;
}

QString program_folder(const ProgramLocation& where)
{
    if (!where.executable_path.isEmpty())
        return QFileInfo(where.executable_path).absolutePath();
    // A path with a separator is resolved against the working directory: "bin/kvt" run from /opt
    // gives /opt/bin.
    if (where.argv0.contains(QLatin1Char('/')) || where.argv0.contains(QLatin1Char('\\')))
        return QFileInfo(QDir(where.working_dir), where.argv0).absolutePath();
    // A bare name is searched for on the PATH. When that finds nothing, or no hint helps at all,
    // the working directory is used.
    if (!where.argv0.isEmpty() && where.find_in_path) {
        const QString found = where.find_in_path(where.argv0);
        if (!found.isEmpty())
            return QFileInfo(found).absolutePath();
    }
    return QDir(where.working_dir).absolutePath();
}

ProgramLocation current_program_location(const char* argv0)
{
    ProgramLocation where;
#ifdef Q_OS_LINUX
    where.executable_path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#endif
    where.argv0 = argv0 ? QString::fromLocal8Bit(argv0) : QString();
    where.working_dir = QDir::currentPath();
    where.find_in_path = [](const QString& name) { return QStandardPaths::findExecutable(name); };
    return where;
}

bool is_writable_folder(const QString& dir)
{
    // A successful open shows that a file can be created there. The probe file is removed when the
    // QTemporaryFile goes out of scope.
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".kvt-write-check-XXXXXX")));
    return probe.open();
}

} // namespace kvt
