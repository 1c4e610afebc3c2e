#pragma once

#include <cstddef>
#include <string>

// The context of the i-th key instance: 32 hexadecimal digits, as the host's are.
std::string contextOf(std::size_t i);

// "willAppear" of a colour key, the seven colours in turn, with context i.
std::string willAppearEvent(std::size_t i);

// "keyDown" of the red colour key, with context i.
std::string redKeyDownEvent(std::size_t i);
