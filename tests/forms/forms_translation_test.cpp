// Translation of the forms: each form's texts go through its own context ("MainWindow",
// "DialogGraphics", "DialogSettings"; the updates form shares "DialogSettings"), and our
// English files cover every Chinese text of every form.
#include "graphics_ui.h"
#include "mainwindow_ui.h"
#include "settings_ui.h"
#include "ts_messages.h"
#include "updates_ui.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QRegularExpression>
#include <QTranslator>

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// One collected text. where is the owner's object name plus the property read, for example
// tabPower.tabText, and it is used to name a failing text.
struct Text
{
    QString where;
    QString text;
};

// Every text a form sets through the translation layer, read back from the widgets.
std::vector<Text> texts_of(QWidget* window)
{
    std::vector<Text> out;
    // Empty texts are skipped, so a text that translation turns empty or non-empty changes the
    // list's length; the tests check that length before pairing entries by index.
    auto add = [&out](const QObject* o, const char* what, const QString& text) {
        if (!text.isEmpty())
            out.push_back({ o->objectName() + "." + what, text });
    };
    add(window, "windowTitle", window->windowTitle());
    // findChildren visits children in their stored order, and retranslation adds or removes none,
    // so two calls around a retranslation yield lists that pair up by position.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        add(w, "toolTip", w->toolTip());
        if (auto* label = qobject_cast<QLabel*>(w))
            add(w, "text", label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            add(w, "text", button->text());
        if (auto* group = qobject_cast<QGroupBox*>(w))
            add(w, "title", group->title());
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i)
                add(w, "item", combo->itemText(i));
        }
        // prefix and suffix are read through the property system because QSpinBox and
        // QDoubleSpinBox share no base class that declares them.
        if (qobject_cast<QSpinBox*>(w) || qobject_cast<QDoubleSpinBox*>(w)) {
            add(w, "prefix", w->property("prefix").toString());
            add(w, "suffix", w->property("suffix").toString());
        }
        // Tab titles and tooltips belong to the tab widget, but they are filed under each page's
        // name so that a failure names the page.
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                add(tabs->widget(i), "tabText", tabs->tabText(i));
                add(tabs->widget(i), "tabToolTip", tabs->tabToolTip(i));
            }
        }
    }
    return out;
}

bool has_chinese(const QString& text)
{
    // Matches CJK punctuation, the unified ideographs and the full-width forms: a full-width colon
    // counts, for example, while a plain Latin caption such as OK does not.
    static const QRegularExpression cjk(
        QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    return text.contains(cjk);
}

// One form in its window, with its own retranslateUi.
struct FormHost
{
    // Owns the window. form holds the generated Ui struct with its type erased, and retranslate
    // keeps its own copy of it, so the struct lives as long as the host.
    std::unique_ptr<QWidget> window;
    std::function<void()> retranslate;
    std::shared_ptr<void> form;
};

template <class Form, class Window> FormHost host()
{
    FormHost h;
    auto window = std::make_unique<Window>();
    auto form = std::make_shared<Form>();
    form->setupUi(window.get());
    Window* raw = window.get();
    // raw stays valid only while h.window owns the window; moving the unique_ptr into h does not
    // move the window object itself.
    h.retranslate = [form, raw] { form->retranslateUi(raw); };
    h.form = form;
    h.window = std::move(window);
    return h;
}

struct FormKind
{
    const char* name;
    // A plain function pointer to a host instantiation, so each parameter case builds a fresh form
    // when its test runs rather than at start-up.
    FormHost (*make)();
};

const FormKind kMain { "mainwindow", &host<Ui::MainWindow, QMainWindow> };
const FormKind kGraphics { "graphics", &host<Ui::DialogGraphics, QDialog> };
const FormKind kSettings { "settings", &host<Ui::DialogSettings, QDialog> };
const FormKind kUpdates { "updates", &host<Ui::DialogUpdates, QDialog> };

// Marks every text of one context, so a test sees exactly which texts went through it.
class MarkingTranslator : public QTranslator
{
public:
    explicit MarkingTranslator(QString context) : context_(std::move(context)) { }

    // Answers only for its own context and ignores disambiguation and plural count. An empty
    // answer makes Qt try the next translator or use the source text, so texts of other contexts
    // stay as they were.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (QString::fromUtf8(context) != context_)
            return QString();
        return QStringLiteral("EN[") + QString::fromUtf8(source) + QStringLiteral("]");
    }

    // Reports itself non-empty even though it has loaded no file, because it answers every lookup
    // of its context.
    bool isEmpty() const override { return false; }

private:
    QString context_;
};

