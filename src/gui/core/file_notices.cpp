/*
 * FileNotices keeps two once-only flags per object. take_folder_note hands out the redirection
 * note a single time, and save_settings folds that note into its failure box, so whichever box
 * names a path first carries it. save_settings clears its own flag on every successful save, so a
 * later failure is shown in a box again.
 */
#include "file_notices.h"

#include "custom_message_box.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "setting.h"

#include <QDir>

namespace kvt {

void FileNotices::set_redirected(const QString& used_folder)
{
    used_folder_ = used_folder;
    // Setting a folder re-arms the note, so it is told once for each folder that is set.
    folder_told_ = false;
}

QString FileNotices::take_folder_note()
{
    if (used_folder_.isEmpty() || folder_told_)
        return {};
    folder_told_ = true;
    return tr("程序文件夹不可写入，设置、录制和日志保存在：") + QLatin1Char('\n')
        + QDir::toNativeSeparators(used_folder_);
}

bool FileNotices::save_settings(const Setting& setting, const QString& path, QWidget* parent)
{
    try {
        setting.save(path);
        settings_failure_told_ = false;
        return true;
    } catch (const SettingsError& e) {
        gui_log().error("{}; the file is left as it was and the next save tries again", e.what());
        // Every failure is logged, but only the first of a run of failures gets a box: fail, fail,
        // succeed, fail shows two boxes.
        if (settings_failure_told_)
            return false;
        settings_failure_told_ = true;
        QString text = tr("设置未能保存，原设置文件保持不变，下次保存时重试：") + QLatin1Char('\n')
            + describe(e.write_error);
        const QString note = take_folder_note();
        if (!note.isEmpty())
            text += QStringLiteral("\n\n") + note;
        CustomMessageBox::message(parent, tr("设置未保存"), text);
        return false;
    }
}

QString FileNotices::cause_words(const files::WriteError& error)
{
    switch (error.cause) {
    case files::Cause::none:
        return {};
    case files::Cause::disk_full:
        return tr("磁盘空间不足");
    case files::Cause::no_permission:
        return tr("没有写入权限");
    case files::Cause::read_only:
        return tr("磁盘或文件夹只读");
    case files::Cause::no_folder:
        return tr("文件夹不存在");
    case files::Cause::exists:
        return tr("文件已存在");
    // Cause::other leaves the switch and falls through to the generic text that carries the
    // system's own message; Cause::none gives an empty string.
    case files::Cause::other:
        break;
    }
    return tr("系统拒绝写入（%1）").arg(error.os_text);
}

QString FileNotices::describe(const files::WriteError& error)
{
    return cause_words(error) + QLatin1Char('\n') + QDir::toNativeSeparators(error.path);
}

} // namespace kvt
