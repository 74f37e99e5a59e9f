// The JSON records of the browsing commands: key orders, nulls, media types
// and rotations.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "commands/dto.hpp"

namespace json = boost::json;
using namespace kova::app;

// The whole serialized text is compared, so a moved, renamed or missing key fails as surely as a
// wrong value.
TEST(BrowsingRecords, CameraInfoKeyOrderAndNullNickname) {
  // The closing true has no key in the record: the six keys below are all the page receives.
  kova::ccapi::DiscoveredCamera found{"uuid:1", "Cam", "R6", "123", "http://h:8080/ccapi", std::nullopt, true};
  EXPECT_EQ(json::serialize(to_json(camera_info_of(found))),
            R"({"udn":"uuid:1","friendlyName":"Cam","modelName":"R6","serialNumber":"123","nickname":null,)"
            R"("accessUrl":"http://h:8080/ccapi"})");
  EXPECT_EQ(json::serialize(to_json_array(std::vector{camera_info_of(found)})).front(), '[');
}

TEST(BrowsingRecords, FriendlyNameOfTheSession) {
  struct Case {
    std::optional<std::string> nickname;
    std::string model;
    std::string expected;
  } cases[] = {
      {"nick", "R6", "nick"},
      {"", "R6", ""},  // an empty nickname still counts
      {std::nullopt, "R6", "R6"},
      {std::nullopt, "", "http://cam"},
  };
  for (const auto& c : cases) {
    SessionCamera s{"u", c.model, "sn", "http://cam", c.nickname};
    EXPECT_EQ(camera_info_of(s).friendly_name, c.expected) << c.model;
  }
}

TEST(BrowsingRecords, StatusAndEventShapes) {
  DeviceStatusDto status;
  status.camera = camera_info_of(SessionCamera{"u", "R6", "sn", "http://cam", std::nullopt});
  status.serial_number = "sn";
  // The size is above 4294967295, so it also shows that the number is not cut to 32 bits on its
  // way into the JSON. The absent free space must come out as null, not 0.
  status.storages.push_back({"sd", "/ccapi/ver110/contents/sd", true, 63864569856ull, std::nullopt, 12, true, false});
  // Fields left unset show their defaults: null for firmware, battery and both storage paths, but
  // true for storagesRead.
  EXPECT_EQ(json::serialize(to_json(status)),
            R"({"camera":{"udn":"u","friendlyName":"R6","modelName":"R6","serialNumber":"sn","nickname":null,)"
            R"("accessUrl":"http://cam"},"firmwareVersion":null,"serialNumber":"sn","battery":null,)"
            R"("storages":[{"name":"sd","path":"/ccapi/ver110/contents/sd","readWrite":true,"maxSize":63864569856,)"
            R"("spaceSize":null,"contentsNumber":12,"isCameraCurrent":true,"isSelected":false}],)"
            R"("currentStorage":null,"selectedStorage":null,"storagesRead":true})");

  // An unsupported event still carries every key. Battery, storages and currentStorage are null,
  // while the three path lists are empty arrays.
  CameraEventDto none;
  none.supported = false;
  EXPECT_EQ(json::serialize(to_json(none)),
            R"({"supported":false,"battery":null,"storages":null,"currentStorage":null,)"
            R"("added":[],"deleted":[],"updated":[]})");

  // Supported is not set here, so the true expected below is its default.
  CameraEventDto event;
  event.battery = BatteryDto{"LP-E6NH", "full", std::nullopt};
  event.current_storage = "/ccapi/ver110/contents/sd";
  event.added = {"/a.JPG"};
  EXPECT_EQ(json::serialize(to_json(event)),
            R"({"supported":true,"battery":{"name":"LP-E6NH","level":"full","quality":null},"storages":null,)"
            R"("currentStorage":"/ccapi/ver110/contents/sd","added":["/a.JPG"],"deleted":[],"updated":[]})");
}

TEST(BrowsingRecords, ListingAndInfoShapes) {
  // Only a path is known at this point, so size and lastModified are null, and the name without an
  // extension makes it a directory.
  auto entries = content_entries_from_paths({"/ccapi/ver110/contents/sd/100CANON"});
  EXPECT_EQ(json::serialize(to_json_array(entries)),
            R"([{"path":"/ccapi/ver110/contents/sd/100CANON","mediaType":"Directory","isDirectory":true,)"
            R"("size":null,"lastModified":null}])");
  EXPECT_EQ(json::serialize(to_json(ContentsNumberDto{250, 3})), R"({"contentsNumber":250,"pageNumber":3})");
  EXPECT_EQ(json::serialize(to_json(ContentInfoDto{"/p", 1024, "Tue, 01 Dec 2026 10:00:00", std::nullopt})),
            R"({"path":"/p","size":1024,"lastModified":"Tue, 01 Dec 2026 10:00:00","playtime":null})");
}

// The type comes from the extension of the last path segment, in any letter case. No extension, or
// nothing after the dot, means Directory; an unlisted extension such as XML means Other. A dot in
// a parent folder does not count, as "/x/a.b/FILE" shows.
TEST(BrowsingRecords, MediaTypeByExtension) {
  struct Case {
    const char* path;
    MediaType type;
  } cases[] = {
      {"/ccapi/ver110/contents/sd/100CANON/IMG_0001.jpg", MediaType::Photo},
      {"/x/IMG_0002.CR3", MediaType::Photo},
      {"/x/IMG_0003.hif", MediaType::Photo},
      {"/x/a.Heif", MediaType::Photo},
      {"/x/CLIP.Mp4", MediaType::Video},
      {"/x/c.m4v", MediaType::Video},
      {"/x/VOICE.WAV", MediaType::Audio},
      {"/x/DATA.XML", MediaType::Other},
      {"/x/100CANON", MediaType::Directory},
      {"/x/NAME.", MediaType::Directory},
      {"/x/a.b/FILE", MediaType::Directory},
      {"/x/dir.JPG/", MediaType::Directory},  // ends with "/": empty name
      {"IMG.PNG", MediaType::Photo},          // no "/" at all
  };
  for (const auto& c : cases) EXPECT_EQ(media_type_of(c.path), c.type) << c.path;

  const auto e = content_entries_from_paths({"/x/a.JPG", "/x/d"});
  EXPECT_FALSE(e[0].is_directory);
  EXPECT_TRUE(e[1].is_directory);
}

// The result is the number of quarter turns that completes the circle: 90 degrees needs 3 more,
// 270 needs 1. Whole circles drop out, so 450 counts as 90 and gives 3; 45 gives 0.
TEST(BrowsingRecords, QuarterTurns) {
  const std::pair<unsigned, unsigned> cases[] = {{0, 0}, {90, 3}, {180, 2}, {270, 1}, {45, 0}, {450, 3}, {360, 0}};
  for (auto [degrees, turns] : cases) EXPECT_EQ(quarter_turns(degrees), turns) << degrees;
}
