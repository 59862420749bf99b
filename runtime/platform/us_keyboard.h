// US keyboard mapping, answering as MapVirtualKeyA (types 0 and 2) and VkKeyScanA answer.
#pragma once

#include <cstdint>

uint32_t us_map_virtual_key(uint32_t code, uint32_t map_type);
int16_t us_vk_key_scan(uint8_t ch);
