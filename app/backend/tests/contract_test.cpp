// The command contract: error shape, image frames and argument records.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app_error.hpp"
#include "args.hpp"
#include "commands/export_rounds.hpp"
#include "image_frame.hpp"
#include "state.hpp"

namespace json = boost::json;
using namespace kova::app;

TEST(AppError, EveryCodeHasItsNameAndExactlyTwoMembers) {
  // The position in this list is the enumerator's numeric value: 0 is DiscoveryFailed, 6 is
  // NotConnected, 29 is DeleteRunning. An enumerator inserted in the middle shifts all names after
  // it, and one added at the end needs both a new name here and a higher loop bound.
  const char* expected[] = {"DiscoveryFailed", "ConnectionFailed", "DeviceBusy", "StatusFailed", "CameraNotFound",
                            "InvalidCamera", "NotConnected", "NothingSelected", "UnknownJob", "NoPendingConflict",
                            "UnknownStorage", "ListFailed", "ThumbnailFailed", "NoThumbnail", "PreviewFailed",
                            "NoPreview", "TargetNotReady", "TargetUnwritable", "InsufficientSpace", "BadRequest",
                            "OpenFailed", "DirectoryPickFailed", "SaveCancelled", "LogFailed", "ReportFailed",
                            "ShareFailed", "SaveImageFailed", "PhotoAccessDenied", "ExportRunning", "DeleteRunning"};
  for (int code = 0; code < 30; ++code) {
    const auto kind = static_cast<AppErrorKind>(code);
    EXPECT_EQ(kind_name(kind), expected[code]);
    const auto v = app_error_to_json({kind, "x"});
    // Comparing the serialized text, not single members, is what rules out a third member and
    // fixes "kind" before "message".
    EXPECT_EQ(json::serialize(v), std::string("{\"kind\":\"") + expected[code] + "\",\"message\":\"x\"}");
  }
}

TEST(AppError, MessageSurvivesEscaping) {
  // Mixes what JSON must escape (quotes, a backslash, a newline, a tab, the control character 1)
  // with text outside ASCII. The check parses the result again, so it depends on the value coming
  // back and not on which escape form was written.
  const std::string message = "a \"quoted\" \\ back\nline\t\x01 任务不存在";
  const auto text = json::serialize(app_error_to_json({AppErrorKind::UnknownJob, message}));
  EXPECT_EQ(json::parse(text).at("message").as_string(), message);
}

TEST(ImageFrame, LayoutAndRotation) {
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
  const auto f = encode_image_frame("image/jpeg", 3, jpeg);
  const std::string header = R"({"mime":"image/jpeg","rotation":3})";
  ASSERT_EQ(header.size(), 34u);
  ASSERT_EQ(f.size(), 4 + 34 + jpeg.size());
  // The frame is a four-byte length with the high byte first, then the JSON header, then the
  // image. The header here has 34 characters, 0x22, so it fills bytes 4 to 37 and the image begins
  // at byte 38.
  EXPECT_EQ((std::vector<std::uint8_t>(f.begin(), f.begin() + 4)), (std::vector<std::uint8_t>{0, 0, 0, 0x22}));
  EXPECT_EQ(std::string(f.begin() + 4, f.begin() + 38), header);
  EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + 38, f.end()), jpeg);

  // The rotation is written modulo 4: 6 becomes 2, 4 becomes 0 and 1 stays 1. "image/heif" is as
  // long as "image/jpeg", so the header keeps its 34 characters and the rotation digit stays at
  // index 32 within it.
  for (auto [given, written] : {std::pair{6u, '2'}, {4u, '0'}, {1u, '1'}}) {
    const auto g = encode_image_frame("image/heif", given, {});
    EXPECT_EQ(g.size(), 4u + 34u);  // an empty image: header only
    EXPECT_EQ(static_cast<char>(g[4 + 32]), written);
  }
}

TEST(ImageFrame, MimeIsEscapedAsJson) {
  const auto f = encode_image_frame("a\"b", 0, {});
  // The image is empty, so everything after the four length bytes is header. Pasted in without
  // escaping, the quote would end the string early and the parse would throw.
  const std::string header(f.begin() + 4, f.end());
  EXPECT_EQ(json::parse(header).at("mime").as_string(), "a\"b");
}

namespace {
// Gives an empty text for a success, so error() is reached only when there is one.
std::string complaint(const kova::Result<ExportRequestArgs, std::string>& r) { return r ? "" : r.error(); }
}  // namespace

