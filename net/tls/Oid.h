// Short names of the object identifiers certificates name their algorithms by.
#pragma once

#include <cstddef>

// The short name of a known dotted identifier (compared whole, byte for byte);
// the text passed in for any other; the empty text for none. Names are constants.
const char* OIDName(const char* oid);

// The table itself, entry i: its identifier (none past the end) and name.
std::size_t OIDNameCount();
const char* OIDNameEntry(std::size_t i, const char** name);
