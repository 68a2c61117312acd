// What the updates windows may do to the main window: read and replace its device handle, stop
// its timers and its poll, and show it as disconnected or updating. The main window implements
// it; nothing here knows the main window or the settings. GUI thread only.
#pragma once

#include "device_handle.h"

#include <QString>

#include <memory>
#include <optional>

namespace kvt {

class UpdatesHost
{
public:
    virtual ~UpdatesHost() = default;

    /// The main window's device handle `api`: a PDVarkel, a BootloaderAPI or null.
    virtual std::shared_ptr<DeviceHandle> api_handle() const = 0;
    /// Replaces `api`. The caller has closed the old handle (or means to keep it aside); the
    /// window only lets go of it.
    virtual void set_api_handle(std::shared_ptr<DeviceHandle> handle) = 0;
    /// The window's stopMyTimer: chart, readout and poll timers stop; a recording or battery
    /// simulation ends as on a disconnect.
    virtual void stop_timers() = 0;
    /// rnl_thread's set_api: stops the poll timer and takes `handle`.
    virtual void set_thread_api(std::shared_ptr<DeviceHandle> handle) = 0;

    /// The connection label labelConnectState.
    virtual void set_connection_label(const QString& text) = 0;
    /// Colours the label's text; an empty text (or "default") clears its style sheet.
    virtual void set_connection_label_color(const QString& color) = 0;
    virtual void set_connection_label_style_sheet(const QString& style_sheet) = 0;
    /// The title bar as a disconnect leaves it.
    virtual void show_disconnected_title() = 0;
    /// The current theme's colour for a palette key, as a style-sheet colour; none when the
    /// palette lacks the key.
    virtual std::optional<QString> theme_color(const QString& key) = 0;
};

} // namespace kvt
