// The frameless modal box for notices, warnings and yes/no questions. Building one shows it and
// returns only when the user has closed it; timers and other events keep running meanwhile.
// Callers go through the static helpers, which pass the prompt seam. GUI thread only.
#pragma once

#include "prompts.h"

#include <QDialog>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QStringList>

class CustomTitleBar;
class QLabel;

namespace kvt {
class FramelessWindow;
}

class CustomMessageBox : public QDialog
{
    Q_OBJECT

public:
    /// Builds, shows and runs the box. `question` gives Yes and No instead of OK; each extra
    /// action adds a button after them; `override_key_strs` replace the OK/Yes and the No text.
    /// Title and message are shown as plain text.
    CustomMessageBox(QWidget* parent, const QString& title, const QString& message,
        bool question = false, const kvt::BoxActions& additional_actions = {},
        const QStringList& override_key_strs = {});

    /// A plain box (one OK button and the extra actions), through the prompt seam.
    static void message(QWidget* parent, const QString& title, const QString& message,
        const kvt::BoxActions& additional_actions = {}, const QStringList& override_key_strs = {});
    /// A Yes/No box through the prompt seam: true only when Yes was pressed.
    static bool question(QWidget* parent, const QString& title, const QString& message);

    /// True only after Yes or OK; every other way out leaves it false.
    bool result() const { return answer_; }

    void accept() override;
    void reject() override;

    CustomTitleBar* title_bar() const { return title_bar_; }

    QLabel* message_label() const { return message_label_; }

    /// The row's buttons, left to right.
    QList<QPushButton*> buttons() const { return buttons_; }

protected:
    /// Opens the box modally and returns when it is closed; the constructor calls it.
    void run();

private:
    QPushButton* add_button(const QString& text);
    void handle_action(int index);

    kvt::FramelessWindow* frameless_;
    CustomTitleBar* title_bar_;
    QLabel* message_label_ = nullptr;
    QList<QPushButton*> buttons_;
    kvt::BoxActions actions_;
    bool answer_ = false;
};
