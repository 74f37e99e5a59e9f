// camera-sim-card: builds the files of a sample card that the image tools
// cannot write themselves.
//
//   jpeg --image MAIN.jpg --thumb SMALL.jpg [--orientation N] --out FILE
//       MAIN with an EXIF block holding the orientation and SMALL as the
//       embedded thumbnail.
//   jpeg --list FILE
//       The same for every line of FILE: MAIN, SMALL, OUT and optionally the
//       orientation, separated by tabs.
//   cr3 (--thumb-heif SMALL.heic | --thumb-jpeg SMALL.jpg) [--preview P.jpg]
//       [--orientation N] [--big-endian] [--raw-bytes N] --out FILE
//       A CR3 container: ftyp "crx ", moov with the maker box holding CMT1
//       (TIFF with the orientation) and THMB (the thumbnail, with its hvcC
//       when it is HEVC), a preview box with PRVW, and mdat filler.
//   heif-rotate --in FILE --turns N --out FILE
//       The HEIF with an irot property (N counter-clockwise quarter turns) on
//       every coded picture item.

#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "builders.hpp"

namespace {

struct Args;
int make_jpeg(const Args& a);

std::optional<std::string> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool spit(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

int fail(const std::string& msg) {
  std::fprintf(stderr, "camera-sim-card: %s\n", msg.c_str());
  return 1;
}

struct Args {
  std::map<std::string, std::string> values;

  bool has(const std::string& k) const { return values.count(k) > 0; }
  std::string get(const std::string& k) const {
    auto it = values.find(k);
    return it == values.end() ? std::string() : it->second;
  }
  // A number option; absent gives the fallback, malformed gives nothing.
  std::optional<std::uint64_t> num(const std::string& k, std::uint64_t fallback) const {
    auto it = values.find(k);
    if (it == values.end()) return fallback;
    std::uint64_t v = 0;
    const auto& s = it->second;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
  }
  std::optional<std::string> file(const std::string& k) const { return has(k) ? slurp(get(k)) : std::nullopt; }
};

int finish(const Args& a, const kova::Result<std::string, std::string>& built) {
  if (!built) return fail(built.error());
  return spit(a.get("--out"), *built) ? 0 : fail("cannot write " + a.get("--out"));
}

int make_jpeg_list(const std::string& list) {
  std::ifstream in(list);
  if (!in) return fail("cannot read " + list);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::size_t i = 0;
    while (i <= line.size()) {
      std::size_t j = line.find('\t', i);
      if (j == std::string::npos) j = line.size();
      f.push_back(line.substr(i, j - i));
      i = j + 1;
    }
    if (f.size() < 3 || f.size() > 4) return fail(list + ":" + std::to_string(n) + ": expected MAIN, SMALL, OUT [ORIENTATION]");
    Args one;
    one.values["--image"] = f[0];
    one.values["--thumb"] = f[1];
    one.values["--out"] = f[2];
    if (f.size() == 4) one.values["--orientation"] = f[3];
    if (int rc = make_jpeg(one)) return rc;
  }
  return 0;
}

int make_jpeg(const Args& a) {
  auto image = a.file("--image");
  auto thumb = a.file("--thumb");
  auto orientation = a.num("--orientation", 1);
  if (!image || !thumb) return fail("jpeg needs readable --image and --thumb");
  if (!orientation || *orientation > 8) return fail("--orientation must be 1 to 8");
  return finish(a, camsim::build_exif_jpeg(*image, *thumb, static_cast<std::uint16_t>(*orientation)));
}

int make_cr3(const Args& a) {
  kova::Result<camsim::Cr3Thumbnail, std::string> thumb = kova::fail(std::string("cr3 needs --thumb-heif or --thumb-jpeg"));
  if (a.has("--thumb-heif")) {
    auto heif = a.file("--thumb-heif");
    if (!heif) return fail("cannot read --thumb-heif");
    thumb = camsim::hevc_thumbnail(*heif);
  } else if (a.has("--thumb-jpeg")) {
    auto jpeg = a.file("--thumb-jpeg");
    if (!jpeg) return fail("cannot read --thumb-jpeg");
    thumb = camsim::jpeg_thumbnail(*jpeg);
  }
  if (!thumb) return fail(thumb.error());
  camsim::Cr3Options o;
  auto orientation = a.num("--orientation", 1);
  auto raw = a.num("--raw-bytes", o.raw_bytes);
  if (!orientation || *orientation > 8) return fail("--orientation must be 1 to 8");
  if (!raw) return fail("--raw-bytes must be a number");
  o.orientation = static_cast<std::uint16_t>(*orientation);
  o.raw_bytes = *raw;
  o.big_endian = a.has("--big-endian");
  if (a.has("--preview")) {
    o.preview = a.file("--preview");
    if (!o.preview) return fail("cannot read --preview");
  }
  return finish(a, camsim::build_cr3(*thumb, o));
}

int heif_rotate(const Args& a) {
  auto in = a.file("--in");
  auto turns = a.num("--turns", 0);
  if (!in) return fail("cannot read --in");
  if (!turns || *turns > 3) return fail("--turns must be 0 to 3");
  return finish(a, camsim::heif_add_rotation(*in, static_cast<int>(*turns)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: camera-sim-card (jpeg|cr3|heif-rotate) [options]");
  const std::string cmd = argv[1];
  Args a;
  for (int i = 2; i < argc; ++i) {
    const std::string k = argv[i];
    if (k.rfind("--", 0) != 0) return fail(std::string("unexpected argument ").append(k));
    if (k == "--big-endian") {
      a.values[k].assign(1, '1');  // a flag without a value
    } else if (i + 1 < argc) {
      a.values[k] = argv[++i];
    } else {
      return fail(std::string(k).append(" needs a value"));
    }
  }
  if (cmd == "jpeg" && a.has("--list")) return make_jpeg_list(a.get("--list"));
  if (!a.has("--out")) return fail("--out is required");
  if (cmd == "jpeg") return make_jpeg(a);
  if (cmd == "cr3") return make_cr3(a);
  if (cmd == "heif-rotate") return heif_rotate(a);
  return fail(std::string("unknown command ").append(cmd));
}
