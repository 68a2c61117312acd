/*
 * Routes the updates form's uic translations to the shared "DialogSettings" context.
 */
#include "dialog_settings_tr.h"

#include <QCoreApplication>

QString kvt_dialog_settings_tr(const char* source_text, const char* disambiguation, int n)
{
    return QCoreApplication::translate("DialogSettings", source_text, disambiguation, n);
}
