// Battery models (state of charge to cell voltage, read from a CSV file) and the arithmetic of
// the battery simulation: energies, state of charge, clamped interpolation, the charge-time
// text. No widgets; any thread.
#pragma once

#include <QString>

#include <stdexcept>
#include <vector>

namespace kvt {

/// A model file that cannot be used; what() names the reason (shown to the user).
class BatteryModelError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct BatteryModel
{
    QString name; ///< the file name without folder and last extension
    std::vector<double> soc; ///< state of charge in %, strictly ascending
    std::vector<double> voltage; ///< cell voltage in V, one per soc entry
};

/// The model's name for a path: "Li-ion" for ".../Li-ion.csv".
QString battery_model_name(const QString& path);

/// Parses a model file's text: one header line (skipped), then rows of comma-separated finite
/// numbers, all with the same number of fields (at least two), column 1 the state of charge,
/// column 2 the voltage, further columns ignored. At least two rows, state of charge strictly
/// ascending. Blank lines are skipped. Throws BatteryModelError naming the first fault.
BatteryModel parse_battery_model(const QByteArray& text, const QString& name);

/// Reads and parses `path`; throws BatteryModelError when it cannot be read or parsed.
BatteryModel read_battery_model(const QString& path);

/// Linear interpolation in (xs, ys), xs ascending; outside xs the first or last y.
/// Empty series give 0.
double interpolate_clamped(const std::vector<double>& xs, const std::vector<double>& ys, double x);

/// The simulation's energies in joules.
struct BatteryEnergies
{
    double total; ///< E_total: capacity per cell x 3600 x cells
    double missing; ///< E_missing: energy still missing to a full battery
    double stop; ///< E_stop: E_missing at the target state of charge
};

BatteryEnergies battery_energies(
    double capacity_wh, int cells, double present_pct, double target_pct);

/// State of charge in % for the energy still missing (clamped to 0..total).
double soc_percent(double total_j, double missing_j);

/// "HH:MM:SS" of a duration in seconds (whole seconds, hours counted modulo 24).
QString charge_time_text(double seconds);

} // namespace kvt
