// Shows one window form with nothing behind it, so its layout can be looked at and screenshot.
//   kvt-form-viewer mainwindow|graphics|settings|updates [--english] [--page N]
// The main window opens at 920 x 800, as the program sizes it; the dialogs keep their fixed size.
#include "graphics_ui.h"
#include "mainwindow_ui.h"
#include "settings_ui.h"
#include "updates_ui.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Every bad command line ends here: usage goes to stderr and the exit code is 2.
int usage()
{
    std::fprintf(stderr,
        "usage: kvt-form-viewer mainwindow|graphics|settings|updates [--english] "
        "[--page N]\n");
    return 2;
}

// Form is a generated UI class and Window is the widget it is built on. adjust, when set, runs
// after setupUi and before show, so a resize or a tab choice is in place for the first layout.
template <class Form, class Window>
int show_form(Window& window, const std::function<void(Form&)>& adjust)
{
    Form form;
    form.setupUi(&window);
    if (adjust)
        adjust(form);
    window.show();
    // The layout may not fit the asked-for size; say what the window really got.
    QTimer::singleShot(500, &window, [&window] {
        std::fprintf(stderr, "size %dx%d, layout minimum %dx%d\n", window.width(), window.height(),
            window.minimumSizeHint().width(), window.minimumSizeHint().height());
        for (const char* name : { "frameGraph", "frameOutputSetting" }) {
            // The template keyword is needed because Window is a dependent type.
            if (const auto* part = window.template findChild<QWidget*>(name))
                std::fprintf(stderr, "  %s: %dx%d, minimum %dx%d\n", name, part->width(),
                    part->height(), part->minimumSizeHint().width(),
                    part->minimumSizeHint().height());
        }
    });
    // Blocks until the window closes; the window captured by the timer outlives this call because
    // the caller owns it.
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString form_name = args.first();
    bool english = false;
    int page = -1;
    // After the form name only --english and --page N are accepted; an unknown word, a --page with
    // nothing after it or a value that is not a number ends in usage.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--english") {
            english = true;
        } else if (args[i] == "--page" && i + 1 < args.size()) {
            bool ok = false;
            page = args[++i].toInt(&ok);
            if (!ok)
                return usage();
        } else {
            return usage();
        }
    }

    // Kept alive for the whole run, because installTranslator does not take ownership.
    std::vector<std::unique_ptr<QTranslator>> translators;
    if (english) {
#ifdef KVT_QM_DIR
        // All three catalogs must load from KVT_QM_DIR; if any one is missing the exit code is 1.
        for (const char* name : { "mainwindow_en", "updates_en", "en_US" }) {
            auto translator = std::make_unique<QTranslator>();
            if (!translator->load(QString::fromLatin1(name), QStringLiteral(KVT_QM_DIR))) {
                std::fprintf(stderr, "cannot load %s.qm from %s\n", name, KVT_QM_DIR);
                return 1;
            }
            QApplication::installTranslator(translator.get());
            translators.push_back(std::move(translator));
        }
#else
        std::fprintf(stderr, "built without translations\n");
        return 1;
#endif
    }

    if (form_name == "mainwindow") {
        QMainWindow window;
        return show_form<Ui::MainWindow>(window, [&](Ui::MainWindow& ui) {
            window.resize(920, 800);
            // The page only applies to the main window's tab widget; the default of -1 leaves the
            // form's own current tab.
            if (page >= 0)
                ui.tabWidget->setCurrentIndex(page);
        });
    }
    // Dialog forms get no adjust step, so they keep the size their form gives them; an unknown
    // name falls through to usage.
    QDialog dialog;
    if (form_name == "graphics")
        return show_form<Ui::DialogGraphics>(dialog, {});
    if (form_name == "settings")
        return show_form<Ui::DialogSettings>(dialog, {});
    if (form_name == "updates")
        return show_form<Ui::DialogUpdates>(dialog, {});
    return usage();
}
