// The frame check of the amplifier link: CRC-8/MAXIM (Dallas 1-Wire),
// reflected polynomial 0x8C, initial value 0, no final XOR.
#pragma once

#include <cstddef>
#include <cstdint>

uint8_t Sys_Crc8Calculation(const void* bytes, size_t length);
