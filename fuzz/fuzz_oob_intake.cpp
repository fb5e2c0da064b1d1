// Packet intake before any server has started: of everything that arrives, only rcon is acted
// on. The input format is that of fuzz_intake.h (the server switches have no effect here).
#include "fuzz_env.h"
#include "fuzz_intake.h"

void FuzzOobIntake_Init(void)
{
	FuzzIntake_Init("oob", false);
}

int FuzzOobIntake_Run(const uint8_t *data, size_t size)
{
	return FuzzIntake_Run(data, size);
}

FUZZ_ENTRY(OobIntake)
