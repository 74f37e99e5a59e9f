#pragma once
// The names a job has published, with the camera path of each, looked up the
// way a target folder may compare names: exactly, or ignoring case.

#include <map>
#include <string>
#include <vector>

namespace kova::exporter {

class OwnNames {
 public:
  explicit OwnNames(std::map<std::string, std::string> published);

  void add(const std::string& name, const std::string& path);
  // The camera path of the file published under `name` itself from another
  // camera path than `path`; null when there is none.
  const std::string* exact(const std::string& name, const std::string& path) const;
  // The same for a file published under another case of `name`, which a
  // target that ignores case takes for the same file.
  const std::string* other_case(const std::string& name, const std::string& path) const;
  // Whether any published name is `name` in some case.
  bool any_case(const std::string& name) const;

 private:
  std::map<std::string, std::string> path_of_;              // name -> camera path
  std::map<std::string, std::vector<std::string>> spelled_;  // folded name -> names
};

}  // namespace kova::exporter
