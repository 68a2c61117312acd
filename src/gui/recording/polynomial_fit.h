// Least-squares polynomial fitting for the result graph window: Vandermonde columns scaled to
// unit length and solved by SVD, so high degrees over wide x ranges stay well conditioned
// (the normal equations square the condition number). No widgets; any thread.
#pragma once

#include <QString>

#include <vector>

namespace kvt {

struct PolynomialFit
{
    std::vector<double> coefficients; ///< highest power first; degree + 1 entries
    double rmse = 0.0; ///< root of the mean squared residual over the points
};

/// Fits a polynomial of `degree` (>= 0) through the first min(x, y) points. A degree that is
/// not below the number of distinct x gives the smallest-norm solution, which passes through
/// every point. Needs at least one point.
PolynomialFit fit_polynomial(
    const std::vector<double>& x, const std::vector<double>& y, int degree);

/// The polynomial (highest power first) at x, by Horner's rule.
double evaluate_polynomial(const std::vector<double>& coefficients, double x);

/// "y = (c_n x^n) + ... + (c_1x) + (c_0)": each coefficient as %.4g, magnitudes below 1e-9
/// written as 0.
QString format_polynomial(const std::vector<double>& coefficients);

} // namespace kvt
