#include "device/ZRdmRtns.h"

namespace krt {

namespace {

// One step of a 16-bit multiply-with-carry generator. The states stay below
// 2^16 and the carries below the multiplier, so the product fits 31 bits.
void MultiplyWithCarry(int32_t multiplier, int32_t& state, int32_t& carry)
{
    const uint32_t t = static_cast<uint32_t>(multiplier) * static_cast<uint32_t>(state) + static_cast<uint32_t>(carry);
    state = static_cast<int32_t>(t & 0xFFFFu);
    carry = static_cast<int32_t>(t >> 16);
}

} // namespace

TzRamdomGenerator::TzRamdomGenerator()
    : FRandSeed1(DwlSeedModulusM1), FRandSeed2(DwlSeedModulusM2), FRandCarry1(0), FRandCarry2(0)
{}

void TzRamdomGenerator::Seed(int32_t ASeed)
{
    // The seed is a whole number from 1 to 9999998 in practice; a negative one
    // would leave a negative state, so take the non-negative remainder.
    FRandSeed1 = ((ASeed % DwlSeedModulusM1) + DwlSeedModulusM1) % DwlSeedModulusM1;
    FRandSeed2 = ((ASeed % DwlSeedModulusM2) + DwlSeedModulusM2) % DwlSeedModulusM2;
    FRandCarry1 = 0;
    FRandCarry2 = 0;
}

int32_t TzRamdomGenerator::RandomLongInt()
{
    MultiplyWithCarry(18000, FRandSeed1, FRandCarry1);
    MultiplyWithCarry(30903, FRandSeed2, FRandCarry2);
    const uint32_t combined = (static_cast<uint32_t>(FRandSeed1) << 16) + static_cast<uint32_t>(FRandSeed2);
    return static_cast<int32_t>(combined);
}

float TzRamdomGenerator::RandomSingle()
{
    // Exact in double (32 significant bits), then rounded once to single.
    const double unit = (static_cast<double>(RandomLongInt()) + 2147483648.0) / 4294967296.0;
    return static_cast<float>(unit);
}

int32_t TzRamdomGenerator::Random(int32_t Upperrange)
{
    // A single times a small integer is exact in double; no second rounding.
    return static_cast<int32_t>(static_cast<double>(RandomSingle()) * Upperrange);
}

} // namespace krt
