// Packet intake with a server game running: out-of-band words, the connect handshake, rcon and
// the channel packets of a connected client with its client messages, from the loopback client
// and from a remote peer. The input format is that of fuzz_intake.h.
#include "fuzz_env.h"
#include "fuzz_intake.h"

void FuzzServerIntake_Init(void)
{
	FuzzIntake_Init("server", true);
}

int FuzzServerIntake_Run(const uint8_t *data, size_t size)
{
	return FuzzIntake_Run(data, size);
}

FUZZ_ENTRY(ServerIntake)
