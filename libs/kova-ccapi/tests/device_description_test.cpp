// Reading a camera's UPnP device description into a DiscoveredCamera.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "kova_ccapi/device_description.hpp"

namespace kova::ccapi {
namespace {

using std::nullopt;
using std::optional;
using std::string;

// A description in the shape cameras publish; `device` goes inside <device>.
string description(const string& device) {
  // The root declares the cam prefix, so the device text may use it; an undeclared prefix would
  // make the document malformed.
  return R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0" xmlns:cam="urn:schemas-example-com:camera">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <device>)" +
         device + R"(</device>
</root>)";
}

// The blanks around the serial number and the line breaks around the UDN must be trimmed, and the
// &amp; must be decoded. The access URL, nickname and service flag sit deeper, inside a service,
// and carry a prefix.
const string kGood = description(R"(
    <deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>
    <friendlyName>Studio &amp; Field</friendlyName>
    <manufacturer>Maker</manufacturer>
    <modelName>Body R</modelName>
    <serialNumber> 012345678901 </serialNumber>
    <UDN>
      uuid:00000000-0000-1000-8000-001122334455
    </UDN>
    <serviceList><service><cam:X_accessURL>http://10.0.0.2:8080/ccapi/</cam:X_accessURL>
      <cam:X_deviceNickname>Kova</cam:X_deviceNickname><cam:X_onService>1</cam:X_onService></service></serviceList>)");

TEST(DeviceDescription, ReadsTheSevenFields) {
  auto cam = read_device_description(kGood);
  ASSERT_TRUE(cam.has_value()) << cam.error().text;
  EXPECT_EQ(*cam, (DiscoveredCamera{"uuid:00000000-0000-1000-8000-001122334455", "Studio & Field", "Body R",
                                    "012345678901", "http://10.0.0.2:8080/ccapi/", "Kova", true}));
}

// Only 1, after trimming, means on service; true and 01 do not. A blank nickname counts as absent,
// while a missing friendly name becomes an empty string. Elements are found by local name at any
// depth, in document order, so the embedded device listed ahead of the outer fields supplies both
// UDN and friendly name.
TEST(DeviceDescription, Fields) {
  const string access = "<X_accessURL>http://10.0.0.2:8080/ccapi</X_accessURL>";
  const string udn = "<UDN>uuid:1</UDN>";
  const struct {
    const char* name;
    string doc;
    string udn;
    bool on_service;
    optional<string> nickname;
    string friendly;
  } cases[] = {
      {"minimal: empty texts, no nickname", description(udn + access), "uuid:1", false, nullopt, ""},
      {"on service 1 with blanks", description(udn + access + "<X_onService> 1 </X_onService>"), "uuid:1", true, nullopt, ""},
      {"on service true", description(udn + access + "<X_onService>true</X_onService>"), "uuid:1", false, nullopt, ""},
      {"on service 01", description(udn + access + "<X_onService>01</X_onService>"), "uuid:1", false, nullopt, ""},
      {"on service empty", description(udn + access + "<X_onService/>"), "uuid:1", false, nullopt, ""},
      {"blank nickname", description(udn + access + "<X_deviceNickname>  </X_deviceNickname>"), "uuid:1", false, nullopt, ""},
      {"embedded device first in document order",
       description("<deviceList><device><UDN>uuid:inner</UDN><friendlyName>Inner</friendlyName></device></deviceList>" +
                   udn + access + "<friendlyName>Outer</friendlyName>"),
       "uuid:inner", false, nullopt, "Inner"},
      {"text split by CDATA", description(udn + access + "<friendlyName>A<![CDATA[<B>]]>C</friendlyName>"), "uuid:1",
       false, nullopt, "A<B>C"},
      {"element before text", description(udn + access + "<friendlyName><b/>Name</friendlyName>"), "uuid:1", false,
       nullopt, ""},
      {"every element prefixed", "<a:root xmlns:a='urn:x'><a:UDN>uuid:1</a:UDN>" + access + "</a:root>",
       "uuid:1", false, nullopt, ""},
  };
  // No case names a model, so its text must be empty and not an error.
  for (const auto& c : cases) {
    auto cam = read_device_description(c.doc);
    ASSERT_TRUE(cam.has_value()) << c.name << ": " << cam.error().text;
    EXPECT_EQ(cam->udn, c.udn) << c.name;
    EXPECT_EQ(cam->access_url, "http://10.0.0.2:8080/ccapi") << c.name;
    EXPECT_EQ(cam->on_service, c.on_service) << c.name;
    EXPECT_EQ(cam->nickname, c.nickname) << c.name;
    EXPECT_EQ(cam->friendly_name, c.friendly) << c.name;
    EXPECT_EQ(cam->model_name, "") << c.name;
  }
}

// Names are case-sensitive, and only the first element of a name counts: an empty UDN is not made
// good by a full one after it. A comment ahead of the text also hides it. When both required
// fields are missing, the UDN is the one reported.
TEST(DeviceDescription, MissingFields) {
  const string access = "<X_accessURL>http://10.0.0.2:8080</X_accessURL>";
  const string no_udn = "设备描述缺少 UDN";
  const struct {
    const char* name;
    string doc;
    string detail;
  } cases[] = {
      {"lower-case udn", description("<udn>uuid:1</udn>" + access), no_udn},
      {"comment before the text", description("<UDN><!-- id -->uuid:1</UDN>" + access), no_udn},
      {"first UDN empty, second full", description("<UDN></UDN><UDN>uuid:2</UDN>" + access), no_udn},
      {"blank UDN", description("<UDN> \n </UDN>" + access), no_udn},
      {"neither UDN nor access URL", description("<friendlyName>x</friendlyName>"), no_udn},
      {"no access URL", description("<UDN>uuid:1</UDN><X_accessURL/>"), "设备描述缺少 X_accessURL"},
  };
  for (const auto& c : cases) {
    auto cam = read_device_description(c.doc);
    ASSERT_FALSE(cam.has_value()) << c.name;
    EXPECT_EQ(cam.error(), CameraError::discovery_failed(c.detail)) << c.name;
  }
}

// Besides plain text, an empty document and crossed tags, this refuses a second root, text after
// the root, and undeclared prefixes on an element or an attribute. pugixml does not resolve
// namespaces, so it does not reject such prefixes by itself.
TEST(DeviceDescription, NotWellFormed) {
  for (const char* doc : {"a camera, honestly", "", "<root><UDN>uuid:1</root>", "<root/><root/>",
                          "<root><UDN>uuid:1</UDN><X_accessURL>h</X_accessURL></root> trailing",
                          "<root><p:UDN>uuid:1</p:UDN><X_accessURL>h</X_accessURL></root>",
                          "<root a='1' b:c='2'><UDN>uuid:1</UDN><X_accessURL>h</X_accessURL></root>"}) {
    auto cam = read_device_description(string(doc));
    ASSERT_FALSE(cam.has_value()) << doc;
    EXPECT_EQ(cam.error().kind, CameraError::Kind::Protocol) << doc;
    EXPECT_EQ(cam.error().status, 0) << doc;
    EXPECT_TRUE(cam.error().text.starts_with("设备描述 XML 非法：")) << doc << " -> " << cam.error().text;
  }
  // The explicit length keeps the embedded NUL in the string. Built from the literal alone, the
  // text would end after uuid:1 and fail merely for its unclosed tags.
  auto nul = read_device_description(string("<root><UDN>uuid:1\0</UDN></root>", 32));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().kind, CameraError::Kind::Protocol);
}

