#pragma once
// The pseudo-random generator behind the scrambled lines of download files.

#include <cstdint>

namespace krt {

// The two seed moduli of the scrambling. They are key material of the file
// format: a reader of scrambled lines must use the same pair (documented for
// readers in tools/dwltool/README.md). Never change them.
inline constexpr int32_t DwlSeedModulusM1 = 5807;
inline constexpr int32_t DwlSeedModulusM2 = 7919;

// Marsaglia's pair of 16-bit multiply-with-carry generators, multipliers
// 18000 and 30903.
class TzRamdomGenerator {
public:
    TzRamdomGenerator();

    void Seed(int32_t ASeed);
    int32_t RandomLongInt();
    // (RandomLongInt + 2^31) / 2^32 rounded to single precision: a value in
    // [0, 1] that is exactly 1.0 when the rounding reaches it.
    float RandomSingle();
    // RandomSingle x Upperrange, the product taken exactly, truncated: 0 to
    // Upperrange inclusive (Upperrange itself only when RandomSingle is 1.0).
    int32_t Random(int32_t Upperrange);

private:
    int32_t FRandSeed1;
    int32_t FRandSeed2;
    int32_t FRandCarry1;
    int32_t FRandCarry2;
};

} // namespace krt
