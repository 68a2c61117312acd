/*
 * Fits least-squares polynomials and evaluates and prints them. fit_polynomial builds one
 * Vandermonde row per point, scales each column to unit length, solves with a Jacobi SVD and
 * undoes the scaling. It then reverses the coefficients to highest power first, which is the order
 * evaluate_polynomial and format_polynomial both expect, and computes the RMSE from those
 * coefficients.
 */
#include "polynomial_fit.h"

#include "number_format.h"

#include <QStringList>

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>

namespace kvt {

PolynomialFit fit_polynomial(const std::vector<double>& x, const std::vector<double>& y, int degree)
{
    const Eigen::Index n = static_cast<Eigen::Index>(std::min(x.size(), y.size()));
    // A negative degree is treated as 0, which fits a constant.
    const Eigen::Index cols = std::max(degree, 0) + 1;
    PolynomialFit fit;
    fit.coefficients.assign(static_cast<std::size_t>(cols), 0.0);
    // With no points, the result is all-zero coefficients and an rmse of 0, and the later division
    // by n is never reached.
    if (n == 0)
        return fit;
    Eigen::MatrixXd a(n, cols);
    Eigen::VectorXd b(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const double xi = x[static_cast<std::size_t>(i)];
        double p = 1.0;
        for (Eigen::Index k = 0; k < cols; ++k) { // column k holds x^k
            a(i, k) = p;
            p *= xi;
        }
        b(i) = y[static_cast<std::size_t>(i)];
    }
    Eigen::VectorXd scale = a.colwise().norm().transpose();
    for (Eigen::Index k = 0; k < cols; ++k) {
        if (!(scale(k) > 0))
            scale(k) = 1.0; // an all-zero column (x all 0): leave it, SVD gives it 0
        a.col(k) /= scale(k);
    }
    // Jacobi, not BDCSVD: BDCSVD hands a matrix under 16 columns (degree 8 is 9) to Jacobi
    // anyway, and its own divide-and-conquer path tripled this file's compile time.
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
    // The threshold is relative to the largest singular value. For 100 points it is about 100 ×
    // 2.2e-16 ≈ 2.2e-14. Singular values below it are treated as zero, which gives the
    // smallest-norm solution.
    svd.setThreshold(static_cast<double>(std::max(n, cols)) * Eigen::NumTraits<double>::epsilon());
    // The solve works on scaled columns. Dividing each coefficient by its column's scale gives the
    // coefficient for the unscaled x^k.
    const Eigen::VectorXd solution = svd.solve(b).cwiseQuotient(scale);
    for (Eigen::Index k = 0; k < cols; ++k)
        fit.coefficients[static_cast<std::size_t>(cols - 1 - k)] = solution(k);

    // The residuals use the same Horner evaluation that callers use, so rmse matches what they
    // will see.
    double sum = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
        const double r = y[static_cast<std::size_t>(i)]
            - evaluate_polynomial(fit.coefficients, x[static_cast<std::size_t>(i)]);
        sum += r * r;
    }
    fit.rmse = std::sqrt(sum / static_cast<double>(n));
    return fit;
}

double evaluate_polynomial(const std::vector<double>& coefficients, double x)
{
    double v = 0.0;
    for (double c : coefficients)
        v = v * x + c;
    return v;
}

QString format_polynomial(const std::vector<double>& coefficients)
{
    QStringList terms;
    const int degree = static_cast<int>(coefficients.size()) - 1;
    for (int i = 0; i <= degree; ++i) {
        double c = coefficients[static_cast<std::size_t>(i)];
        // Near-zero coefficients are printed as 0 and do not show up as noise like 3.2e-13. For
        // example, {1, 1e-12, -2} gives "y = (1x^2) + (0x) + (-2)".
        if (std::fabs(c) < 1e-9)
            c = 0.0;
        const int power = degree - i;
        QString term = general_text(c, 4);
        if (power >= 2)
            term += QStringLiteral("x^%1").arg(power);
        else if (power == 1)
            term += QLatin1Char('x');
        terms << QLatin1Char('(') + term + QLatin1Char(')');
    }
    return QStringLiteral("y = ") + terms.join(QStringLiteral(" + "));
}

} // namespace kvt
