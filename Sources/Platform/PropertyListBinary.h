#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/PropertyList.h"

// The binary property-list format, version 1.0: a header, the objects, a
// table of their offsets and a trailer. Each object begins with a marker
// byte, its type in the upper four bits; a count that does not fit the lower
// four follows as an integer object.

inline constexpr std::string_view kBinaryPropertyListMagic = "bplist00";
inline constexpr size_t kBinaryTrailerSize = 32;

// Reads the whole list and checks it in the same walk, without recursion:
// the trailer and offset table, every object and reference against the
// bytes, reference loops, the nesting bound and the limits. A shared object
// is built again for each reference, and counts each time.
Result<PropertyListValue> readBinaryPropertyList(std::string_view bytes,
                                                 const PropertyListLimits& limits,
                                                 PropertyListCost& cost);

// The same walk, with its checks and limits, handing only the strings of a
// root array of strings to the sink; false for a list of any other shape.
Result<bool> readBinaryStringArray(std::string_view bytes, const PropertyListLimits& limits,
                                   PropertyListCost& cost, StringArraySink& sink);

// The pieces the writers lay a list out with.

// The fewest of 1, 2, 4 or 8 bytes that hold the value.
unsigned bytesFor(uint64_t value);
void appendBigEndian(std::string& out, uint64_t value, unsigned size);
void appendInteger(std::string& out, int64_t value);
// A marker with its count: in the low four bits, or after it as an integer.
void appendMarker(std::string& out, unsigned type, uint64_t count);
// Text that is all ASCII as it is, any other as UTF-16 in big-endian order;
// false, with nothing appended, for text that is not text (see Text.h).
bool appendString(std::string& out, std::string_view text);
// Five unused bytes, the sort version, the two sizes, the object count, the
// root's index (the first object) and where the offset table begins.
void appendTrailer(std::string& out, unsigned offsetSize, unsigned refSize, uint64_t count,
                   uint64_t tableOffset);
