#include "Plugin.h"

void Plugin::refreshTitle(const std::string&, const Json&, const Json&, const std::string&) {}
