/*
 * Answers each prompt from a queue of scripted answers. The answer_* calls append to answers_;
 * each prompt method first records the request in shown_, then take() removes the front answer
 * only when its kind fits. When it does not fit, nothing is removed, unexpected_ goes up, and the
 * prompt gets its cancel value. The constructor installs this object through set_prompts and keeps
 * the one it replaced, which the destructor puts back, so nested instances restore correctly only
 * when they are destroyed in reverse order.
 */
#include "scripted_prompts.h"

namespace kvt::test {

ScriptedPrompts::ScriptedPrompts() : previous_(set_prompts(this)) { }

ScriptedPrompts::~ScriptedPrompts()
{
    set_prompts(previous_);
}

void ScriptedPrompts::answer_custom(CustomAnswer answer)
{
    Answer a;
    a.kind = Kind::Custom;
    a.custom = answer;
    answers_.push_back(a);
}

void ScriptedPrompts::answer_standard(QMessageBox::StandardButton button)
{
    Answer a;
    a.kind = Kind::Standard;
    a.button = button;
    answers_.push_back(a);
}

void ScriptedPrompts::answer_choice(int index)
{
    Answer a;
    a.kind = Kind::Choice;
    a.index = index;
    answers_.push_back(a);
}

void ScriptedPrompts::answer_file(const QString& path)
{
    // One kind of answer serves both dialogs; take() matches either.
    Answer a;
    a.kind = Kind::OpenFile;
    a.path = path;
    answers_.push_back(a);
}

bool ScriptedPrompts::take(Kind kind, Answer& out)
{
    const auto file_kind = [](Kind k) { return k == Kind::OpenFile || k == Kind::SaveFile; };
    if (!answers_.empty()) {
        const Kind front = answers_.front().kind;
        // A front answer of another kind stays queued, so one prompt that finds no answer does not
        // shift the script: the answer waits for a prompt of its own kind. OpenFile and SaveFile
        // count as the same kind.
        if (front == kind || (file_kind(front) && file_kind(kind))) {
            out = answers_.front();
            answers_.pop_front();
            return true;
        }
    }
    ++unexpected_;
    return false;
}

bool ScriptedPrompts::custom_box(const CustomBoxRequest& request)
{
    Shown s { Kind::Custom, request.title, request.message, request, {}, {}, {} };
    shown_.push_back(s);
    for (;;) {
        Answer a;
        // The loop lets one box use several answers: with press_action(0) then yes() queued, the
        // first pass runs action 0, and if that leaves the box open, the second pass answers it
        // with Yes.
        if (!take(Kind::Custom, a))
            return false; // as Escape
        switch (a.custom.kind) {
        case CustomAnswer::Kind::Yes:
            // Returns whatever request.question holds, so Yes or ok() gives true only on a box
            // that asks a question.
            return request.question;
        case CustomAnswer::Kind::No:
        case CustomAnswer::Kind::Escape:
            return false;
        case CustomAnswer::Kind::Action:
            // An index outside the box's extra actions is counted as unexpected and closes the box
            // as Escape; the answer is still used up.
            if (a.custom.action < 0 || a.custom.action >= request.additional_actions.size()) {
                ++unexpected_;
                return false;
            }
            // A true result from the action closes the box with false; a false result keeps the
            // box open for the next answer.
            if (run_box_action(request.additional_actions.at(a.custom.action)))
                return false;
            break; // the box stays open: the next answer is for it too
        }
    }
}

QMessageBox::StandardButton ScriptedPrompts::standard_box(const StandardBoxRequest& request)
{
    Shown s { Kind::Standard, request.title, request.text, {}, request, {}, {} };
    shown_.push_back(s);
    Answer a;
    if (!take(Kind::Standard, a))
        return escape_button(request.buttons);
    return a.button;
}

int ScriptedPrompts::choice_box(const ChoiceBoxRequest& request)
{
    Shown s { Kind::Choice, request.title, request.text, {}, {}, request, {} };
    shown_.push_back(s);
    Answer a;
    if (!take(Kind::Choice, a))
        return -1;
    return a.index;
}

QString ScriptedPrompts::file_answer(Kind kind, const FileDialogRequest& request)
{
    Shown s { kind, request.title, {}, {}, {}, {}, request };
    shown_.push_back(s);
    Answer a;
    if (!take(kind, a))
        return {};
    return a.path;
}

QString ScriptedPrompts::open_file(const FileDialogRequest& request)
{
    return file_answer(Kind::OpenFile, request);
}

QString ScriptedPrompts::save_file(const FileDialogRequest& request)
{
    return file_answer(Kind::SaveFile, request);
}

QMessageBox::StandardButton escape_button(QMessageBox::StandardButtons buttons)
{
    // Tries Cancel, then No, then Abort: for example, Yes|No|Cancel gives Cancel and Yes|No gives
    // No.
    for (QMessageBox::StandardButton b :
        { QMessageBox::Cancel, QMessageBox::No, QMessageBox::Abort })
        if (buttons.testFlag(b))
            return b;
    // Only a box whose buttons are exactly Ok gets Ok; Ok|Help gets NoButton.
    if (buttons == QMessageBox::Ok)
        return QMessageBox::Ok;
    return QMessageBox::NoButton;
}

} // namespace kvt::test
