// fuzz_intake.h — the server's packet intake under fuzzing, shared by the target that runs it
// before any server has started (only rcon is acted on) and the one with a server running.
//
// An input is a switch byte and then records: an operation byte, a 16-bit length (low byte
// first) and that many bytes. The operations (the byte modulo 8):
//   0, 1  a datagram from the in-process client through the loopback queue; 1 puts the
//         out-of-band marker in front
//   2, 3  the same from one of two UDP sockets on 127.0.0.1 (bit 3 picks it), which the server
//         treats as remote peers; the first holds the challenge 22136
//   4     the bytes as the unreliable part of the client's next channel packet
//   5     the bytes as a reliable message of the client's channel
//   6     the bytes as a fragmented reliable message, sent until every fragment went out
//   7     a server frame, the first byte giving the time that passed (in twentieths of a second)
// The switch byte: bits 0-1 the number of slots (1 to 4), bit 2 a client on the loopback
// connected first (with the extension bits 4-5), bit 3 that client spawned.
// The server answers the client's channel, whose acknowledgements go back with its next packet.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "talvex_types.h"

void FuzzIntake_Init(const char *tag, qboolean started);
int FuzzIntake_Run(const uint8_t *data, size_t size);
