#include "kova_ccapi/device_description.hpp"

#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "kova_ccapi/text.hpp"
#include "kova_base/utf8.hpp"

namespace kova::ccapi {

namespace {

std::string_view local_name(std::string_view qname) noexcept {
  const auto colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// The next element after `node` in document order (depth first), or an empty node.
pugi::xml_node next_element(pugi::xml_node node, const pugi::xml_node& root) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return c;
  while (node && node != root) {
    for (pugi::xml_node s = node.next_sibling(); s; s = s.next_sibling())
      if (s.type() == pugi::node_element) return s;
    node = node.parent();
  }
  return {};
}

bool is_text(const pugi::xml_node& n) noexcept {
  return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

bool has_non_blank_text(const char* s) { return !trim_unicode_whitespace(s).empty(); }

// The XML reader does not check what a namespace-aware reader refuses: a
// second root element, text outside the root, and prefixes never declared.
// Returns the fault, or an empty text.
std::string well_formed_fault(const pugi::xml_document& doc) {
  int roots = 0;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) ++roots;
    if (is_text(n) && (n.type() == pugi::node_cdata || has_non_blank_text(n.value())))
      return "text outside the document element";
  }
  if (roots == 0) return "no document element";
  if (roots > 1) return "more than one document element";

  // Walk the elements keeping the prefixes declared in scope.
  std::vector<std::string_view> declared;
  std::vector<std::size_t> scope;  // declared.size() when each open element was entered
  auto known = [&](std::string_view prefix) {
    if (prefix == "xml" || prefix == "xmlns") return true;
    for (auto it = declared.rbegin(); it != declared.rend(); ++it)
      if (*it == prefix) return true;
    return false;
  };
  auto check_name = [&](std::string_view qname, bool attribute) -> std::string {
    const auto colon = qname.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view prefix = qname.substr(0, colon);
    const std::string_view local = qname.substr(colon + 1);
    if (prefix.empty() || local.empty() || local.find(':') != std::string_view::npos)
      return fmt::format("malformed qualified name '{}'", kova::utf8::clip(std::string(qname)));
    if (attribute && prefix == "xmlns") return {};
    if (!known(prefix)) return fmt::format("undeclared namespace prefix '{}'", kova::utf8::clip(std::string(prefix)));
    return {};
  };

  pugi::xml_node node = doc.document_element();
  while (node) {
    scope.push_back(declared.size());
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      const std::string_view n = a.name();
      if (n.starts_with("xmlns:")) declared.push_back(n.substr(6));
    }
    if (auto f = check_name(node.name(), false); !f.empty()) return f;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
      if (auto f = check_name(a.name(), true); !f.empty()) return f;

    // Descend, or close elements until one has a following sibling element.
    pugi::xml_node child;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) { child = c; break; }
    if (child) { node = child; continue; }
    pugi::xml_node next;
    while (node && !next) {
      declared.resize(scope.back());
      scope.pop_back();
      for (pugi::xml_node s = node.next_sibling(); s; s = s.next_sibling())
        if (s.type() == pugi::node_element) { next = s; break; }
      if (!next) {
        node = node.parent();
        if (node.type() != pugi::node_element) break;
      }
    }
    node = next;
  }
  return {};
}

std::string text_or_empty(const pugi::xml_document& doc, std::string_view name) {
  return element_text(doc, name).value_or(std::string());
}

}  // namespace

std::string_view description_error_message(DescriptionError e) noexcept {
  switch (e) {
    case DescriptionError::MissingUdn: return "相机缺少 UDN，无法区分设备";
    case DescriptionError::MissingAccessUrl: return "相机未提供访问地址，无法连接";
  }
  return "相机缺少 UDN，无法区分设备";
}

std::optional<std::string> element_text(const pugi::xml_document& document, std::string_view name) {
  const pugi::xml_node root = document.document_element();
  for (pugi::xml_node e = root; e; e = next_element(e, root)) {
    if (local_name(e.name()) != name) continue;
    // Only the first element of that name counts, even when it yields nothing.
    // Its first child must be text: an element, comment or processing
    // instruction in front of the text means there is none. Adjacent text and
    // CDATA sections form one text, as in the XML data model.
    std::string text;
    for (pugi::xml_node c = e.first_child(); c && is_text(c); c = c.next_sibling()) text += c.value();
    const std::string_view t = trim_unicode_whitespace(text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  return std::nullopt;
}

CameraResult<DiscoveredCamera> read_device_description(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return fail(CameraError::protocol(0, "设备描述 XML 非法：invalid character U+0000"));
  pugi::xml_document doc;
  // Comments, processing instructions and blank text stay in the tree: the
  // rule that the first child must be text depends on them.
  const unsigned options = pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_ws_pcdata |
                           pugi::parse_fragment;
  const pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!r) return fail(CameraError::protocol(0, fmt::format("设备描述 XML 非法：{} at offset {}", r.description(), r.offset)));
  if (auto fault = well_formed_fault(doc); !fault.empty())
    return fail(CameraError::protocol(0, fmt::format("设备描述 XML 非法：{}", fault)));

  DiscoveredCamera cam;
  auto udn = element_text(doc, "UDN");
  if (!udn) return fail(CameraError::discovery_failed("设备描述缺少 UDN"));
  auto access = element_text(doc, "X_accessURL");
  if (!access) return fail(CameraError::discovery_failed("设备描述缺少 X_accessURL"));
  cam.udn = std::move(*udn);
  cam.access_url = std::move(*access);
  // Names are shown and logged; a camera gets a reasonable length for them.
  cam.friendly_name = kova::utf8::clip(text_or_empty(doc, "friendlyName"));
  cam.model_name = kova::utf8::clip(text_or_empty(doc, "modelName"));
  cam.serial_number = kova::utf8::clip(text_or_empty(doc, "serialNumber"));
  if (auto nickname = element_text(doc, "X_deviceNickname")) cam.nickname = kova::utf8::clip(std::move(*nickname));
  cam.on_service = element_text(doc, "X_onService") == "1";
  return cam;
}

}  // namespace kova::ccapi
