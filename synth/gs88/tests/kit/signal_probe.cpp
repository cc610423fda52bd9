#include "synth/gs88/tests/kit/signal_probe.hpp"

#include <algorithm>
#include <cstdlib>

namespace gs88::testkit {

double crossingFrequency(std::span<const int32_t> signal, double rate) {
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (size_t i = 1; i < signal.size(); ++i) {
        if (signal[i - 1] < 0 && signal[i] >= 0) {
            const double at = double(i - 1) + double(-signal[i - 1]) / double(signal[i] - signal[i - 1]);
            if (crossings++ == 0) first = at;
            last = at;
        }
    }
    if (crossings < 2) return 0;
    return rate * (crossings - 1) / (last - first);
}

int32_t peakMagnitude(std::span<const int32_t> signal) {
    int32_t peak = 0;
    for (int32_t s : signal) peak = std::max(peak, std::abs(s));
    return peak;
}

}  // namespace gs88::testkit
