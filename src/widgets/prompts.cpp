/*
 * Implements the prompt seam. prompts() returns the object given to set_prompts, or else a
 * DialogPrompts made on first use, and each shorthand below fills a request struct and hands it to
 * that object. DialogPrompts shows real modal dialogs: CustomMessageBox for the frameless box,
 * QMessageBox for standard and choice boxes, and QFileDialog for files. run_box_action runs the
 * extra buttons of CustomMessageBox.
 */
#include "prompts.h"

#include "custom_message_box.h"
#include "kvt_log.h"
#include "kvt_loggers.h"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

#include <exception>

namespace kvt {

namespace {

    // This pointer is not owned; null means the real dialogs.
    Prompts* installed = nullptr;

    DialogPrompts& real_prompts()
    {
        static DialogPrompts p;
        return p;
    }

} // namespace

bool run_box_action(const BoxAction& action)
{
    // A button without an action simply closes the box.
    if (!action.second)
        return true;
    // An exception is caught here, logged with the button's text and counted as false, so the box
    // stays open.
    try {
        return action.second();
    } catch (const std::exception& e) {
        custom_log().error("Action \"{}\" of a message box failed: {}", action.first, e.what());
    } catch (...) {
        custom_log().error("Action \"{}\" of a message box failed", action.first);
    }
    return false;
}

namespace {

    // QMessageBox makes its informative label guess the format and open links: texts in boxes
    // may come from the server or the tester, so every label shows text and opens nothing.
    void keep_labels_plain(QMessageBox& box)
    {
        for (QLabel* label : box.findChildren<QLabel*>()) {
            label->setOpenExternalLinks(false);
            // Only the informative label is forced to plain text; the main label keeps the format
            // the request chose.
            if (label->objectName() == QLatin1String("qt_msgbox_informativelabel"))
                label->setTextFormat(Qt::PlainText);
        }
    }

} // namespace

bool DialogPrompts::custom_box(const CustomBoxRequest& r)
{
    CustomMessageBox box(
        r.parent, r.title, r.message, r.question, r.additional_actions, r.override_key_strs);
    // A notice box returns false even when OK closed it, since only a question can answer yes.
    return r.question && box.result();
}

QMessageBox::StandardButton DialogPrompts::standard_box(const StandardBoxRequest& r)
{
    QMessageBox box(r.icon, r.title, r.text, r.buttons, r.parent);
    box.setTextFormat(r.format);
    if (!r.informative_text.isEmpty())
        box.setInformativeText(r.informative_text);
    if (r.default_button != QMessageBox::NoButton)
        box.setDefaultButton(r.default_button);
    // Buttons not among r.buttons have no QAbstractButton and are skipped.
    for (const auto& [which, text] : r.button_texts) {
        if (QAbstractButton* b = box.button(which))
            b->setText(text);
    }
    if (r.stay_on_top)
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    keep_labels_plain(box);
    // With standard buttons, exec() returns the pressed button's StandardButton value.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

int DialogPrompts::choice_box(const ChoiceBoxRequest& r)
{
    QMessageBox box(r.icon, r.title, r.text, QMessageBox::NoButton, r.parent);
    box.setTextFormat(Qt::PlainText);
    QList<QAbstractButton*> choices;
    for (const QString& c : r.choices)
        choices.append(box.addButton(c, QMessageBox::ActionRole));
    QPushButton* cancel = box.addButton(r.cancel_text, QMessageBox::RejectRole);
    box.setEscapeButton(cancel);
    keep_labels_plain(box);
    box.exec();
    // Cancel, Escape and closing give the cancel button or no button, and neither is in choices,
    // so indexOf returns -1. With choices {A,B}, pressing B returns 1.
    return choices.indexOf(box.clickedButton());
}

QString DialogPrompts::open_file(const FileDialogRequest& r)
{
    return QFileDialog::getOpenFileName(r.parent, r.title, r.path, r.filter);
}

QString DialogPrompts::save_file(const FileDialogRequest& r)
{
    return QFileDialog::getSaveFileName(r.parent, r.title, r.path, r.filter);
}

Prompts& prompts()
{
    return installed ? *installed : real_prompts();
}

Prompts* set_prompts(Prompts* p)
{
    // Returning the previous object lets a test put it back when it ends.
    Prompts* before = installed;
    installed = p;
    return before;
}

namespace {

    QMessageBox::StandardButton standard(QWidget* parent, QMessageBox::Icon icon,
        const QString& title, const QString& text, Qt::TextFormat format)
    {
        StandardBoxRequest r;
        r.parent = parent;
        r.icon = icon;
        r.title = title;
        r.text = text;
        r.format = format;
        // Only the icon, texts and format are set; the request's defaults give one OK button and
        // no default button.
        return prompts().standard_box(r);
    }

} // namespace

QMessageBox::StandardButton information(
    QWidget* parent, const QString& title, const QString& text, Qt::TextFormat format)
{
    return standard(parent, QMessageBox::Information, title, text, format);
}

QMessageBox::StandardButton warning(
    QWidget* parent, const QString& title, const QString& text, Qt::TextFormat format)
{
    return standard(parent, QMessageBox::Warning, title, text, format);
}

QMessageBox::StandardButton critical(
    QWidget* parent, const QString& title, const QString& text, Qt::TextFormat format)
{
    return standard(parent, QMessageBox::Critical, title, text, format);
}

bool ask_yes_no(QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButton default_button)
{
    StandardBoxRequest r;
    r.parent = parent;
    r.icon = QMessageBox::Question;
    r.title = title;
    r.text = text;
    r.buttons = QMessageBox::Yes | QMessageBox::No;
    r.default_button = default_button;
    // Any answer but Yes, Escape included, is false.
    return prompts().standard_box(r) == QMessageBox::Yes;
}

int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& choices,
    const QString& cancel_text)
{
    ChoiceBoxRequest r;
    r.parent = parent;
    r.title = title;
    r.text = text;
    r.choices = choices;
    r.cancel_text = cancel_text;
    return prompts().choice_box(r);
}

QString get_open_file_name(
    QWidget* parent, const QString& title, const QString& path, const QString& filter)
{
    // The braces follow the field order of FileDialogRequest: parent, title, path, filter.
    return prompts().open_file({ parent, title, path, filter });
}

QString get_save_file_name(
    QWidget* parent, const QString& title, const QString& path, const QString& filter)
{
    return prompts().save_file({ parent, title, path, filter });
}

} // namespace kvt
