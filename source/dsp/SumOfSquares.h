#pragma once

/** The sum of the squares of n samples, in doubles, kept in four running sums side by side: a single sum would
    make every addition wait for the one before, which made block levels cost more than the work they gate. */
inline double sumOfSquares (const float* data, int n) noexcept
{
    double sums[4] = {};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k)
            sums[k] += (double) data[i + k] * data[i + k];
    for (; i < n; ++i)
        sums[0] += (double) data[i] * data[i];
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}
