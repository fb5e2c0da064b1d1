// netadr.h — a network address as the engine and the game library share it (20 bytes).
#pragma once
#include <stdint.h>

typedef enum
{
	NA_UNUSED = 0,
	NA_LOOPBACK,
	NA_BROADCAST,
	NA_IP,
	NA_IPX,
	NA_BROADCAST_IPX,
} netadrtype_t;

typedef struct netadr_s
{
	netadrtype_t type;
	uint8_t ip[4];   // a.b.c.d stored as a, b, c, d
	uint8_t ipx[10]; // never used, always zero
	uint16_t port;   // network byte order
} netadr_t;
