#pragma once
// The recovery series S(t; K, tau) with its ten coefficients (-K)^n / n!
// made once per K, for callers that evaluate many points of one K.

namespace pkengine {

class RecoverySeries {
  public:
    explicit RecoverySeries(double K) {
        double power = 1, factorial = 1;
        for (int n = 0; n < 10; ++n) {
            if (n > 0) {
                power *= -K;
                factorial *= n;
            }
            coefficient_[n / 2][n % 2] = power / factorial;
        }
    }
    // sum_{n=0}^{9} coefficient_n / (1 + n (1 + 2t/tau)), summed in order.
    double operator()(double t, double tau) const {
        const double v = 1.0 + 2.0 * t / tau;
        // Two divisions at a time; each is rounded as a single one would be.
        Pair terms[5];
        for (int i = 0; i < 5; ++i) {
            const Pair denominator = {1.0 + (2 * i) * v, 1.0 + (2 * i + 1) * v};
            terms[i] = coefficient_[i] / denominator;
        }
        double sum = 0;
        for (int i = 0; i < 5; ++i) {
            sum += terms[i][0];
            sum += terms[i][1];
        }
        return sum;
    }

  private:
    typedef double Pair __attribute__((vector_size(16)));
    Pair coefficient_[5];
};

}  // namespace pkengine
