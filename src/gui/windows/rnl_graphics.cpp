/*
 * Implements the graphics-settings dialog. The constructor builds the form, a fixed-size frameless
 * title bar that follows every theme switch, and the custom theme entries. show() loads the stored
 * values through initValues(), then sizes and centres the dialog. Each widget handler writes its
 * single value into the shared Setting straight away; some also refresh the chart options or emit
 * a signal for the main window. The close button copies every widget into the setting again
 * through write_all_fields() and saves through notices_. That is the context's file notices when
 * the dialog is built from an AppContext, and the dialog's own otherwise.
 */
#include "rnl_graphics.h"

#include "app_context.h"
#include "chart_options.h"
#include "data_limits.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "rnl_custom.h"
#include "setting.h"
#include "theme.h"
#include "widget_helpers.h"

#include <QLayout>

#include <algorithm>
#include <exception>

namespace {

using kvt::gui_windows_log;

// The theme combo is read by index: 0 is dark, 1 is light, and 2 onward are the custom names the
// constructor appends, in the order the setting lists them.
constexpr int kDarkIndex = 0;
constexpr int kLightIndex = 1;
constexpr int kFirstCustomIndex = 2;
// What a stored readout-digit value outside the list falls back to (the settings' default).
constexpr int kDefaultInterp = 1;
// Minimum dialog width in pixels; fit_width_to_contents() goes wider only when the layout's size
// hint asks for more.
constexpr int kFormWidth = 280;

} // namespace

RNLGraphics::RNLGraphics(kvt::Setting& setting, kvt::ChartOptions& chart_options,
    kvt::ThemeHooks& theme_hooks, ThemeSwitch apply_theme, QString setting_file,
    bool opengl_available, QWidget* parent)
    : QDialog(parent), setting_(setting), chart_options_(chart_options),
      apply_theme_(std::move(apply_theme)), setting_file_(std::move(setting_file)),
      opengl_available_(opengl_available)
{
    ui.setupUi(this);

    frameless_ = new kvt::FramelessWindow(this);
    title_bar = kvt::install_dialog_title_bar(this, frameless_, tr("图形设置"));
    title_bar->set_buttons_enabled(false);
    frameless_->set_resizable(false);
    theme_hooks.add(
        this, [this](const kvt::ThemeChange& change) { title_bar->set_theme(change.base); });

    if (!opengl_available_) {
        ui.checkBoxOpenGL->setEnabled(false);
        ui.checkBoxOpenGL->setChecked(false);
    }

    // Custom themes are read once: a theme added to the file later needs a restart.
    const QSignalBlocker block(ui.comboTheme);
    // While the blocker lives, adding items fires no theme handler, so building the dialog never
    // switches the theme.
    for (const QString& name : setting_.custom_themes())
        ui.comboTheme->addItem(name);
}

// The theme switch captures ctx by reference, so the context must outlive the dialog. Afterwards
// notices_ is pointed at the context's file notices instead of own_notices_.
RNLGraphics::RNLGraphics(kvt::AppContext& ctx, QWidget* parent)
    : RNLGraphics(
        ctx.setting, ctx.chart_options, ctx.theme_hooks,
        [&ctx](const QString& theme) { kvt::set_theme(ctx, theme); }, ctx.SETTING_FILE,
        ctx.OPENGL_AVALIABLE, parent)
{
    notices_ = &ctx.file_notices;
}

RNLGraphics::~RNLGraphics() = default;

void RNLGraphics::show()
{
    // The widgets are refilled from the store on every show. The width is fitted before centring,
    // so centring uses the final size.
    initValues();
    fit_width_to_contents();
    kvt::center_window(this);
    QDialog::show();
}

void RNLGraphics::fit_width_to_contents()
{
    // 280 px, or what the rows need in the system's font and language (the calibration boxes
    // hold eight decimals and a prefix).
    const int needed = layout() ? layout()->sizeHint().width() : 0;
    // Setting the minimum and maximum to the same value fixes the width. For example, a layout
    // hint of 320 gives 320, while a hint of 250 gives 280.
    const int width = std::max(kFormWidth, needed);
    setMinimumWidth(width);
    setMaximumWidth(width);
    resize(width, height());
}

