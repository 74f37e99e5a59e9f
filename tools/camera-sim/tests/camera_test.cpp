/*
 * Checks the camera's answers to control API requests without a network: a test fills a card
 * directory with small files, builds a camera on it and passes requests in through ask, then
 * compares status, headers, body or JSON. An optional .camera-sim.json on the card sets attributes
 * that the dummy files can't carry. Some tests change the card between requests, and there the
 * order of the steps is part of what is tested.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

#include "card_fixture.hpp"

namespace camsim::testing {
namespace {

namespace json = boost::json;

// Pads to four digits, so 7 becomes IMG_0007.JPG and the order of the names is the order of the
// numbers; the first names expected on each page depend on that.
std::string name_of(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "IMG_%04d.JPG", i);
  return buf;
}

TEST(CameraListing, PagesCountsAndLevels) {
  CardDir d;
  // 250 files make two full pages of 100 and a last one of 50, so page 3 starts at file 201 and
  // page 4 is empty.
  for (int i = 1; i <= 250; ++i) d.put("sd/DCIM/100CANON/" + name_of(i), "x");
  d.put("sd/DCIM/101CANON/IMG_0001.JPG", "y");
  // Must not show up: the listing of sd is expected to hold two folders, 100CANON and 101CANON.
  d.put("sd/DCIM/.hidden/IMG_0001.JPG", "z");
  d.put("sd2/100CANON/IMG_0001.JPG", "w");  // a storage without DCIM lists its folders directly
  auto cam = d.camera();
  const std::string base = "/ccapi/ver120/contents";

  // The cases go down the levels, from storages to folders to files. Without kind=list the folder
  // returns its 250 files in one answer instead of pages.
  struct Case {
    std::string target;
    std::size_t count;
    std::string first;
  } cases[] = {
      {base, 2, base + "/sd"},
      {base + "/sd", 2, base + "/sd/100CANON"},
      {base + "/sd2", 1, base + "/sd2/100CANON"},
      {base + "/sd/100CANON?kind=list&page=1", 100, base + "/sd/100CANON/IMG_0001.JPG"},
      {base + "/sd/100CANON?kind=list&page=3", 50, base + "/sd/100CANON/IMG_0201.JPG"},
      {base + "/sd/100CANON?kind=list&page=4", 0, ""},
      {base + "/sd/100CANON", 250, base + "/sd/100CANON/IMG_0001.JPG"},
      {base + "/sd2/100CANON", 1, base + "/sd2/100CANON/IMG_0001.JPG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Reply r = ask(*cam, "GET", c.target);
    // An assertion instead of an expectation, because the lines after it parse the body and index
    // into it.
    ASSERT_EQ(r.status, 200u);
    const auto doc = json_of(r);
    const auto& paths = doc.at("path").as_array();
    ASSERT_EQ(paths.size(), c.count);
    // The page past the end has no first entry to compare.
    if (c.count) {
      EXPECT_EQ(paths[0].as_string(), c.first);
    }
  }
  // Counts the files of this folder alone, not the one in 101CANON; 250 files at 100 a page round
  // up to 3 pages.
  EXPECT_EQ(json::serialize(json_of(ask(*cam, "GET", base + "/sd/100CANON?kind=number"))),
            R"({"contentsnumber":250,"pagenumber":3})");
  // Malformed or zero page numbers and unknown kinds are refused with 400, whereas a page past the
  // end, tested above, is a valid request with an empty list.
  for (const char* bad : {"?kind=list&page=0", "?kind=list&page=x", "?kind=list&page=", "?kind=other"})
    EXPECT_EQ(ask(*cam, "GET", base + "/sd/100CANON" + bad).status, 400u) << bad;
}

TEST(CameraListing, NamesOutsideTheCardAreNotServed) {
  CardDir d;
  d.put("sd/DCIM/100CANON/IMG_0001.JPG", "x");
  // The file really exists, so the 404 for it below shows that the name is refused and not that
  // nothing was found.
  d.put(".camera-sim/thumb/T.jpg", "secret");
  auto cam = d.camera();
  // Covers plain and percent-encoded forms, where %2e%2e stands for two dots and %2F for a slash,
  // as well as extra path parts after a file and versions that don't offer the resource.
  for (const char* target : {
           "/ccapi/ver120/contents/sd/../../etc/passwd",
           "/ccapi/ver120/contents/sd/%2e%2e/100CANON/IMG_0001.JPG",
           "/ccapi/ver120/contents/.camera-sim/thumb/T.jpg",
           "/ccapi/ver120/contents/sd/100CANON/IMG_0001.JPG/more",
           "/ccapi/ver120/contents/sd/100CANON/%2FIMG_0001.JPG",
           "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG",  // no contents under this version
           "/ccapi/ver999/deviceinformation",
       }) {
    EXPECT_EQ(ask(*cam, "GET", target).status, 404u) << target;
  }
  // The counter-check: the ordinary name still works on the same card, so the 404s above come from
  // the names.
  EXPECT_EQ(ask(*cam, "GET", "/ccapi/ver120/contents/sd/100CANON/IMG_0001.JPG").flatten(), "x");
}

TEST(CameraFiles, RangedReads) {
  CardDir d;
  std::string content(1000, '\0');
  // Neighbouring bytes differ and the pattern repeats after 256, so a range that starts a few
  // bytes off fails the comparison. Zeros throughout would hide such a shift.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  d.put("sd/DCIM/100CANON/IMG_0001.CR3", content);
  auto cam = d.camera();
  const std::string path = "/ccapi/ver120/contents/sd/100CANON/IMG_0001.CR3";

  // An end past the file is cut to the last byte, 999, and a suffix of 10 starts at 990. A start
  // at 1000 is already outside and gives 416. A reversed range or a list of ranges is ignored, and
  // the whole file comes back with 200 and no Content-Range.
  struct Case {
    const char* range;
    unsigned status;
    std::size_t from, length;
    const char* content_range;
  } cases[] = {
      {"bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
      {"bytes=900-", 206, 900, 100, "bytes 900-999/1000"},
      {"bytes=-10", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=0-65535", 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
      {"bytes=5-1", 200, 0, 1000, ""},
      {"bytes=0-1,5-6", 200, 0, 1000, ""},
  };
  // The file has to behave the same with no kind and with kind=main.
  for (const char* kind : {"", "?kind=main"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind) + " " + c.range);
      Reply r = ask(*cam, "GET", path + kind, std::string(c.range));
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(header(r, "Content-Range"), c.content_range);
      // The body of a 416 answer is left unchecked.
      if (c.status != 416) {
        EXPECT_EQ(r.flatten(), content.substr(c.from, c.length));
      }
    }
  }
}

TEST(CameraFiles, InformationAndImageKinds) {
  CardDir d;
  // A hex escape takes in every hex digit that follows, so the text after \xE0 has to start with
  // another character; "no" works, while a word starting with "a" to "f" would become part of the
  // escape.
  d.put("sd/DCIM/100CANON/IMG_0001.JPG", "\xFF\xD8\xFF\xE0plain jpeg");
  d.put("sd/DCIM/100CANON/IMG_0002.JPG", "\xFF\xD8\xFF\xE0no thumb");
  d.put("sd/DCIM/100CANON/MVI_0003.MP4", "not really a movie");
  d.put("sd/DCIM/100CANON/IMG_0004.HIF", "not really a heif");
  // Entries are keyed by the path from the root of the card, DCIM included, although the request
  // paths leave DCIM out.
  d.put(".camera-sim.json", R"({"files": {
    "sd/DCIM/100CANON/IMG_0002.JPG": {"thumbnail": false, "protected": true, "rotate": 270,
                                      "lastmodifieddate": "Sat, 01 Jun 2024 12:00:00 +0000"},
    "sd/DCIM/100CANON/MVI_0003.MP4": {"playtime": 12}}})");
  auto cam = d.camera();
  const std::string dir = "/ccapi/ver120/contents/sd/100CANON/";

  // The size of 12 is four marker bytes plus the eight of "no thumb". Comparing serialized text
  // also fixes the order of the keys.
  EXPECT_EQ(json::serialize(json_of(ask(*cam, "GET", dir + "IMG_0002.JPG?kind=info"))),
            R"({"filesize":12,"protect":"enable","archive":"disable","rotate":"270","rating":"off",)"
            R"("lastmodifieddate":"Sat, 01 Jun 2024 12:00:00 +0000"})");
  auto movie = json_of(ask(*cam, "GET", dir + "MVI_0003.MP4?kind=info"));
  // The file's content is no movie, so the 12 seconds can come from the JSON entry alone.
  EXPECT_EQ(movie.at("playtime").as_int64(), 12);
  EXPECT_EQ(movie.at("rotate").as_string(), "0");

  // Separates a file that lacks the requested rendition, answered with 400, from a file that
  // doesn't exist, answered with 404.
  struct Case {
    std::string target;
    unsigned status;
  } cases[] = {
      {dir + "IMG_0001.JPG?kind=thumbnail", 200},  // no embedded thumbnail: the picture itself
      {dir + "IMG_0002.JPG?kind=thumbnail", 400},
      {dir + "MVI_0003.MP4?kind=thumbnail", 400},
      {dir + "IMG_0004.HIF?kind=thumbnail", 400},  // no thumbnail item
      {dir + "IMG_0001.JPG?kind=display", 200},
      {dir + "IMG_0004.HIF?kind=display", 400},
      {dir + "IMG_0001.JPG?kind=raw", 400},
      {dir + "IMG_0009.JPG?kind=info", 404},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(*cam, "GET", c.target).status, c.status) << c.target;
  // With no embedded thumbnail to extract, the answer must be the complete file, byte for byte.
  EXPECT_EQ(ask(*cam, "GET", dir + "IMG_0001.JPG?kind=thumbnail").flatten(), "\xFF\xD8\xFF\xE0plain jpeg");
}

TEST(CameraFiles, DeleteHonoursProtection) {
  CardDir d;
  d.put("sd/DCIM/100CANON/IMG_0001.JPG", "keep");
  d.put("sd/DCIM/100CANON/IMG_0002.JPG", "drop");
  d.put(".camera-sim.json", R"({"files": {"sd/DCIM/100CANON/IMG_0001.JPG": {"protected": true}}})");
  auto cam = d.camera();
  const std::string dir = "/ccapi/ver120/contents/sd/100CANON";

  Reply protected_ = ask(*cam, "DELETE", dir + "/IMG_0001.JPG");
  EXPECT_EQ(protected_.status, 409u);
  EXPECT_EQ(json::serialize(json_of(protected_)), R"({"message":"File protected"})");
  // Looks at the disk as well as the status, since a refusal that had already removed the file
  // would pass the checks above.
  EXPECT_TRUE(std::filesystem::exists(d.root() / "sd/DCIM/100CANON/IMG_0001.JPG"));

  EXPECT_EQ(ask(*cam, "DELETE", dir + "/IMG_0002.JPG").status, 200u);
  EXPECT_FALSE(std::filesystem::exists(d.root() / "sd/DCIM/100CANON/IMG_0002.JPG"));
  // A second DELETE finds nothing, which shows that the camera follows the card's present state.
  EXPECT_EQ(ask(*cam, "DELETE", dir + "/IMG_0002.JPG").status, 404u);
  // Folders can't be deleted through this request.
  EXPECT_EQ(ask(*cam, "DELETE", dir).status, 400u);
}

TEST(CameraEvents, ReportChangesOnce) {
  CardDir d;
  d.put("sd/DCIM/100CANON/IMG_0001.JPG", "a");
  auto cam = d.camera();
  const std::string poll = "/ccapi/ver110/event/polling";

  // The first poll reports the full state; the second is empty because what was reported once
  // counts as known.
  auto first = json_of(ask(*cam, "GET", poll)).as_object();
  EXPECT_TRUE(first.contains("storage"));
  EXPECT_TRUE(first.contains("currentstorage"));
  EXPECT_TRUE(first.contains("battery"));
  EXPECT_EQ(json::serialize(json_of(ask(*cam, "GET", poll))), "{}");

  // Nothing changed: a long poll is held, and a DELETE of the endpoint releases it.
  Reply held = ask(*cam, "GET", poll + "?continue=on");
  // A set hold_version marks a reply that isn't ready to send: the server keeps the connection and
  // asks pending_events with this version until something changes.
  ASSERT_TRUE(held.hold_version.has_value());
  EXPECT_EQ(*held.hold_version, "ver110");
  EXPECT_FALSE(cam->pending_events("ver110", "127.0.0.1:9").has_value());
  // The server's hold loop compares this number to notice a release, so the DELETE has to change
  // it and not just answer 200.
  const auto generation = cam->release_generation();
  EXPECT_EQ(ask(*cam, "DELETE", poll).status, 200u);
  EXPECT_NE(cam->release_generation(), generation);

  d.put("sd/DCIM/100CANON/IMG_0002.JPG", "b");
  // Fetching the pending events also uses them up: the next poll reports the deletion but not
  // IMG_0002.JPG again.
  auto pending = cam->pending_events("ver110", "127.0.0.1:9");
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(json::serialize(json_of(*pending)), R"({"addedcontents":["/ccapi/ver120/contents/sd/100CANON/IMG_0002.JPG"]})");

  std::filesystem::remove(d.root() / "sd/DCIM/100CANON/IMG_0001.JPG");
  Reply now = ask(*cam, "GET", poll + "?continue=on");  // a change is waiting: answered at once
  EXPECT_FALSE(now.hold_version.has_value());
  EXPECT_EQ(json::serialize(json_of(now)), R"({"deletedcontents":["/ccapi/ver120/contents/sd/100CANON/IMG_0001.JPG"]})");

  // A card that goes away changes the storage list, not the contents.
  d.put("cf/DCIM/100CANON/IMG_0001.JPG", "c");
  // The step above adds a second storage, cf, with a file already on it. The storage list grows to
  // two, but that file isn't announced as new content.
  auto storages = json_of(ask(*cam, "GET", poll)).as_object();
  EXPECT_FALSE(storages.contains("addedcontents"));
  EXPECT_EQ(storages.at("storage").as_array().size(), 2u);
}

TEST(CameraApiList, PathFormAndUrlForm) {
  CardDir d;
  d.put("sd/DCIM/100CANON/IMG_0001.JPG", "a");

  // The flag chooses the API generation on the same card: false gives entries with a path, true
  // adds ver100, whose entries carry a full URL.
  auto later = d.camera(false);
  auto list = json_of(ask(*later, "GET", "/ccapi")).as_object();
  EXPECT_EQ(list.at("ver120").as_array()[0].at("path").as_string(), "/ccapi/ver120/contents");
  EXPECT_EQ(json::serialize(json_of(ask(*later, "GET", "/ccapi/ver110/devicestatus/currentstorage"))),
            R"({"name":"sd","path":"/ccapi/ver120/contents/sd"})");

  auto old = d.camera(true);
  auto list100 = json_of(ask(*old, "GET", "/ccapi")).as_object();
  EXPECT_TRUE(list100.contains("ver100") && list100.contains("ver110"));
  for (const auto& item : list100.at("ver100").as_array()) {
    EXPECT_FALSE(item.as_object().contains("path"));
    // The first 23 characters reach just into "/ccap", enough to prove that scheme, host and port
    // are there whatever the rest of the entry is.
    EXPECT_EQ(item.at("url").as_string().subview().substr(0, 23), "http://127.0.0.1:9/ccap");
  }
  // The same folder asked for under two versions: ver100 answers with URLs, ver110 with paths, and
  // the links stay within the version that was asked.
  EXPECT_EQ(json::serialize(json_of(ask(*old, "GET", "/ccapi/ver100/contents/sd/100CANON"))),
            R"({"url":["http://127.0.0.1:9/ccapi/ver100/contents/sd/100CANON/IMG_0001.JPG"]})");
  EXPECT_EQ(json::serialize(json_of(ask(*old, "GET", "/ccapi/ver110/contents/sd/100CANON"))),
            R"({"path":["/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG"]})");
  auto storage = json_of(ask(*old, "GET", "/ccapi/ver100/devicestatus/storage"));
  EXPECT_EQ(storage.at("storagelist").as_array()[0].at("url").as_string(), "http://127.0.0.1:9/ccapi/ver100/contents/sd");
}

TEST(CameraApiList, MethodsAreChecked) {
  CardDir d;
  auto cam = d.camera();
  // A known address with the wrong method gives 405, an unknown address 404; the shutter button
  // refuses GET, while the device information refuses POST.
  EXPECT_EQ(ask(*cam, "POST", "/ccapi/ver100/deviceinformation").status, 405u);
  EXPECT_EQ(ask(*cam, "GET", "/ccapi/ver100/shooting/control/shutterbutton").status, 405u);
  EXPECT_EQ(ask(*cam, "DELETE", "/ccapi").status, 405u);
  EXPECT_EQ(ask(*cam, "GET", "/nothing").status, 404u);
}

}  // namespace
}  // namespace camsim::testing
