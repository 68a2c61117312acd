// Every text that the program's code or forms pass through the translation layer has a finished
// English entry in our translation files: lupdate reads the whole source tree afresh, so a text
// added in a file that no translation target lists is found as well.
#include "ts_messages.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <tuple>

namespace {

using Key = std::tuple<QString, QString, QString>; // context, source, disambiguation

struct TsFile
{
    std::set<Key> all;
    std::set<Key> finished;
};

bool read_ts(const QString& path, TsFile& out)
{
    return kvt::test::read_ts_messages(path, [&](const kvt::test::TsMessage& m) {
        const Key key { m.context, m.source, m.comment };
        out.all.insert(key);
        if (m.finished && !m.translation.isEmpty())
            out.finished.insert(key);
    });
}

TEST(CodeTranslations, EveryTranslatedTextHasAFinishedEnglishEntry)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString scanned = work.filePath(QStringLiteral("scanned.ts"));
    // The updates form's class is DialogUpdates, its texts belong to "DialogSettings": lupdate
    // would file them under the class, so the form is read from a copy with the class renamed.
    const QDir src(QStringLiteral(KVT_SOURCE_DIR));
    QStringList inputs;
    for (const QString& entry : src.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (entry != QLatin1String("forms"))
            inputs << src.filePath(entry);
    const QDir forms(src.filePath(QStringLiteral("forms")));
    for (const QString& file : forms.entryList({ "*.cpp", "*.h", "*.ui" }, QDir::Files)) {
        if (file == QLatin1String("updates.ui"))
            continue;
        inputs << forms.filePath(file);
    }
    QFile updates_form(forms.filePath(QStringLiteral("updates.ui")));
    ASSERT_TRUE(updates_form.open(QIODevice::ReadOnly));
    QByteArray form = updates_form.readAll();
    form.replace("<class>DialogUpdates</class>", "<class>DialogSettings</class>");
    QFile copy(work.filePath(QStringLiteral("updates.ui")));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(form);
    copy.close();
    inputs << copy.fileName() << src.filePath(QStringLiteral("rnl_main.cpp"));

    QProcess lupdate;
    lupdate.start(QStringLiteral(KVT_LUPDATE),
        QStringList { "-silent", "-locations", "none" } + inputs + QStringList { "-ts", scanned });
    ASSERT_TRUE(lupdate.waitForFinished(120000)) << "lupdate did not finish";
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();

    TsFile texts;
    ASSERT_TRUE(read_ts(scanned, texts));
    ASSERT_GT(texts.all.size(), 250u) << "lupdate found the program's texts";
    TsFile ours;
    for (const char* name : { "mainwindow_en.ts", "updates_en.ts", "en_US.ts" })
        ASSERT_TRUE(read_ts(QStringLiteral(KVT_TRANSLATIONS_DIR "/") + name, ours)) << name;

    std::string missing;
    for (const Key& key : texts.all) {
        const auto& [context, source, comment] = key;
        // A disambiguated text may use the plain entry, as Qt falls back to it.
        if (ours.finished.count(key) || ours.finished.count({ context, source, QString() }))
            continue;
        missing += "\n  " + context.toStdString() + ": \"" + source.toStdString() + "\"";
        if (!comment.isEmpty())
            missing += " (" + comment.toStdString() + ")";
    }
    EXPECT_TRUE(missing.empty()) << "texts without a finished English entry:" << missing;
}

} // namespace
