// Where the program's files are: the folder of the executable (home of settings.json, KVT.log
// and recordings) and the data-file lookup (icon, font, battery model, translations).
// Plain functions over paths; callable before the application object exists.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kvt {

/// Prefix of the copies of the data files that are built into the program.
constexpr const char kEmbeddedResourcePrefix[] = ":/resources/";

/// The data-file lookup: the first folder that holds the name wins, then the embedded copy.
struct ResourceLookup
{
    QStringList folders; ///< searched in order
    bool use_embedded = true; ///< then ":/resources/<name>"

    /// The standard folders for a program in `exe_dir`: beside it, its resources/ folder, and
    /// the install's share folder (<exe_dir>/../share/KVT-GUI).
    static ResourceLookup for_executable_dir(const QString& exe_dir);

    /// The first existing candidate for `relative` (which may hold a folder part), or none.
    std::optional<QString> get_resource_path(const QString& relative) const;
};

/// How the program was found: the real path of the running executable when the system tells
/// it (empty otherwise), argument 0, the working folder, and a PATH search for a bare name.
struct ProgramLocation
{
    QString executable_path;
    QString argv0;
    QString working_dir;
    std::function<QString(const QString&)> find_in_path;
};

/// The folder of the executable. A bare program name is never taken as the working folder:
/// it is looked up on PATH, and only when nothing else is known is the working folder used.
QString program_folder(const ProgramLocation& where);

/// The location of the running process, for program_folder().
ProgramLocation current_program_location(const char* argv0);

/// True when a file can actually be created in `dir` (a permission check alone misleads root
/// and read-only mounts).
bool is_writable_folder(const QString& dir);

} // namespace kvt
