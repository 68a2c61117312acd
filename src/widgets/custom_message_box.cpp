/*
 * Builds the frameless box and runs it from inside its constructor. A FramelessWindow strips the
 * frame and lays a fixed-size title bar over the top, and a vertical layout holds a spacer, the
 * message and a row of buttons. run() then enters the modal loop. Only the Yes or OK button goes
 * through accept(), the one place answer_ becomes true; an extra action that asks to close calls
 * the base accept, so answer_ stays false.
 */
#include "custom_message_box.h"

#include "custom_title_bar.h"
#include "frameless_window.h"
#include "global_font.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

CustomMessageBox::CustomMessageBox(QWidget* parent, const QString& title, const QString& message,
    bool question, const kvt::BoxActions& additional_actions, const QStringList& override_key_strs)
    : QDialog(parent), frameless_(new kvt::FramelessWindow(this)),
      title_bar_(new CustomTitleBar(this, title)), actions_(additional_actions)
{
    setWindowTitle(title);

    // The bar's buttons are turned off and double-click does nothing, so the box cannot be
    // maximised from its bar.
    title_bar_->set_double_click_maximize(false);
    title_bar_->set_buttons_enabled(false);
    frameless_->set_title_bar(title_bar_);
    frameless_->set_resizable(false);

    auto* content = new QVBoxLayout(this);
    content->setContentsMargins(14, 14, 14, 14);
    content->setSpacing(14);

    // Keeps the text clear of the title bar lying over the top.
    auto* spacer = new QLabel(this);
    spacer->setFixedHeight(20);
    content->addWidget(spacer);

    message_label_ = new QLabel(this);
    message_label_->setTextFormat(Qt::PlainText);
    message_label_->setText(message);
    message_label_->setWordWrap(false);
    message_label_->setFont(global_font());
    message_label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    message_label_->setAlignment(Qt::AlignCenter);
    content->addWidget(message_label_);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    content->addLayout(row);

    // The first override text wins; otherwise the default Yes text for a question and OK for a
    // notice. With question false, a second override text is never read.
    const QString first =
        override_key_strs.size() > 0 ? override_key_strs.at(0) : (question ? tr("是") : tr("确定"));
    QPushButton* ok = add_button(first);
    row->addWidget(ok);
    connect(ok, &QPushButton::clicked, this, &CustomMessageBox::accept);
    if (question) {
        const QString second = override_key_strs.size() > 1 ? override_key_strs.at(1) : tr("否");
        QPushButton* no = add_button(second);
        row->addWidget(no);
        connect(no, &QPushButton::clicked, this, &CustomMessageBox::reject);
    }
    // Each lambda keeps its index i into actions_, which handle_action checks again before using
    // it.
    for (int i = 0; i < actions_.size(); ++i) {
        QPushButton* b = add_button(actions_.at(i).first);
        row->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, i] { handle_action(i); });
    }

    // adjustSize fits the layout's content, but the title bar is not in the layout, so the width
    // is checked against the bar's hint separately.
    adjustSize();
    // The title must fit too, though the bar lies outside the layout.
    if (width() < title_bar_->sizeHint().width())
        resize(title_bar_->sizeHint().width(), height());

    // This is called last, after every button is connected, because it does not return until the
    // box is closed.
    run();
}

void CustomMessageBox::run()
{
    setWindowModality(Qt::ApplicationModal);
    // Only Yes or OK answers true: Escape, an extra action or the application quitting
    // must never count as a yes.
    answer_ = false;
    exec();
}

QPushButton* CustomMessageBox::add_button(const QString& text)
{
    auto* b = new QPushButton(text, this);
    b->setFont(global_font());
    buttons_.append(b);
    return b;
}

void CustomMessageBox::handle_action(int index)
{
    // An out-of-range index does nothing and leaves the box open.
    if (index < 0 || index >= actions_.size())
        return;
    if (kvt::run_box_action(actions_.at(index)))
        QDialog::accept(); // closes without counting as a yes
}

void CustomMessageBox::accept()
{
    // This is set before closing, so result() is ready when the constructor's run() returns.
    answer_ = true;
    QDialog::accept();
}

void CustomMessageBox::reject()
{
    // Escape and closing the window also come here, so they read as false.
    answer_ = false;
    QDialog::reject();
}

void CustomMessageBox::message(QWidget* parent, const QString& title, const QString& message,
    const kvt::BoxActions& additional_actions, const QStringList& override_key_strs)
{
    kvt::CustomBoxRequest request;
    request.parent = parent;
    request.title = title;
    request.message = message;
    request.question = false;
    request.additional_actions = additional_actions;
    request.override_key_strs = override_key_strs;
    kvt::prompts().custom_box(request);
}

bool CustomMessageBox::question(QWidget* parent, const QString& title, const QString& message)
{
    kvt::CustomBoxRequest request;
    request.parent = parent;
    request.title = title;
    request.message = message;
    request.question = true;
    return kvt::prompts().custom_box(request);
}
