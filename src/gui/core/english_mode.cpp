/*
 * Decides whether the interface runs in English and finds its translations. read_launch_options
 * turns arguments and environment into flags, and decide_english combines them with the locales
 * into a yes/no answer plus one reason line per test. translation_groups lists candidate .qm paths
 * per group in order of preference, and load_translation_groups installs nothing itself: it
 * returns one loaded QTranslator per group that had a usable file. decide_english and
 * translation_groups read no files; the two loaders do.
 */
#include "english_mode.h"

#include "kvt_log.h"
#include "kvt_loggers.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace kvt {

LaunchOptions read_launch_options(const QStringList& args, const QProcessEnvironment& env)
{
    LaunchOptions options;
    // QStringList::contains matches whole arguments, so "--debug=1" or "--Debug" does not count.
    options.debug_arg = args.contains(QStringLiteral("--debug"));
    options.english_arg = args.contains(QStringLiteral("--english"));
    // Any value turns logging on, even an empty one, while forcing English needs the value to be
    // exactly "1".
    options.enable_log_env = env.contains(QStringLiteral("RNL_ENABLE_LOG"));
    options.force_english_env =
        env.value(QStringLiteral("RNL_FORCE_ENGLISH")) == QLatin1String("1");
    return options;
}

EnglishDecision decide_english(
    const LaunchOptions& options, const QString& ui_locale, const QString& default_locale)
{
    // Case-sensitive prefix tests: "zh_CN" counts as Chinese, while "de_DE" is not Chinese and so
    // asks for English even without a flag.
    const bool ui_not_chinese = !ui_locale.startsWith(QLatin1String("zh"));
    const bool default_english = default_locale.startsWith(QLatin1String("en"));
    auto yes_no = [](bool b) { return b ? QStringLiteral("yes") : QStringLiteral("no"); };

    EnglishDecision decision;
    decision.asked =
        options.english_arg || options.force_english_env || ui_not_chinese || default_english;
    // All four reasons are recorded whatever the outcome, so the log shows every test, not only
    // the one that decided.
    decision.reasons
        << QStringLiteral("English asked by --english: %1").arg(yes_no(options.english_arg))
        << QStringLiteral("English asked by RNL_FORCE_ENGLISH=1: %1")
               .arg(yes_no(options.force_english_env))
        << QStringLiteral("UI locale %1 is not Chinese: %2").arg(ui_locale, yes_no(ui_not_chinese))
        << QStringLiteral("Default locale %1 is English: %2")
               .arg(default_locale, yes_no(default_english));
    return decision;
}

std::vector<TranslationGroup> translation_groups(
    const ResourceLookup& lookup, const QString& abs_path, const QString& arg_path)
{
    // The folders first; the copy built into the program only after every file path, so a
    // file beside the program still wins over it.
    ResourceLookup folders_only = lookup;
    folders_only.use_embedded = false;
    auto found = [&folders_only](QStringList& list, const QString& relative) {
        if (auto path = folders_only.get_resource_path(relative))
            list << *path;
    };
    auto join = [](const QString& folder, const QString& name) {
        return QDir(folder).filePath(name);
    };
    auto embedded = [&lookup](QStringList& list, const QString& name) {
        if (lookup.use_embedded)
            list << QString::fromLatin1(kEmbeddedResourcePrefix) + QStringLiteral("translations/")
                    + name;
    };

    std::vector<TranslationGroup> groups;
    // For "mainwindow" the order is: the lookup's "mainwindow_en.qm", then its
    // "rnl_gui_template/mainwindow_en.qm", then abs_path/rnl_gui_template/mainwindow_en.qm, then
    // arg_path/mainwindow_en.qm, then the embedded copy. That gives at most five candidates.
    for (const QString& stem : { QStringLiteral("mainwindow"), QStringLiteral("updates") }) {
        const QString file = stem + QStringLiteral("_en.qm");
        TranslationGroup group { stem, {} };
        found(group.candidates, file);
        found(group.candidates, QStringLiteral("rnl_gui_template/") + file);
        group.candidates << join(abs_path, QStringLiteral("rnl_gui_template/") + file)
                         << join(arg_path, file);
        embedded(group.candidates, file);
        groups.push_back(std::move(group));
    }
    // The general group has no template-folder or abs_path candidate, only the lookup's file,
    // arg_path's file and the embedded copy.
    TranslationGroup general { QStringLiteral("general"), {} };
    found(general.candidates, QStringLiteral("en_US.qm"));
    general.candidates << join(arg_path, QStringLiteral("en_US.qm"));
    embedded(general.candidates, QStringLiteral("en_US.qm"));
    groups.push_back(std::move(general));
    return groups;
}

TranslationResult load_translation_groups(const std::vector<TranslationGroup>& groups)
{
    const log::Logger& log = gui_log();
    TranslationResult result;
    for (const auto& group : groups) {
        bool loaded = false;
        for (const QString& path : group.candidates) {
            // Missing candidates are skipped silently; only a file that exists but will not load
            // is warned about.
            if (!QFileInfo::exists(path))
                continue;
            auto translator = std::make_unique<QTranslator>();
            if (!translator->load(path)) {
                log.warning("Translation file exists but failed to load: {}", path);
                continue;
            }
            log.info("Loaded {} translation: {}", group.name, path);
            result.translators.push_back(std::move(translator));
            result.paths << path;
            loaded = true;
            // Only the first loadable file of a group is taken, so translators and paths stay in
            // step, one entry per loaded group.
            break;
        }
        // A group with no usable file is only logged, and the other groups still load, so the
        // result can hold fewer translators than groups.
        if (!loaded)
            log.warning("No {} translation file could be loaded", group.name);
    }
    return result;
}

std::unique_ptr<QTranslator> load_qt_translation(const QString& ui_locale, const QString& folder)
{
    auto translator = std::make_unique<QTranslator>();
    // QTranslator tries names built from "qt", "_" and the locale's forms in folder, for example
    // qt_zh_CN.qm before qt_zh.qm. When none loads, null is returned, and callers must check for
    // it.
    if (!translator->load(QLocale(ui_locale), QStringLiteral("qt"), QStringLiteral("_"), folder))
        return nullptr;
    return translator;
}

} // namespace kvt
