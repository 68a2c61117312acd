// What the windows tell the engineer about the files the program writes, each once: where the
// files go when the program's folder may not be written (in the first box that names a path),
// and that the settings could not be saved (in the window where they were saved, once until a
// save works again). Also the words for a write failure's cause. GUI thread only.
#pragma once

#include "file_write.h"

#include <QCoreApplication>
#include <QString>

class QWidget;

namespace kvt {

class Setting;

class FileNotices
{
    Q_DECLARE_TR_FUNCTIONS(FileNotices)

public:
    /// The program's folder may not be written: settings, recordings and the log go to
    /// `used_folder` instead.
    void set_redirected(const QString& used_folder);

    /// The lines that say where the files go instead, the first time; empty afterwards and
    /// when nothing is redirected. Callers add them to a box that names a path.
    QString take_folder_note();

    /// Saves `setting` to `path`. A failure is logged and, the first time since the last save
    /// that worked, told in a box over `parent`; the file stays as it was and the next save
    /// tries again. True when saved.
    bool save_settings(const Setting& setting, const QString& path, QWidget* parent);

    /// The cause of a write failure in words, then the file's path on its own line.
    static QString describe(const files::WriteError& error);
    /// The cause alone.
    static QString cause_words(const files::WriteError& error);

private:
    QString used_folder_;
    bool folder_told_ = false;
    bool settings_failure_told_ = false;
};

} // namespace kvt