// Our English as it stands in a .ts file: (context, source, disambiguation) -> translation.
class TsTranslator : public QTranslator
{
public:
    bool read(const QString& path)
    {
        return kvt::test::read_ts_messages(path, [this](const kvt::test::TsMessage& m) {
            // Unfinished or empty entries are left out, so a lookup of such a text finds nothing
            // and Qt shows the source; a later duplicate key overwrites an earlier one.
            if (m.finished && !m.translation.isEmpty())
                entries_[{ m.context, m.source, m.comment }] = m.translation;
        });
    }

    QString translate(
        const char* context, const char* source, const char* comment, int) const override
    {
        const QString ctx = QString::fromUtf8(context), src = QString::fromUtf8(source);
        // Like Qt: a disambiguated lookup falls back to the plain entry.
        for (const QString& c : { QString::fromUtf8(comment), QString() }) {
            const auto it = entries_.find({ ctx, src, c });
            if (it != entries_.end())
                return it->second;
        }
        return QString();
    }

    bool isEmpty() const override { return entries_.empty(); }

    // Left public so the consistency tests can walk the parsed entries directly.
    std::map<std::tuple<QString, QString, QString>, QString> entries_;
};

QString translations_dir()
{
    // From the build, not from __FILE__: a compiler cache may make that path relative.
    return QStringLiteral(KVT_TRANSLATIONS_DIR "/");
}

// Installs a translator for the scope of one test.
class Installed
{
public:
    // Tests declare the translator before this guard, so the guard is destroyed first and removes
    // the translator before it goes away, even when an ASSERT ends the test early.
    explicit Installed(QTranslator* t) : t_(t) { QCoreApplication::installTranslator(t_); }

    ~Installed() { QCoreApplication::removeTranslator(t_); }

private:
    QTranslator* t_;
};

struct ContextCase
{
    const char* label;
    FormKind form;
    const char* context;
    // true means every collected text must come back wrapped as EN[...]; false means every text
    // must come back unchanged.
    bool translated;
};

// Lets googletest print a case by its label in failure messages instead of as raw bytes.
void PrintTo(const ContextCase& c, std::ostream* os)
{
    *os << c.label;
}

class FormContext : public ::testing::TestWithParam<ContextCase>
{
};

} // namespace

TEST_P(FormContext, TranslatorOfAContextReachesExactlyItsForms)
{
    const ContextCase& c = GetParam();
    FormHost form = c.form.make();
    // The form was built with no marking translator installed, so before holds the source texts.
    const std::vector<Text> before = texts_of(form.window.get());
    MarkingTranslator translator(QString::fromLatin1(c.context));
    Installed installed(&translator);
    form.retranslate();
    const std::vector<Text> after = texts_of(form.window.get());
    ASSERT_EQ(after.size(), before.size());
    int chinese = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(before[i].where.toStdString());
        if (has_chinese(before[i].text))
            ++chinese;
        if (c.translated)
            EXPECT_EQ(after[i].text, "EN[" + before[i].text + "]");
        else
            EXPECT_EQ(after[i].text, before[i].text);
    }
    // Guards against a form yielding too few Chinese texts for the checks above to mean anything.
    EXPECT_GT(chinese, 5);
}

// The negative cases show that a form's texts are not filed under the window class's own name, for
// example the updates form under DialogUpdates.
INSTANTIATE_TEST_SUITE_P(Forms, FormContext,
    ::testing::Values(ContextCase { "MainWindowUnderMainWindow", kMain, "MainWindow", true },
        ContextCase { "MainWindowNotUnderItsClass", kMain, "RNLMainwindow", false },
        ContextCase { "GraphicsUnderDialogGraphics", kGraphics, "DialogGraphics", true },
        ContextCase { "GraphicsNotUnderDialogSettings", kGraphics, "DialogSettings", false },
        ContextCase { "SettingsUnderDialogSettings", kSettings, "DialogSettings", true },
        ContextCase { "UpdatesUnderDialogSettings", kUpdates, "DialogSettings", true },
        ContextCase { "UpdatesNotUnderItsClassName", kUpdates, "DialogUpdates", false }),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FormTranslation, RetranslateWithoutTranslatorRestoresTheSourceTexts)
{
    FormHost form = kMain.make();
    auto* ui_window = static_cast<QMainWindow*>(form.window.get());
    const std::vector<Text> before = texts_of(ui_window);
    // Texts the application rewrites at run time come back on the next retranslation.
    ui_window->findChild<QPushButton*>("btnGraphKeep")->setText("changed");
    ui_window->findChild<QLabel*>("labelConnectState")->setText("changed");
    // Relies on no translator being installed, which the Installed guards of the other tests
    // ensure by removing theirs.
    form.retranslate();
    const std::vector<Text> after = texts_of(ui_window);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(after[i].text, before[i].text) << before[i].where.toStdString();
}

