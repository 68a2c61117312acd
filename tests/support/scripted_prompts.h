// Scripted answers for every box and file dialog shown through the prompt seam. Constructing
// one installs it for the process; destroying it puts back what was there. GUI thread only.
//
// Controls:
//   answer_custom(CustomAnswer)   next frameless box: yes/ok, no, escape, or press extra action i
//   answer_standard(button)       next standard box: the button that closes it
//   answer_choice(index)          next custom-button box: choice index, or -1 for cancel
//   answer_file(path)             next open or save dialog: the path, or "" for cancel
//   shown()                       every prompt seen, in order, with its request
//   unexpected()                  prompts that found no answer of their kind; they were
//                                 answered as cancelled (Escape, -1, empty path)
//   pending()                     scripted answers not used yet
#pragma once

#include "prompts.h"

#include <deque>
#include <vector>

namespace kvt::test {

struct CustomAnswer
{
    enum class Kind { Yes, No, Escape, Action };
    Kind kind = Kind::Escape;
    int action = -1;

    static CustomAnswer yes() { return { Kind::Yes, -1 }; }

    /// The OK button of a plain box.
    static CustomAnswer ok() { return { Kind::Yes, -1 }; }

    static CustomAnswer no() { return { Kind::No, -1 }; }

    static CustomAnswer escape() { return { Kind::Escape, -1 }; }

    /// Presses the extra button at `index`; when its action keeps the box open, the next
    /// scripted answer goes to the same box.
    static CustomAnswer press_action(int index) { return { Kind::Action, index }; }
};

class ScriptedPrompts : public Prompts
{
public:
    enum class Kind { Custom, Standard, Choice, OpenFile, SaveFile };

    struct Shown
    {
        Kind kind;
        QString title;
        QString text; // message or text; empty for file dialogs
        CustomBoxRequest custom;
        StandardBoxRequest standard;
        ChoiceBoxRequest choice;
        FileDialogRequest file;
    };

    ScriptedPrompts();
    ~ScriptedPrompts() override;
    ScriptedPrompts(const ScriptedPrompts&) = delete;
    ScriptedPrompts& operator=(const ScriptedPrompts&) = delete;

    void answer_custom(CustomAnswer answer);
    void answer_standard(QMessageBox::StandardButton button);
    void answer_choice(int index);
    void answer_file(const QString& path);

    const std::vector<Shown>& shown() const { return shown_; }

    int unexpected() const { return unexpected_; }

    int pending() const { return static_cast<int>(answers_.size()); }

    bool custom_box(const CustomBoxRequest& request) override;
    QMessageBox::StandardButton standard_box(const StandardBoxRequest& request) override;
    int choice_box(const ChoiceBoxRequest& request) override;
    QString open_file(const FileDialogRequest& request) override;
    QString save_file(const FileDialogRequest& request) override;

private:
    struct Answer
    {
        Kind kind = Kind::Custom;
        CustomAnswer custom;
        QMessageBox::StandardButton button = QMessageBox::NoButton;
        int index = -1;
        QString path;
    };

    /// Takes the next answer when it is of `kind`; false (and counted) otherwise.
    bool take(Kind kind, Answer& out);
    QString file_answer(Kind kind, const FileDialogRequest& request);

    std::deque<Answer> answers_;
    std::vector<Shown> shown_;
    int unexpected_ = 0;
    Prompts* previous_ = nullptr;
};

/// What Escape gives on a standard box with these buttons.
QMessageBox::StandardButton escape_button(QMessageBox::StandardButtons buttons);

} // namespace kvt::test
