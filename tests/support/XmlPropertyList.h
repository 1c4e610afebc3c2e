#pragma once

#include <string>

// An XML property-list document around body, the root element, as the
// platform's own writer lays it out.
std::string xmlPropertyList(const std::string& body);
