// English mode: the decision (a pure function of the switches and locales) and the loading of
// the translation files, three groups tried in order, the first loadable file of each winning.
#pragma once

#include "resource_lookup.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include <memory>
#include <vector>

namespace kvt {

/// The command-line switches and environment variables the program reads.
struct LaunchOptions
{
    bool debug_arg = false; ///< "--debug" among the arguments
    bool english_arg = false; ///< "--english" among the arguments
    bool enable_log_env = false; ///< RNL_ENABLE_LOG exists, whatever its value
    bool force_english_env = false; ///< RNL_FORCE_ENGLISH is exactly "1"

    bool debug() const { return debug_arg || enable_log_env; }
};

/// Reads the switches from all arguments (argument 0 included, as it never matches).
LaunchOptions read_launch_options(const QStringList& args, const QProcessEnvironment& env);

struct EnglishDecision
{
    bool asked = false;
    QStringList reasons; ///< one line per condition, for the log
};

/// English is asked for by "--english", by RNL_FORCE_ENGLISH=1, by a UI locale that does not
/// begin with "zh", or by a default locale that begins with "en".
EnglishDecision decide_english(
    const LaunchOptions& options, const QString& ui_locale, const QString& default_locale);

struct TranslationGroup
{
    QString name;
    QStringList candidates; ///< in order; the first that exists and loads wins
};

/// The three groups ("mainwindow", "updates", "general") with their candidates; lookups that
/// find nothing are left out.
std::vector<TranslationGroup> translation_groups(
    const ResourceLookup& lookup, const QString& abs_path, const QString& arg_path);

struct TranslationResult
{
    std::vector<std::unique_ptr<QTranslator>> translators; ///< one per group that loaded
    QStringList paths; ///< the files they came from
};

/// Loads the first loadable file of each group (not installed; the caller installs them).
TranslationResult load_translation_groups(const std::vector<TranslationGroup>& groups);

/// Qt's own translation ("qt_" + locale, which brings the standard buttons and file dialogs)
/// for `ui_locale` from `folder`; null when the folder has none for that locale.
std::unique_ptr<QTranslator> load_qt_translation(const QString& ui_locale, const QString& folder);

} // namespace kvt