void RNLGraphics::initValues()
{
    ui.spinMaxFps->setValue(setting_.graph_max_fps());
    ui.spinStateFps->setValue(setting_.state_fps());

    ui.spinDataLength->setValue(setting_.data_pts());
    // The maximum is raised before the value is set, so a stored display length up to data_pts is
    // not clamped against the box's previous maximum.
    ui.spinDisplayLength->setMaximum(setting_.data_pts());
    ui.spinDisplayLength->setValue(setting_.display_pts());

    // A stored index outside the combo falls back to 1 instead of leaving the combo on -1. For
    // example, 5 with three entries becomes 1.
    int interp = setting_.interp();
    if (interp < 0 || interp >= ui.comboInterp->count())
        interp = kDefaultInterp;
    ui.comboInterp->setCurrentIndex(interp);

    ui.spinStateVThres->setValue(setting_.v_threshold());
    ui.spinStateIThres->setValue(setting_.i_threshold());

    ui.checkBoxUseCali->setChecked(setting_.use_cali());
    ui.spinCaliVk->setValue(setting_.v_cali_k());
    ui.spinCaliVb->setValue(setting_.v_cali_b());
    ui.spinCaliIk->setValue(setting_.i_cali_k());
    ui.spinCaliIb->setValue(setting_.i_cali_b());

    ui.checkBoxAntialias->setChecked(setting_.antialias());
    ui.checkBoxOpenGL->setChecked(setting_.opengl()); // shown even while the box is disabled

    const QString theme = setting_.theme();
    int theme_index = -1;
    // The names dark and light map to fixed indices. Any other name is matched exactly, and only
    // against the custom entries from index 2.
    if (theme == QLatin1String("dark")) {
        theme_index = kDarkIndex;
    } else if (theme == QLatin1String("light")) {
        theme_index = kLightIndex;
    } else {
        for (int i = kFirstCustomIndex; i < ui.comboTheme->count(); ++i) {
            if (ui.comboTheme->itemText(i) == theme) {
                theme_index = i;
                break;
            }
        }
    }
    if (theme_index < 0) {
        // A theme the list does not hold (the template entry, say): show and apply the light
        // theme rather than leave the list and the colours disagreeing.
        gui_windows_log().warning("Theme {} is not in the theme list, using light", theme);
        // setCurrentIndex on the index that is already current emits nothing. So when the combo
        // already sits on light, the handler is called by hand to apply light; otherwise the
        // change below triggers it.
        if (ui.comboTheme->currentIndex() == kLightIndex)
            on_comboTheme_currentIndexChanged(kLightIndex);
        theme_index = kLightIndex;
    }
    ui.comboTheme->setCurrentIndex(theme_index);

    // Input combo index 0 means bitadjust on and 1 means off. Its handler and write_all_fields()
    // use the same mapping.
    ui.comboInput->setCurrentIndex(setting_.bitadjust() ? 0 : 1);
}

void RNLGraphics::on_comboInput_currentIndexChanged(int index)
{
    setting_.set_bitadjust(index == 0);
}

void RNLGraphics::on_comboTheme_currentIndexChanged(int index)
{
    // A combo that has been emptied reports -1, and nothing is applied.
    if (index < 0)
        return;
    QString name;
    if (index == kDarkIndex)
        name = QStringLiteral("dark");
    else if (index == kLightIndex)
        name = QStringLiteral("light");
    else
        name = ui.comboTheme->itemText(index);
    // The switch is checked because a std::function can be empty; with an empty one, picking a
    // theme only moves the combo.
    if (apply_theme_)
        apply_theme_(name);
}

void RNLGraphics::on_checkBoxAntialias_stateChanged(int)
{
    setting_.set_antialias(ui.checkBoxAntialias->isChecked());
    // Each drawing option is pushed into the chart options at once, along with whether OpenGL is
    // available.
    kvt::update_chart_setting(chart_options_, setting_, opengl_available_);
}

void RNLGraphics::on_checkBoxOpenGL_stateChanged(int)
{
    setting_.set_opengl(ui.checkBoxOpenGL->isChecked());
    kvt::update_chart_setting(chart_options_, setting_, opengl_available_);
}

void RNLGraphics::on_spinMaxFps_valueChanged(double value)
{
    // valueChanged fires on each step or keystroke, so the stored rate and the main window follow
    // the box live.
    setting_.set_graph_max_fps(value);
    emit set_max_fps_sig(value);
}

void RNLGraphics::on_spinStateFps_valueChanged(double value)
{
    setting_.set_state_fps(value);
    emit state_fps_sig(value);
}

