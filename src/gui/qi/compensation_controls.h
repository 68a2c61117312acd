// The online compensation group of the main window's settings tab: voltage, current and
// frequency spin boxes with one set button each, "set all", "reset all", presets, a validation
// view and a help box, reached from each spin box's context menu. Values go to the tester as
// its live compensation (not stored by the tester). Boxes are standard message boxes parented to
// the main window, not translated. GUI thread only.
#pragma once

#include "main_window_host.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QDoubleSpinBox;
class QMenu;
class QPushButton;

namespace kvt {

/// The compensation group's spin boxes and set buttons, by their form names; the main window
/// fills them from its form.
struct CompensationWidgets
{
    QDoubleSpinBox* vol_comp_sb = nullptr;
    QPushButton* vol_comp_bt = nullptr;
    QDoubleSpinBox* curr_comp_sb = nullptr;
    QPushButton* curr_comp_bt = nullptr;
    QDoubleSpinBox* freq_comp_sb = nullptr;
    QPushButton* freq_comp_bt = nullptr;
};

/// A preset of the three compensations: volts, amps, kHz.
struct CompensationPreset
{
    const char* name;
    double volts;
    double amps;
    double khz;
};

const std::vector<CompensationPreset>& compensation_presets();

/// Limits of the converted values (10 mV, 10 mA, kHz).
constexpr long long kVoltageCompLimit = 5000;
constexpr long long kCurrentCompLimit = 5000;
constexpr long long kFrequencyCompLimit = 1000;

/// The values as the tester gets them; none where a value cannot be converted.
struct CompensationUnits
{
    std::optional<long long> voltage_10mv;
    std::optional<long long> current_10ma;
    std::optional<long long> frequency_khz;
};

CompensationUnits to_compensation_units(double volts, double amps, double khz);

/// A context menu built for one spin box; run() performs what an entry stands for.
struct CompensationMenu
{
    std::unique_ptr<QMenu> menu;
    std::map<QAction*, std::function<void()>> actions;

    ~CompensationMenu();
    /// Runs the entry's action; false for an action that is not an entry (or none).
    bool run(QAction* action) const;
};

class CompensationControls : public QObject
{
    Q_OBJECT

public:
    /// Sets up the spin boxes (setup_compensation_controls) and connects the three set buttons.
    CompensationControls(
        const CompensationWidgets& ui, MainWindowHost& host, QObject* parent = nullptr);
    ~CompensationControls() override;

    void setup_compensation_controls();
    void setup_compensation_context_menus();

    // Set buttons, connected by the constructor.
    void on_vol_comp_clicked();
    void on_curr_comp_clicked();
    void on_freq_comp_clicked();

    /// Sends all three at once; an absent value is taken from its spin box. No box; false when
    /// nothing was sent.
    bool set_all_compensation_values(std::optional<double> volts = std::nullopt,
        std::optional<double> amps = std::nullopt, std::optional<double> khz = std::nullopt);
    /// Sends 0, 0, 0 and zeroes the spin boxes, with a box either way.
    bool reset_all_compensation_values();
    /// Validates and sends a preset, then shows its values in the spin boxes. No box.
    bool apply_compensation_preset(const QString& name);
    /// Validity and its message; absent values are taken from the spin boxes.
    std::pair<bool, QString> validate_compensation_values(
        std::optional<double> volts = std::nullopt, std::optional<double> amps = std::nullopt,
        std::optional<double> khz = std::nullopt);
    void validate_and_show_current_compensation_values();
    void show_compensation_help();

    /// The context menu of `box` at `pos` (box coordinates), run modally. Boxes other than
    /// the three compensation boxes are ignored.
    void show_compensation_context_menu(QDoubleSpinBox* box, const QPoint& pos);
    /// The menu that show_compensation_context_menu runs; null for other boxes.
    std::unique_ptr<CompensationMenu> build_compensation_context_menu(QDoubleSpinBox* box);

private:
    /// One set button: 0 voltage, 1 current, 2 frequency.
    void send_one(int position);
    QWidget* parent_window();

    CompensationWidgets ui_;
    MainWindowHost& host_;
};

} // namespace kvt
