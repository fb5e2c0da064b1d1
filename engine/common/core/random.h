// random.h — the engine's one pseudo-random generator (Park–Miller minimal standard with a
// Bays–Durham shuffle), shared with the game library: both draw from the same sequence.
#pragma once
#include "talvex_types.h"

// 0 seeds from the clock. Com_RandomLong and Com_RandomFloat seed that way on their own when
// nothing did; unseeded, lran1 and fran1 start from a fixed state.
void COM_SetRandomSeed(int lSeed);
// The next raw output, 1 to 2^31 - 2.
int lran1(void);
// The next output scaled into (0, 1).
float fran1(void);
// A value in [lLow, lHigh]: one draw per try for ranges up to 2^31 values (the game library
// relies on the sequence), two for wider ones; lLow when lHigh < lLow.
int Com_RandomLong(int lLow, int lHigh);
// flLow + t * (flHigh - flLow) with t in (0, 1); a reversed range is allowed.
float Com_RandomFloat(float flLow, float flHigh);