TEST(Args, ExportRequestReading) {
  auto ok = read_export_request(json::parse(R"({"target":{"kind":"path","path":"/tmp/x"},"paths":["/ccapi/a.JPG"]})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::get<PathTarget>(ok->target).path, "/tmp/x");
  EXPECT_EQ(ok->paths.size(), 1u);
  // A missing onConflict leaves the policy unset instead of choosing a default; the next case
  // shows that an explicit null reads the same way.
  EXPECT_FALSE(ok->on_conflict.has_value());

  auto empty = read_export_request(json::parse(R"({"target":{"kind":"path","path":"/x"},"paths":[],"onConflict":null})"));
  // An empty list of paths is accepted at this stage: reading checks the shape of the arguments,
  // not whether there is anything to export.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->paths.empty());
  EXPECT_FALSE(empty->on_conflict.has_value());

  auto skip = read_export_request(json::parse(R"({"target":{"kind":"path","path":"/x"},"paths":[],"onConflict":"skip"})"));
  ASSERT_TRUE(skip);
  EXPECT_EQ(skip->on_conflict, ConflictPolicy::Skip);

  auto tree = read_export_request(json::parse(R"({"target":{"kind":"tree","uri":"u","name":"n"},"paths":[]})"));
  ASSERT_TRUE(tree);
  // "kind" picks the alternative of the variant: "path" needs a path, "tree" needs both uri and
  // name. std::get would throw if the wrong one were held.
  EXPECT_EQ(std::get<TreeTarget>(tree->target), (TreeTarget{"u", "n"}));

  // Each case breaks one thing, and the complaint has to name it: the missing or mistyped member,
  // the unknown kind itself ("disk"), or the whole record when the input isn't an object.
  struct Case {
    const char* json;
    const char* names;  // the complaint must mention this
  } refused[] = {
      {R"({"paths":[]})", "target"},
      {R"({"target":{"kind":"path","path":"/x"}})", "paths"},
      {R"({"target":{"path":"/x"},"paths":[]})", "kind"},
      {R"({"target":{"kind":"tree","uri":"u"},"paths":[]})", "name"},
      {R"({"target":{"kind":"disk","path":"/x"},"paths":[]})", "disk"},
      {R"({"target":{"kind":"path","path":1},"paths":[]})", "path"},
      {R"({"target":{"kind":"path","path":"/x"},"paths":[1]})", "paths"},
      {R"({"target":{"kind":"path","path":"/x"},"paths":[],"onConflict":"Ask"})", "onConflict"},
      {R"([1])", "ExportRequestArgs"},
  };
  for (const auto& c : refused) {
    const auto r = read_export_request(json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_NE(complaint(r).find(c.names), std::string::npos) << complaint(r);
  }
}

TEST(Args, Enumerations) {
  EXPECT_EQ(read_conflict_decision(json::value("cancel")).value(), ConflictDecision::Cancel);
  // Names must match exactly, so a capital letter is enough to be refused, and a number is refused
  // for its type.
  EXPECT_FALSE(read_conflict_decision(json::value("Overwrite")));
  EXPECT_FALSE(read_conflict_decision(json::value(1)));
  EXPECT_EQ(read_codec_component(json::value("hevc-oem")).value(), CodecComponent::HevcOem);
  EXPECT_EQ(read_codec_channel(json::value("web")).value(), CodecChannel::Web);
  const auto dark = read_donate_theme(json::value("dark"));
  ASSERT_TRUE(dark);
  EXPECT_EQ(label_of(dark.value()), "暗黑");
  EXPECT_EQ(label_of(DonateTheme::Light), "明亮");
  const auto bad = read_conflict_policy(json::value("never"));
  ASSERT_FALSE(bad);
  // The complaint about an unknown name lists the accepted ones, so adding a policy changes this
  // text too.
  EXPECT_NE(bad.error().find("`ask`, `overwrite` or `skip`"), std::string::npos);
}

TEST(AppState, FreshStateAndBusyUpdate) {
  auto state = make_app_state();
  EXPECT_FALSE(state->session.lock()->camera.has_value());
  EXPECT_EQ(state->session.lock()->connection_state, ConnectionState::Disconnected);
  EXPECT_TRUE(state->jobs.lock()->empty());
  EXPECT_FALSE(state->delete_cancel.lock()->has_value());
  EXPECT_TRUE(state->rotation_cache.lock()->empty());
  EXPECT_FALSE(state->quit_confirmed.load());
  EXPECT_FALSE(state->exports_busy.load());

  // The flag follows the running jobs.
  auto round = state->registry().install_round_handle("job-1-0");
  ASSERT_TRUE(round);
  update_exports_busy(*state);  // no hook installed: the flag still follows
  EXPECT_TRUE(state->exports_busy.load());

  // Records each value the hook receives; the final comparison therefore checks both how often it
  // ran and with what.
  std::vector<bool> calls;
  EXPECT_TRUE(state->busy_hook.set([&](bool b) { calls.push_back(b); }));
  // The hook can be set once. The second attempt reports false and leaves the first in place, as
  // the value recorded further down shows.
  EXPECT_FALSE(state->busy_hook.set([](bool) {}));
  update_exports_busy(*state);  // unchanged: no call
  // Ending the job is what lets the flag drop. Of the two updates that follow, the first turns
  // true into false and calls the hook, and the second finds nothing changed. The earlier change
  // to true came before the hook was set, so a single false is recorded.
  state->registry().remember_finished_job("job-1-0", round->cancel);
  update_exports_busy(*state);
  update_exports_busy(*state);
  EXPECT_EQ(calls, std::vector<bool>{false});
}

#include "menu.hpp"

TEST(Menu, ApplicationMenuModel) {
  const auto menu = application_menu();
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].title, "KovaExport");
  EXPECT_EQ(menu[1].title, "编辑");
  EXPECT_EQ(menu[2].title, "窗口");
  std::vector<std::string> ids;
  // Flattens the three menus into one list with "-" for a separator, so order and grouping are
  // checked together. The titles are checked apart, because the flat list doesn't show where one
  // menu ends.
  for (const auto& sub : menu)
    for (const auto& item : sub.items) ids.push_back(item.separator() ? "-" : item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"about", "-", "kova-quit", "undo", "redo", "-", "cut", "copy", "paste",
                                           "select-all", "minimize", "close-window"}));
  // Quit has to stay the last entry of the first menu. Its id is compared with the constant as
  // well as with the literal above, so the two can't drift apart.
  const auto& quit = menu[0].items.back();
  EXPECT_EQ(quit.id, kQuitMenuId);
  EXPECT_EQ(quit.label, "退出 KovaExport");
  EXPECT_EQ(quit.accelerator, "<Primary>q");
  for (const auto& sub : menu)
    for (const auto& item : sub.items) EXPECT_NE(item.label, "Quit") << "a standard Quit item would bypass the guard";
}
