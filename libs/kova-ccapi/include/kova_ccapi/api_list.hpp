#pragma once
// The camera's published API list and its per-application cache.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kova::ccapi {

struct ApiList {
  std::map<std::string, bool> endpoints;                  // path -> GET permitted
  std::map<std::string, std::vector<std::string>> groups;  // version name -> paths in document order
};

struct ApiListCache {
  std::string base_url;
  ApiList list;
};

}  // namespace kova::ccapi
