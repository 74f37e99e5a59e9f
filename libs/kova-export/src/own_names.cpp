/*
 * Keeps two maps in step: exact names with their camera paths, and folded names with the spellings
 * published under them.
 */
#include "own_names.hpp"

#include "kova_export/names.hpp"

namespace kova::exporter {

OwnNames::OwnNames(std::map<std::string, std::string> published) {
  for (auto& [name, path] : published) add(name, path);
}

void OwnNames::add(const std::string& name, const std::string& path) {
  // The insert reports true for a new name only, so publishing a name again updates its path
  // without listing the spelling twice.
  if (path_of_.insert_or_assign(name, path).second) spelled_[folded_name(name)].push_back(name);
}

const std::string* OwnNames::exact(const std::string& name, const std::string& path) const {
  auto it = path_of_.find(name);
  return it != path_of_.end() && it->second != path ? &it->second : nullptr;
}

const std::string* OwnNames::other_case(const std::string& name, const std::string& path) const {
  auto it = spelled_.find(folded_name(name));
  if (it == spelled_.end()) return nullptr;
  for (const auto& spelling : it->second) {
    // The name itself is exact()'s business; spellings published from the same camera path give
    // null there and are passed over too.
    if (spelling == name) continue;
    if (const auto* p = exact(spelling, path)) return p;
  }
  return nullptr;
}

bool OwnNames::any_case(const std::string& name) const { return spelled_.count(folded_name(name)) > 0; }

}  // namespace kova::exporter
