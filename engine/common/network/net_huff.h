// net_huff.h — the adaptive Huffman coder of compressed channels and split packets. Both sides
// start every packet from the same empty tree and grow it byte by byte, so no table is shared.
// A coded block is a 16-bit big-endian plain length, then the codes, least significant bit first.
// Only inputs of 1..65535 bytes are coded; every buffer holds NET_MAX_MESSAGE bytes.
#pragma once
#include "net_buffer.h"

// Codes the bytes from offset to the written end of msg in place and moves the write position
// to the end of the coded block. A coded block that would not fit leaves msg plain and sets
// its overflow flag.
void Huff_CompressPacket(sizebuf_t *msg, int offset);
// Decodes the block that starts at offset in place: nDataBits becomes the plain end, the read
// position stays. A truncated block decodes to zeros from the point where it ends.
void Huff_DecompressPacket(sizebuf_t *msg, int offset);

// The same for a whole buffer; *length is the byte count before and after. An input that is not
// coded prints an overflow message and stays as it is.
void Huff_CompressData(byte *data, int *length);
void Huff_DecompressData(byte *data, int *length);
