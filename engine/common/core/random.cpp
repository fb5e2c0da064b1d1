// random.cpp — the minimal standard generator with a shuffle table, computed with Schrage's
// method so that no product leaves 32 bits.
#include "random.h"
#include <time.h>

#define RAND_IA 16807
#define RAND_IM 2147483647 // 2^31 - 1
#define RAND_IQ 127773     // RAND_IM / RAND_IA
#define RAND_IR 2836       // RAND_IM % RAND_IA
#define RAND_NTAB 32
#define RAND_NDIV (1 + (RAND_IM - 1) / RAND_NTAB)
#define RAND_AM (1.0 / 2147483648.0)
#define RAND_RNMX 0.99999988
#define RAND_SEED_OFFSET 22261048
#define RAND_OUTPUTS 2147483646u // lran1 gives 1..RAND_OUTPUTS

static int32_t idum; // 0 until seeded
static int32_t iy;
static int32_t iv[RAND_NTAB];

void COM_SetRandomSeed(int lSeed)
{
	if (!lSeed)
		lSeed = (int)(0u - (uint32_t)time(NULL));
	if (lSeed > 1000)
		idum = -lSeed;
	else if (lSeed > -1000)
		idum = lSeed - RAND_SEED_OFFSET;
	else
		idum = lSeed;
}

static void Random_SeedIfNeeded(void)
{
	if (!idum)
		COM_SetRandomSeed(0);
}

// k = RAND_IA * k mod RAND_IM; also right for the negative states that a seed can leave.
static int32_t Random_Step(int32_t k)
{
	const int32_t hi = k / RAND_IQ;
	k = RAND_IA * (k - hi * RAND_IQ) - RAND_IR * hi;
	return k < 0 ? k + RAND_IM : k;
}

int lran1(void)
{
	if (idum <= 0 || !iy) {
		// a positive state with an empty table restarts from 1
		int32_t k = idum < 0 ? (int32_t)(0u - (uint32_t)idum) : 1;
		for (int j = RAND_NTAB + 7; j >= 0; j--) {
			k = Random_Step(k);
			if (j < RAND_NTAB)
				iv[j] = k;
		}
		iy = iv[0];
		idum = k;
	}
	idum = Random_Step(idum);
	const int j = iy / RAND_NDIV;
	iy = iv[j];
	iv[j] = idum;
	return iy;
}

float fran1(void)
{
	const float t = (float)(lran1() * RAND_AM);
	return (double)t > RAND_RNMX ? (float)RAND_RNMX : t;
}

// A range wider than 2^31 values: two draws as one number below RAND_OUTPUTS^2, so that such a
// range is covered instead of collapsing to its low end.
static uint64_t Random_BelowWide(uint64_t n)
{
	const uint64_t span = (uint64_t)RAND_OUTPUTS * RAND_OUTPUTS;
	const uint64_t limit = span - span % n;
	uint64_t v;
	do {
		const uint64_t high = (uint64_t)(lran1() - 1);
		v = high * RAND_OUTPUTS + (uint64_t)(lran1() - 1);
	} while (v >= limit);
	return v % n;
}

int Com_RandomLong(int lLow, int lHigh)
{
	Random_SeedIfNeeded();
	if (lHigh < lLow)
		return lLow;
	const uint32_t d = (uint32_t)lHigh - (uint32_t)lLow;
	if (d > 0x7FFFFFFFu)
		return (int)((uint32_t)lLow + (uint32_t)Random_BelowWide((uint64_t)d + 1));
	// The game library draws from the same sequence: this bound and the draw count are fixed.
	const uint32_t n = d + 1;
	const uint32_t limit = 0x7FFFFFFFu - (0x80000000u % n);
	uint32_t x;
	do
		x = (uint32_t)lran1();
	while (x > limit);
	return (int)((uint32_t)lLow + x % n);
}

float Com_RandomFloat(float flLow, float flHigh)
{
	Random_SeedIfNeeded();
	return flLow + fran1() * (flHigh - flLow);
}
