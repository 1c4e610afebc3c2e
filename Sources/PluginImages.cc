#include "Plugin.h"

void Plugin::refreshImage(const std::string&, const Json&, const Json&, const std::string&) {}
