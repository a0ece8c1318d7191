// Memory for whole files and copies: large blocks mapped by the system in
// large pages where it offers them (a fresh 16 MB copy otherwise costs four
// thousand page faults before a byte is written); null when there is no
// memory.
#pragma once

#include <cstddef>

void* AllocateLargeBlock(size_t bytes);
void FreeLargeBlock(void* block, size_t bytes);
