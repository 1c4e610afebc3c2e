#include "Plugin.h"

void Plugin::keyDown(const std::string&, const Json&, const Json&) {}