namespace {

struct EnglishCase
{
    const char* label;
    FormKind form;
    const char* file;
};

void PrintTo(const EnglishCase& c, std::ostream* os)
{
    *os << c.label;
}

class OurEnglish : public ::testing::TestWithParam<EnglishCase>
{
};

} // namespace

TEST_P(OurEnglish, CoversEveryChineseTextOfTheForm)
{
    const EnglishCase& c = GetParam();
    TsTranslator translator;
    ASSERT_TRUE(translator.read(translations_dir() + c.file)) << c.file;
    FormHost form = c.form.make();
    const std::vector<Text> before = texts_of(form.window.get());
    Installed installed(&translator);
    form.retranslate();
    const std::vector<Text> after = texts_of(form.window.get());
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(before[i].where.toStdString() + ": " + before[i].text.toStdString());
        if (has_chinese(before[i].text)) {
            // Only texts containing Chinese are checked: they must change and lose all Chinese,
            // while texts such as numbers or Latin captions may stay as they are.
            EXPECT_NE(after[i].text, before[i].text);
            EXPECT_FALSE(has_chinese(after[i].text));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, OurEnglish,
    ::testing::Values(EnglishCase { "MainWindow", kMain, "mainwindow_en.ts" },
        EnglishCase { "Graphics", kGraphics, "en_US.ts" },
        EnglishCase { "Settings", kSettings, "en_US.ts" },
        EnglishCase { "Updates", kUpdates, "updates_en.ts" }),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FormTranslation, EnglishTabTitleAndSetButtonsDiffer)
{
    // "设置" is both the last tab's title and the caption of several buttons.
    TsTranslator translator;
    ASSERT_TRUE(translator.read(translations_dir() + "mainwindow_en.ts"));
    // Installed before make, so the retranslateUi that uic's setupUi calls already yields the
    // English texts.
    Installed installed(&translator);
    FormHost form = kMain.make();
    auto* tabs = form.window->findChild<QTabWidget*>("tabWidget");
    auto* button = form.window->findChild<QPushButton*>("set_protocol_bt");
    // Index 3 is the last of the four tab pages. The tab title and the button caption share
    // context and source, so only distinct disambiguations with their own entries can make them
    // read differently.
    EXPECT_EQ(tabs->tabText(3), "Settings");
    EXPECT_EQ(button->text(), "Set");
}

TEST(FormTranslation, SharedDialogSettingsTextsAgreeAcrossFiles)
{
    // Both files hold "DialogSettings"; whichever translator answers first must say the same.
    TsTranslator settings, updates;
    ASSERT_TRUE(settings.read(translations_dir() + "en_US.ts"));
    ASSERT_TRUE(updates.read(translations_dir() + "updates_en.ts"));
    int shared = 0;
    // Only keys present in both files under DialogSettings are compared; entries found in one file
    // alone are skipped.
    for (const auto& [key, text] : updates.entries_) {
        if (std::get<0>(key) != "DialogSettings")
            continue;
        const auto it = settings.entries_.find(key);
        if (it == settings.entries_.end())
            continue;
        ++shared;
        EXPECT_EQ(it->second, text) << std::get<1>(key).toStdString();
    }
    EXPECT_GE(shared, 2); // the window title and the firmware button
}

TEST(FormTranslation, FormAndWindowCodeGiveATextTheSameEnglish)
{
    // The code puts some form texts back (the auto-scale and pause buttons): a text that both
    // the form ("MainWindow") and the window's code ("RNLMainwindow") translate reads the same.
    TsTranslator main;
    ASSERT_TRUE(main.read(translations_dir() + "mainwindow_en.ts"));
    int shared = 0;
    for (const auto& [key, text] : main.entries_) {
        const auto& [context, source, comment] = key;
        if (context != "MainWindow")
            continue;
        // Looks up the same source and disambiguation under the window code's context; sources
        // that only one of the two contexts translates are skipped.
        const auto it = main.entries_.find({ QStringLiteral("RNLMainwindow"), source, comment });
        if (it == main.entries_.end())
            continue;
        ++shared;
        EXPECT_EQ(it->second, text) << source.toStdString();
    }
    EXPECT_GE(shared, 3); // 适应, 暂停, 录制 at least
}