TEST(DeviceDescription, InvalidUtf8BecomesReplacementCharacters) {
  // 0xFF can never occur in UTF-8, and 0xC3 opens a two-byte sequence that R does not continue.
  // Each becomes one U+FFFD, and the R after them is kept.
  const string doc = description("<UDN>uuid:1</UDN><X_accessURL>http://h</X_accessURL><friendlyName>EOS\xff\xc3R</friendlyName>");
  // The other tests pass a string; this one hands over raw bytes, as they would come from the
  // network.
  auto cam = read_device_description(Bytes(doc.begin(), doc.end()));
  ASSERT_TRUE(cam.has_value()) << cam.error().text;
  EXPECT_EQ(cam->friendly_name, "EOS\uFFFD\uFFFDR");
}

TEST(DeviceDescription, ElementTextTakesOnlyTheFirstElementOfAName) {
  pugi::xml_document doc;
  // parse_comments keeps the comment as a node, so that B really has a first child which is not
  // text.
  ASSERT_TRUE(doc.load_string("<r><x:A xmlns:x='u'>  one </x:A><A>two</A><B><!--c--></B></r>", pugi::parse_default | pugi::parse_comments));
  // The prefix is ignored and the blanks are trimmed; the second A is not consulted.
  EXPECT_EQ(element_text(doc, "A"), "one");
  EXPECT_EQ(element_text(doc, "B"), nullopt);
  EXPECT_EQ(element_text(doc, "a"), nullopt);
  EXPECT_EQ(element_text(doc, "r"), nullopt);  // its first child is an element
}

// These texts differ from the error details that read_device_description gives for the same two
// faults, so a change to one does not carry over to the other.
TEST(DeviceDescription, MessagesOfTheTwoFaults) {
  EXPECT_EQ(description_error_message(DescriptionError::MissingUdn), "相机缺少 UDN，无法区分设备");
  EXPECT_EQ(description_error_message(DescriptionError::MissingAccessUrl), "相机未提供访问地址，无法连接");
}

}  // namespace
}  // namespace kova::ccapi
