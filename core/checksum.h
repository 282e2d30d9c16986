// Checksums shared by both ends of a connection and by the file loaders:
// CRC-16/CCITT-FALSE, the MD4-based block checksum, and the per-sequence
// checksum byte of movement packets.
#pragma once

#include <cstdint>

void CRC_Init(uint16_t* crcvalue);
void CRC_ProcessByte(uint16_t* crcvalue, uint8_t data);
uint16_t CRC_Value(uint16_t crcvalue);
uint16_t CRC_Block(const uint8_t* start, int count);

// MD4 of the bytes, its four 32-bit words combined by exclusive or.
uint32_t Com_BlockChecksum(const void* buffer, int length);
// The full 16-byte MD4 digest.
void Com_BlockFullChecksum(const void* buffer, int length, uint8_t outbuf[16]);

uint8_t COM_BlockSequenceCRCByte(const uint8_t* base, int length, int sequence);
