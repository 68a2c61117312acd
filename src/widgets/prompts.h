// The prompt seam: every message box and file dialog of the program is shown through the
// installed Prompts object. By default that is DialogPrompts, which shows the real dialogs;
// tests install a scripted one so that a box is answered without a modal loop.
// GUI thread only; one installation for the whole process.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class QWidget;

namespace kvt {

/// An extra button of the frameless box: its text and its action. The action's true closes
/// the box; false (or an exception, which is logged) leaves it open.
using BoxAction = std::pair<QString, std::function<bool()>>;
using BoxActions = QList<BoxAction>;

/// Runs one extra action. Returns true when the box should close.
bool run_box_action(const BoxAction& action);

/// The frameless box (CustomMessageBox).
struct CustomBoxRequest
{
    QWidget* parent = nullptr;
    QString title;
    QString message;
    bool question = false;
    BoxActions additional_actions;
    QStringList override_key_strs;
};

/// A standard message box. Texts are plain unless `format` asks for rich text.
struct StandardBoxRequest
{
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::PlainText;
    QString informative_text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    bool stay_on_top = false;
    /// Texts in place of the standard labels of some buttons (Open as "前往官网", say).
    QList<QPair<QMessageBox::StandardButton, QString>> button_texts;
};

/// A box with buttons of its own: `choices` in order, then `cancel_text`, which is also what
/// Escape and closing the box mean.
struct ChoiceBoxRequest
{
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::Question;
    QString title;
    QString text;
    QStringList choices;
    QString cancel_text;
};

/// An open-file or save-file dialog: title, proposed path (file or folder) and filter.
struct FileDialogRequest
{
    QWidget* parent = nullptr;
    QString title;
    QString path;
    QString filter;
};

class Prompts
{
public:
    virtual ~Prompts() = default;

    /// The frameless box. True only when a question was answered with Yes.
    virtual bool custom_box(const CustomBoxRequest& request) = 0;
    /// The button that closed the box; Escape gives the box's escape button.
    virtual QMessageBox::StandardButton standard_box(const StandardBoxRequest& request) = 0;
    /// Index into `choices` of the button pressed, or -1 for cancel.
    virtual int choice_box(const ChoiceBoxRequest& request) = 0;
    /// The chosen path, or an empty text when cancelled.
    virtual QString open_file(const FileDialogRequest& request) = 0;
    virtual QString save_file(const FileDialogRequest& request) = 0;
};

/// The real dialogs.
class DialogPrompts : public Prompts
{
public:
    bool custom_box(const CustomBoxRequest& request) override;
    QMessageBox::StandardButton standard_box(const StandardBoxRequest& request) override;
    int choice_box(const ChoiceBoxRequest& request) override;
    QString open_file(const FileDialogRequest& request) override;
    QString save_file(const FileDialogRequest& request) override;
};

/// The installed prompts (the real dialogs unless a test installed others).
Prompts& prompts();
/// Installs `p` for the whole process (not owned); nullptr restores the real dialogs.
/// Returns what was installed before.
Prompts* set_prompts(Prompts* p);

// Callers' shorthands for the standard boxes and file dialogs, all through prompts().
QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
    Qt::TextFormat format = Qt::PlainText);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
    Qt::TextFormat format = Qt::PlainText);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
    Qt::TextFormat format = Qt::PlainText);
/// Yes and No; true only for Yes.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButton default_button = QMessageBox::NoButton);
int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& choices,
    const QString& cancel_text);
QString get_open_file_name(
    QWidget* parent, const QString& title, const QString& path, const QString& filter);
QString get_save_file_name(
    QWidget* parent, const QString& title, const QString& path, const QString& filter);

} // namespace kvt
