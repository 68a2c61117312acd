/*
 * Tests the prompt layer in two parts. ScriptedPrompts, while it exists, is what kvt::prompts()
 * returns: it answers queued replies in order, records each prompt it is shown and counts prompts
 * that arrive with no reply queued. DialogPrompts is the real Qt message-box side, driven by a
 * timer that finds the active modal box while that box's own event loop runs. The scripted tests
 * call the public helpers (CustomMessageBox, kvt::choose, kvt::ask_yes_no and the file pickers),
 * so they check that calls are routed to the installed prompts as well as the script's
 * bookkeeping.
 */
#include "custom_message_box.h"
#include "prompts.h"
#include "scripted_prompts.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace {

using kvt::test::CustomAnswer;
using kvt::test::ScriptedPrompts;

TEST(ScriptedPrompts, AnswersFramelessBoxesInOrderAndRecordsThem)
{
    // The script installs itself when constructed, so the prompts below reach it instead of
    // opening real windows.
    ScriptedPrompts script;
    // Answers are used first in, first out: yes for the first question, no for the second and ok
    // for the plain message.
    script.answer_custom(CustomAnswer::yes());
    script.answer_custom(CustomAnswer::no());
    script.answer_custom(CustomAnswer::ok());

    EXPECT_TRUE(CustomMessageBox::question(nullptr, "连接", "是否连接？"));
    EXPECT_FALSE(CustomMessageBox::question(nullptr, "连接", "again?"));
    CustomMessageBox::message(nullptr, "完成", "saved");

    // shown() keeps one record per prompt in call order; index 2 is the message box, which is not
    // marked as a question.
    ASSERT_EQ(script.shown().size(), 3u);
    EXPECT_EQ(script.shown()[0].title, "连接");
    EXPECT_TRUE(script.shown()[0].custom.question);
    EXPECT_EQ(script.shown()[2].text, "saved");
    EXPECT_FALSE(script.shown()[2].custom.question);
    // Zero unexpected and zero pending means the three queued answers matched the three prompts
    // exactly.
    EXPECT_EQ(script.unexpected(), 0);
    EXPECT_EQ(script.pending(), 0);
}

TEST(ScriptedPrompts, ExtraActionsRunAndMayKeepTheBoxOpen)
{
    ScriptedPrompts script;
    int calls = 0;
    // Action 0 returns false on its first call (calls becomes 1) and true on its second (calls
    // becomes 2); action 1 always throws.
    kvt::BoxActions actions { { "打开文件路径", [&calls] { return ++calls >= 2; } },
        { "broken", []() -> bool { throw std::runtime_error("x"); } } };
    // First press keeps it open, a throwing action keeps it open, the second press closes it.
    script.answer_custom(CustomAnswer::press_action(0));
    // A throwing action is treated like one that returns false, so the box stays open for the next
    // press.
    script.answer_custom(CustomAnswer::press_action(1));
    script.answer_custom(CustomAnswer::press_action(0));
    // All three presses go to this one box, because it closes only when an action returns true, so
    // shown() ends with a single record.
    CustomMessageBox::message(nullptr, "t", "m", actions);
    // The count is 2, not 3, because the throwing press belongs to a different action.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(script.pending(), 0);
    EXPECT_EQ(script.shown().size(), 1u);
}

TEST(ScriptedPrompts, UnscriptedPromptsAreCountedAndCancelled)
{
    // No answers are queued, so each of the four prompts below is counted as unexpected and gets
    // its cancel result: false, an empty name, -1 and false.
    ScriptedPrompts script;
    EXPECT_FALSE(CustomMessageBox::question(nullptr, "t", "m"));
    EXPECT_EQ(
        kvt::get_save_file_name(nullptr, "保存数据", "/tmp/KVT_data.csv", "CSV Files (*.csv)"), "");
    EXPECT_EQ(kvt::choose(nullptr, "实时功率调节选项", "请选择功率调节模式：",
                  { "设置自定义功率", "恢复默认功率" }, "取消"),
        -1);
    EXPECT_FALSE(kvt::ask_yes_no(nullptr, "t", "m", QMessageBox::No));
    EXPECT_EQ(script.unexpected(), 4);

    // Each record keeps the request fields for its kind: index 1 is the save dialog with its start
    // path and filter, index 2 the choice with its two entries, and index 3 the yes/no box with
    // its default button.
    const auto& file = script.shown()[1];
    EXPECT_EQ(file.kind, ScriptedPrompts::Kind::SaveFile);
    EXPECT_EQ(file.file.path, "/tmp/KVT_data.csv");
    EXPECT_EQ(file.file.filter, "CSV Files (*.csv)");
    EXPECT_EQ(script.shown()[2].choice.choices.size(), 2);
    EXPECT_EQ(script.shown()[3].standard.default_button, QMessageBox::No);
}

