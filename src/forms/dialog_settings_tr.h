// Translation hook of the updates form. Its generated class is Ui_DialogUpdates, but its texts
// belong to the "DialogSettings" context, which it shares with the system-settings form; uic
// calls this function (-tr option) in place of QCoreApplication::translate. GUI thread.
#pragma once

#include <QString>

/// The translation of a UTF-8 source text under the context "DialogSettings", or the source
/// text itself when no installed translator has one.
QString kvt_dialog_settings_tr(
    const char* source_text, const char* disambiguation = nullptr, int n = -1);
