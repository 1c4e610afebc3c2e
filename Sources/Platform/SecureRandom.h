#pragma once

#include <cstddef>
#include <cstdint>

// Fills the bytes from the system's secure random source (getrandom(2), else
// the standard library's random_device). Safe on any thread.
void secureRandomBytes(std::uint8_t* bytes, std::size_t size);