TEST(ScriptedPrompts, StandardChoiceAndFileAnswers)
{
    ScriptedPrompts script;
    // The answers are queued in the same order as the four calls below, and each call takes the
    // next one whatever its kind.
    script.answer_standard(QMessageBox::Yes);
    script.answer_choice(1);
    script.answer_file("/data/model.csv");
    script.answer_standard(QMessageBox::Ok);
    EXPECT_TRUE(kvt::ask_yes_no(nullptr, "确认恢复出厂设置", "确定？", QMessageBox::No));
    EXPECT_EQ(kvt::choose(nullptr, "t", "m", { "a", "b" }, "取消"), 1);
    EXPECT_EQ(kvt::get_open_file_name(nullptr, "打开", "", "CSV文件 (*.csv)"), "/data/model.csv");
    // information returns the scripted Ok, and record 3 shows the request carried the Information
    // icon and the rich text format that was passed in.
    EXPECT_EQ(kvt::information(nullptr, "help", "<h3>x</h3>", Qt::RichText), QMessageBox::Ok);
    EXPECT_EQ(script.shown()[3].standard.format, Qt::RichText);
    EXPECT_EQ(script.shown()[3].standard.icon, QMessageBox::Information);
    EXPECT_EQ(script.unexpected(), 0);
}

TEST(ScriptedPrompts, RemovingTheScriptRestoresTheRealDialogs)
{
    // Captured before any script exists, so it can be compared once both scripts are gone.
    kvt::Prompts* real = &kvt::prompts();
    {
        ScriptedPrompts outer;
        {
            // Scripts nest: the newest one is current, and destroying it makes the enclosing one
            // current again, then the original.
            ScriptedPrompts inner;
            EXPECT_EQ(&kvt::prompts(), &inner);
        }
        EXPECT_EQ(&kvt::prompts(), &outer);
    }
    EXPECT_EQ(&kvt::prompts(), real);
}

// The real standard boxes, driven while their own loop runs.
class DialogPromptsTest : public ::testing::Test
{
protected:
    // Arms a 5 ms repeating timer owned by owner; on the first tick where the active modal widget
    // is a QMessageBox, it stops the timer and runs step on that box. It must be called before the
    // blocking standard_box or choice_box call, because the timer can only fire inside that box's
    // event loop.
    template <typename Step> void drive(Step step)
    {
        auto* timer = new QTimer(&owner);
        timer->setInterval(5);
        // timer and step are captured by value, so the slot still has them after drive has
        // returned.
        QObject::connect(timer, &QTimer::timeout, [timer, step] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                timer->stop();
                step(*box);
            }
        });
        timer->start();
    }

    // Parent of every driving timer, so the timers are deleted with the fixture.
    QObject owner;
    // The real dialogs, called directly rather than through kvt::prompts().
    kvt::DialogPrompts real;
};

TEST_F(DialogPromptsTest, StandardBoxShowsItsTextFormatAndDefault)
{
    Qt::TextFormat format = Qt::AutoText;
    QString text;
    QAbstractButton* default_button = nullptr;
    QAbstractButton* no_button = nullptr;
    drive([&](QMessageBox& box) {
        format = box.textFormat();
        text = box.text();
        default_button = box.defaultButton();
        no_button = box.button(QMessageBox::No);
        // Escape on this Yes/No box gives No, which is the result expected below.
        QTest::keyClick(&box, Qt::Key_Escape);
    });
    kvt::StandardBoxRequest r;
    r.icon = QMessageBox::Question;
    r.title = "确认停止";
    r.text = "<b>server text</b>";
    r.buttons = QMessageBox::Yes | QMessageBox::No;
    r.default_button = QMessageBox::No;
    EXPECT_EQ(real.standard_box(r), QMessageBox::No);
    // The request leaves format unset and the box shows PlainText, so the markup in the text is
    // displayed literally.
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(text, "<b>server text</b>");
    // Comparing button pointers shows that default_button made the No button the box's default.
    EXPECT_EQ(default_button, no_button);

    drive([&](QMessageBox& box) {
        format = box.textFormat();
        box.button(QMessageBox::Ok)->click();
    });
    // Only text and format are set here, yet the box must still offer an Ok button to click.
    kvt::StandardBoxRequest help;
    help.text = "<h3>帮助</h3>";
    help.format = Qt::RichText;
    EXPECT_EQ(real.standard_box(help), QMessageBox::Ok);
    EXPECT_EQ(format, Qt::RichText);
}

