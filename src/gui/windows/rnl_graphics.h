// The graphics-settings dialog (instance DialogGraphics): theme, input mode, chart and readout
// refresh limits, buffer lengths, drawing options, zero thresholds and calibration. Each handler
// writes its setting at once and, where the main window must react, emits a signal; the close
// button writes everything again and saves settings.json. GUI thread only.
#pragma once

#include "file_notices.h"
#include "graphics_ui.h"

#include <QDialog>
#include <QString>

#include <functional>

class CustomTitleBar;

namespace kvt {
struct AppContext;
class ChartOptions;
class FramelessWindow;
class Setting;
class ThemeHooks;
} // namespace kvt

class RNLGraphics : public QDialog
{
    Q_OBJECT

public:
    /// The theme switch (set_theme of the program's context in the program).
    using ThemeSwitch = std::function<void(const QString& theme)>;

    /// Builds the form and the title bar and lists the custom themes of `setting` (read once).
    /// `setting_file` is where the close button saves; the OpenGL box is disabled unless
    /// `opengl_available`. The title bar follows every theme switch through `theme_hooks`.
    RNLGraphics(kvt::Setting& setting, kvt::ChartOptions& chart_options,
        kvt::ThemeHooks& theme_hooks, ThemeSwitch apply_theme, QString setting_file,
        bool opengl_available, QWidget* parent = nullptr);
    /// The same with the program's own settings, chart options, hooks, theme switch, settings
    /// file and OPENGL_AVALIABLE.
    explicit RNLGraphics(kvt::AppContext& ctx, QWidget* parent = nullptr);
    ~RNLGraphics() override;

    Ui_DialogGraphics ui;
    CustomTitleBar* title_bar; // `CustomTitleBar` in the window's surface; C++ cannot reuse it

public slots:
    /// Fills the widgets from the settings, centres the dialog on the primary screen, shows it.
    void show();

public:
    /// Puts the stored settings into the widgets; a value the widget does not show yet fires
    /// that widget's handler.
    void initValues();
    /// The form's 280 px, or wider where the rows need it (English, a wider system font).
    void fit_width_to_contents();

signals:
    void set_max_fps_sig(double fps);
    void state_fps_sig(double fps);
    void set_data_len_sig(int length);
    void set_interp_sig(int interp);

private slots:
    // Connected by name from the form.
    void on_comboInput_currentIndexChanged(int index);
    void on_comboTheme_currentIndexChanged(int index);
    void on_checkBoxAntialias_stateChanged(int state);
    void on_checkBoxOpenGL_stateChanged(int state);
    void on_spinMaxFps_valueChanged(double value);
    void on_spinStateFps_valueChanged(double value);
    void on_spinDataLength_editingFinished();
    void on_spinDisplayLength_editingFinished();
    void on_comboInterp_currentIndexChanged(int index);
    void on_spinStateVThres_valueChanged(double value);
    void on_spinStateIThres_valueChanged(double value);
    void on_spinCaliVk_valueChanged(double value);
    void on_spinCaliVb_valueChanged(double value);
    void on_spinCaliIk_valueChanged(double value);
    void on_spinCaliIb_valueChanged(double value);
    void on_checkBoxUseCali_stateChanged(int state);
    void on_btnClose_clicked();

private:
    void write_all_fields();

    kvt::Setting& setting_;
    kvt::ChartOptions& chart_options_;
    ThemeSwitch apply_theme_;
    QString setting_file_;
    kvt::FileNotices own_notices_; // a dialog built without the program's context
    kvt::FileNotices* notices_ = &own_notices_;
    bool opengl_available_;
    kvt::FramelessWindow* frameless_;
};
