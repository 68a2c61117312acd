#include "app_context.h"

#include <stdexcept>

namespace kvt {

namespace {

    AppContext* g_context = nullptr; // constant-initialised; main installs the real one

} // namespace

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

AppContext& app_context()
{
    if (!g_context)
        throw std::logic_error("no application context installed");
    return *g_context;
}

AppContext* app_context_if_any()
{
    return g_context;
}

AppContextScope::AppContextScope(AppContext& ctx) : previous_(g_context)
{
    g_context = &ctx;
}

AppContextScope::~AppContextScope()
{
    g_context = previous_;
}

} // namespace kvt