TEST_F(DialogPromptsTest, MarkupInEveryLabelShowsAsTextAndOpensNoLink)
{
    // The reason carries an anchor tag, so the test can see whether any label renders it or would
    // follow it.
    const QString reason = QStringLiteral("404 <a href=\"http://evil.invalid/\">下载</a>");

    struct Label
    {
        QString name;
        Qt::TextFormat format;
        bool opens_links;
        QString text;
    };

    // Runs twice, once with a plain main text and once with a rich help text; both times the
    // informative text carries the markup.
    for (const Qt::TextFormat main_format : { Qt::PlainText, Qt::RichText }) {
        SCOPED_TRACE(main_format == Qt::PlainText ? "plain box" : "rich help box");
        std::vector<Label> labels;
        drive([&](QMessageBox& box) {
            // Records every label in the box, Qt's own included, before closing it.
            for (QLabel* l : box.findChildren<QLabel*>())
                labels.push_back(
                    { l->objectName(), l->textFormat(), l->openExternalLinks(), l->text() });
            box.button(QMessageBox::Ok)->click();
        });
        kvt::StandardBoxRequest r;
        r.icon = QMessageBox::Critical;
        r.title = "下载失败";
        r.text = main_format == Qt::PlainText ? reason : QStringLiteral("<h3>帮助</h3>");
        r.format = main_format;
        r.informative_text = reason;
        real.standard_box(r);
        bool informative_seen = false;
        for (const Label& l : labels) {
            SCOPED_TRACE(l.name.toStdString());
            // No label may open external links, whatever its format.
            EXPECT_FALSE(l.opens_links);
            // The informative label is found by its Qt object name and must stay plain, showing
            // the reason unchanged, even when the main text is rich.
            if (l.name == QLatin1String("qt_msgbox_informativelabel")) {
                informative_seen = true;
                EXPECT_EQ(l.format, Qt::PlainText);
                EXPECT_EQ(l.text, reason);
            }
        }
        EXPECT_TRUE(informative_seen);
    }
}

TEST_F(DialogPromptsTest, ChoiceBoxGivesIndexOrCancel)
{
    struct Case
    {
        const char* name;
        int press; // choice index, -1 the cancel button, -2 Escape
        int expected;
    };

    // Escape counts as cancel, so both cancel cases expect -1.
    const Case cases[] = { { "first", 0, 0 }, { "second", 1, 1 }, { "cancel", -1, -1 },
        { "escape", -2, -1 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList order;
        drive([&](QMessageBox& box) {
            // Button texts are collected before any press, so the check for the cancel button also
            // covers the Escape case.
            for (QAbstractButton* b : box.buttons())
                order << b->text();
            if (c.press == -2) {
                QTest::keyClick(&box, Qt::Key_Escape);
                return;
            }
            const QString want =
                c.press == -1 ? "取消" : (c.press == 0 ? "设置自定义功率" : "恢复默认功率");
            // Buttons are matched by text, not by position, so the test does not depend on the
            // order the box lays them out.
            for (QAbstractButton* b : box.buttons())
                if (b->text() == want)
                    b->click();
        });
        kvt::ChoiceBoxRequest r;
        r.title = "实时功率调节选项";
        r.text = "请选择功率调节模式：";
        r.choices = QStringList { "设置自定义功率", "恢复默认功率" };
        r.cancel_text = "取消";
        EXPECT_EQ(real.choice_box(r), c.expected);
        EXPECT_TRUE(order.contains("取消"));
    }
}

} // namespace