void RNLGraphics::on_spinDataLength_editingFinished()
{
    const int value = ui.spinDataLength->value();
    // editingFinished can arrive twice for one edit (Enter, then focus loss). This equality check
    // makes the second call do nothing.
    if (value == setting_.data_pts())
        return;
    if (value > kvt::kMaxDataPts) {
        // The form allows far more than the rings can hold (999,999,999 points would need about
        // 80 GB): refuse, keep the store as it is and put the stored length back first, so the
        // focus change of the box below ends this edit with nothing to do.
        gui_windows_log().warning(
            "Refused a buffer length of {} points (at most {})", value, kvt::kMaxDataPts);
        ui.spinDataLength->setValue(setting_.data_pts());
        CustomMessageBox::message(this, tr("图形设置"),
            tr("记录点数最多为 %1 点，已保持原设置 %2 点。")
                .arg(kvt::kMaxDataPts)
                .arg(setting_.data_pts()));
        return;
    }
    setting_.set_data_pts(value);
    emit set_data_len_sig(value);
    // Lowering the maximum clamps the display box. For example, data 1000 with display 2000 makes
    // the display 1000. That clamp emits valueChanged, not editingFinished, so display_pts is only
    // updated by write_all_fields() when the dialog closes.
    ui.spinDisplayLength->setMaximum(value);
}

void RNLGraphics::on_spinDisplayLength_editingFinished()
{
    // This runs only when an edit finishes; values changed by clamping reach the store through
    // write_all_fields().
    setting_.set_display_pts(ui.spinDisplayLength->value());
}

void RNLGraphics::on_comboInterp_currentIndexChanged(int index)
{
    // -1 comes from an emptied combo and is never stored as an interpolation index.
    if (index < 0)
        return;
    setting_.set_interp(index);
    emit set_interp_sig(index);
}

void RNLGraphics::on_spinStateVThres_valueChanged(double value)
{
    setting_.set_v_threshold(value);
}

void RNLGraphics::on_spinStateIThres_valueChanged(double value)
{
    setting_.set_i_threshold(value);
}

void RNLGraphics::on_spinCaliVk_valueChanged(double value)
{
    setting_.set_v_cali_k(value);
}

void RNLGraphics::on_spinCaliVb_valueChanged(double value)
{
    setting_.set_v_cali_b(value);
}

void RNLGraphics::on_spinCaliIk_valueChanged(double value)
{
    setting_.set_i_cali_k(value);
}

void RNLGraphics::on_spinCaliIb_valueChanged(double value)
{
    setting_.set_i_cali_b(value);
}

void RNLGraphics::on_checkBoxUseCali_stateChanged(int)
{
    setting_.set_use_cali(ui.checkBoxUseCali->isChecked());
}

void RNLGraphics::on_btnClose_clicked()
{
    // Writing every field first also stores edits that never finished (a box still focused) and
    // any clamped display length. The save result is not checked, and the dialog closes either
    // way.
    write_all_fields();
    notices_->save_settings(setting_, setting_file_, this);
    close();
}

void RNLGraphics::write_all_fields()
{
    // Each widget is copied into the store whether or not its handler already ran; the theme is
    // not written here.
    setting_.set_graph_max_fps(ui.spinMaxFps->value());
    setting_.set_state_fps(ui.spinStateFps->value());
    // A length the store was never given (an edit left unfinished beyond the cap) is not saved.
    if (ui.spinDataLength->value() <= kvt::kMaxDataPts)
        setting_.set_data_pts(ui.spinDataLength->value());
    setting_.set_display_pts(ui.spinDisplayLength->value());
    setting_.set_interp(ui.comboInterp->currentIndex());
    setting_.set_v_threshold(ui.spinStateVThres->value());
    setting_.set_i_threshold(ui.spinStateIThres->value());
    setting_.set_use_cali(ui.checkBoxUseCali->isChecked());
    setting_.set_v_cali_k(ui.spinCaliVk->value());
    setting_.set_v_cali_b(ui.spinCaliVb->value());
    setting_.set_i_cali_k(ui.spinCaliIk->value());
    setting_.set_i_cali_b(ui.spinCaliIb->value());
    setting_.set_antialias(ui.checkBoxAntialias->isChecked());
    setting_.set_opengl(ui.checkBoxOpenGL->isChecked());
    setting_.set_bitadjust(ui.comboInput->currentIndex() == 0);
}
