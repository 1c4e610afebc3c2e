#include "Plugin.h"

Color Plugin::color(const std::string&) const { return Color::Custom; }

std::optional<std::vector<FileURL>> Plugin::getSelectedFileUrls() const { return std::nullopt; }

TagList Plugin::getCommonTags(const std::vector<FileURL>&) const { return {}; }

void Plugin::setTags(const TagList&, const std::vector<FileURL>&) const {}
