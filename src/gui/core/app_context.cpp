#include "app_context.h"

namespace kvt {

AppContext::AppContext() = default;

AppContext::~AppContext()
{
    destroy_windows();
    // Translators remove themselves from the application; do it while it still exists.
    app_translators.clear();
}

void AppContext::destroy_windows()
{
    // The smaller windows first: some hold the main window as their host.
    for (std::unique_ptr<QWidget>* w : { &FloatingWindow, &DialogQiLog, &DialogResult,
             &DialogUpdates, &DialogGraphics, &DialogSettings, &MainWindow })
        w->reset();
}

} // namespace kvt
