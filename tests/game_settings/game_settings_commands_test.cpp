/*
 * Runs get_game_settings and save_game_settings through invoke_handler, using a FakeApp whose
 * window reports a monitor size and an AppState built on a temporary folder. Each test checks the
 * reply kind and text, the bytes of Option.ini in the state's game folder and the log entries.
 * Reads take Option.ini first, then Option.ini.default, and an Option.ini that exists but cannot
 * be read counts as empty. Saves start from the same source, rewrite only the keys the settings
 * set, end lines with CR LF and go through Option.ini.tmp. The refusals and write failures shown
 * end as a Reject with one ERROR log entry.
 */
#include "game_settings/game_settings_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "core/error.h"
#include "game_settings/crlf_text.h"
#include "game_settings/option_ini.h"
#include "platform/log.h"
#include "support/fake_app.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using test::crlf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The default settings saved into a game folder with neither Option.ini nor Option.ini.default.
const std::string SAVED_FROM_NOTHING = crlf(
    "[ViewPort]\nWidth=1024\nHeight=768\nColorDepth=32\nDistance=512\n\n"
    "[Screen]\nWindowMode=0\nVSyncEnabled=0\nFpsLimit=-1\nRendererDefaultV=2\n\n"
    "[Shadow]\nUse=1\n\n"
    "[Texture]\nLOD_Chr=0\nLOD_Shape=0\nLOD_Terrain=0\n\n"
    "[Effects]\nSkills=1\nWeather=1\nBirds=1\n\n"
    "[Sound]\nBgm=1\nBgmVolume=100\nBgmVolumeLast=100\nEffect=1\nEffectVolume=100\nEffectVolumeLast=100\n\n"
    "[Cursor]\nWindowCursor=1\n\n"
    "[Camera]\nDistance=1\n\n"
    "[Game]\nShowFPS=1\n\n"
    "[Graphics]\nPreset=2\nTexFilter=3\nAntiAlias=4\nChrDetail=2\n");

// "[Camera]\r\nDistance=7\r\n" as UTF-16 little endian, with its byte-order mark.
const std::string UTF16_OPTION_INI = [] {
  // Appends each character as the pair {c, '\0'}; a read takes such a file as empty and a save
  // refuses it as UTF-16.
  std::string bytes = "\xFF\xFE";
  for (char c : std::string_view("[Camera]\r\nDistance=7\r\n")) bytes += {c, '\0'};
  return bytes;
}();

// Runs the two commands through the launcher's command table, as the page reaches them.
class GameSettingsCommands : public ::testing::Test {
 public:
  // Every test starts with a 1920x1080 monitor; a read without a file reports it as the native
  // size and as the width and height.
  GameSettingsCommands() : state_(test::make_state(root_)) { app_.window->monitor = MonitorSize{1920, 1080}; }

  // Fails the test if invoke_handler returns false or no reply was recorded, and returns the
  // reply's kind and text.
  std::pair<ReplyKind, std::string> call(std::string name, std::string args = "{}") {
    test::RecordedReply recorded;
    EXPECT_TRUE(invoke_handler(app_, *state_, bodies_, {std::move(name), std::move(args), recorded.reply()}));
    // Both are synchronous: answered before the call returns.
    EXPECT_TRUE(recorded.answered());
    return {recorded.kind(), recorded.text()};
  }

  // Wraps the settings' JSON as the settings field that the command reads.
  std::pair<ReplyKind, std::string> save(const GameSettings& settings) {
    return call("save_game_settings", R"({"settings":)" + game_settings_json(settings) + "}");
  }

  nlohmann::json read_settings() {
    const auto [kind, text] = call("get_game_settings");
    EXPECT_EQ(kind, ReplyKind::Resolve) << text;
    return nlohmann::json::parse(text);
  }

  std::filesystem::path game(std::string_view name) const { return state_->game_dir / name; }

  // The Reject text expected for an IO error on a game-folder file: the error with that file's
  // path as context, as compact JSON of its ui form.
  std::string io_failure(IoError error, std::string_view name) const {
    return compact_json(io_error_with_context(std::move(error), game(name)).ui());
  }

  // root_ must stay declared before state_: members are initialised in declaration order, and the
  // constructor builds state_ from root_.
  test::TempFolder root_;
  std::unique_ptr<AppState> state_;
  test::FakeApp app_;
  const CommandBodies bodies_ = launcher_command_bodies();
  test::LogCapture log_;
};

// With no Option.ini the settings take the monitor's size while the defaults keep 1024x768. All
// other keys match in both, so they share defaults_tail. The resolution lists and platform follow,
// and a read logs nothing.
TEST_F(GameSettingsCommands, GetAnswersTheDefaultsAndTheListsWhenThereIsNoFile) {
  const auto [kind, text] = call("get_game_settings");

  EXPECT_EQ(kind, ReplyKind::Resolve);
  const std::string defaults_tail =
      R"("vsync":false,"viewDistance":512,"shadows":true,"textureLow":false,"skillEffects":true,"weather":true,)"
      R"("birds":true,"music":true,"musicVolume":100,"musicVolumeLast":100,"effects":true,"effectsVolume":100,)"
      R"("effectsVolumeLast":100,"systemCursor":true,"cameraDistance":1,"showFps":true,"fpsLimit":-1,)"
      R"("graphicsPreset":2,"textureFilter":3,"antiAlias":4,"characterDetail":2,"renderer":"d3d11"})";
  EXPECT_EQ(text,
            R"({"settings":{"windowMode":false,"exclusiveFullscreen":false,"width":1920,"height":1080,)" +
                defaults_tail +
                R"(,"defaults":{"windowMode":false,"exclusiveFullscreen":false,"width":1024,"height":768,)" +
                defaults_tail +
                R"(,"nativeWidth":1920,"nativeHeight":1080,)"
                R"("fullscreenResolutions":[[1920,1080],[1600,900],[1364,768]],)"
                R"("windowResolutions":[[1680,1050],[1600,900],[1440,900],[1366,768],[1280,1024],[1280,800],)"
                R"([1280,720],[1152,864],[1024,768]],"defaultResolution":[1920,1080],"platform":"win-x64"})");
  EXPECT_THAT(log_.entries(), IsEmpty());
}

// A failed monitor query or a missing window gives 1920x1080, but a reported side of zero is
// passed on as zero.
TEST_F(GameSettingsCommands, GetTakesTheMonitorAsTheShellReportsItOrFullHd) {
  struct Case {
    std::string name;
    bool window;
    std::optional<MonitorSize> monitor;
    std::uint32_t width;
    std::uint32_t height;
  };
  const std::vector<Case> cases{
      {"uhd", true, MonitorSize{3840, 2160}, 3840, 2160},
      {"failed_query", true, std::nullopt, 1920, 1080},
      {"no_window", false, MonitorSize{3840, 2160}, 1920, 1080},
      {"zero_side", true, MonitorSize{0, 1080}, 0, 1080},
  };
  for (const Case& c : cases) {
    app_.window->monitor = c.monitor;
    // Kept so the window is put back after the read and the next case still has one.
    const auto window = app_.window;
    if (!c.window) app_.window = nullptr;
    const nlohmann::json reply = read_settings();
    app_.window = window;
    EXPECT_EQ(reply["nativeWidth"], c.width) << c.name;
    EXPECT_EQ(reply["nativeHeight"], c.height) << c.name;
  }
}

// Each case compares cameraDistance: 7 comes from Option.ini, 5 from Option.ini.default and 1 is
// the default. So an Option.ini that is a folder, a fifo, larger than INI_FILE_LIMIT or UTF-16
// reads as empty instead of falling back to the shipped file.
TEST_F(GameSettingsCommands, GetReadsOptionIniThenTheShippedDefault) {
  struct Case {
    std::string name;
    std::function<void(const GameSettingsCommands&)> prepare;
    std::uint32_t camera_distance;
  };
  const auto option_ini = [](const GameSettingsCommands& t) {
    test::write_text(t.game("Option.ini"), "[Camera]\nDistance=7\n");
  };
  const auto shipped = [](const GameSettingsCommands& t) {
    test::write_text(t.game("Option.ini.default"), "[Camera]\nDistance=5\n");
  };
  const std::vector<Case> cases{
      {"both",
       [&](const auto& t) {
         option_ini(t);
         shipped(t);
       },
       7},
      {"only_the_shipped_default", shipped, 5},
      // An Option.ini that cannot be read is not replaced by the default's values: it reads as empty.
      {"option_ini_is_a_folder",
       [&](const auto& t) {
         std::filesystem::create_directories(t.game("Option.ini"));
         shipped(t);
       },
       1},
      {"option_ini_is_a_fifo",
       [&](const auto& t) {
         // Written first because write_text creates the game folder, which mkfifo does not.
         shipped(t);
         ASSERT_EQ(::mkfifo(t.game("Option.ini").c_str(), 0644), 0);
       },
       1},
      // The largest file that is read, padded after its lines; one byte more is not read at all.
      {"option_ini_of_1_MiB",
       [&](const auto& t) {
         option_ini(t);
         std::filesystem::resize_file(t.game("Option.ini"), INI_FILE_LIMIT);
       },
       7},
      {"option_ini_over_1_MiB",
       [&](const auto& t) {
         option_ini(t);
         shipped(t);
         std::filesystem::resize_file(t.game("Option.ini"), INI_FILE_LIMIT + 1);
       },
       1},
      {"option_ini_in_utf16",
       [&](const auto& t) {
         shipped(t);
         test::write_text(t.game("Option.ini"), UTF16_OPTION_INI);
       },
       1},
      // Its file information cannot be read (a link that leads to itself): the shipped default.
      {"option_ini_whose_information_cannot_be_read",
       [&](const auto& t) {
         // Written first so the game folder exists before the link is made in it.
         shipped(t);
         std::filesystem::create_symlink("Option.ini", t.game("Option.ini"));
       },
       5},
  };
  for (const Case& c : cases) {
    // remove_all takes the game folder itself away; the next case's writes create it again.
    std::filesystem::remove_all(state_->game_dir);
    c.prepare(*this);
    EXPECT_EQ(read_settings()["settings"]["cameraDistance"], c.camera_distance) << c.name;
  }
}

// With neither file present the save creates the game folder and Option.ini with every section in
// a fixed order. It answers the JSON null, leaves no temporary file and logs one INFO line under
// the game-settings target.
TEST_F(GameSettingsCommands, SaveFromNothingWritesTheSectionsInTheirOrder) {
  const auto [kind, text] = save(DEFAULT_GAME_SETTINGS);

  EXPECT_EQ(kind, ReplyKind::Resolve);
  EXPECT_EQ(text, "null");
  EXPECT_EQ(test::read_text(game("Option.ini")), SAVED_FROM_NOTHING);
  EXPECT_FALSE(std::filesystem::exists(game("Option.ini.tmp")));
  EXPECT_THAT(log_.entries(), ElementsAre(test::LogEntry{"INFO", std::string(log::target::GAME_SETTINGS),
                                                         "game settings saved to " + game("Option.ini").string()}));
}

// The shipped [Game] section comes first, with its ShowFPS overwritten and its Language kept. The
// other sections follow, and Option.ini.default itself is not written.
TEST_F(GameSettingsCommands, SaveStartsFromTheShippedDefaultAndLeavesItAlone) {
  const std::string shipped = "[Game]\nShowFPS=0\nLanguage=en\n";
  test::write_text(game("Option.ini.default"), shipped);

  ASSERT_EQ(save(DEFAULT_GAME_SETTINGS).first, ReplyKind::Resolve);

  EXPECT_EQ(test::read_text(game("Option.ini.default")), shipped);
  const std::string written = test::read_text(game("Option.ini"));
  EXPECT_TRUE(written.starts_with("[Game]\r\nShowFPS=1\r\nLanguage=en\r\n\r\n[ViewPort]\r\n")) << written;
}

// Only the lines a save sets change; everything else keeps its bytes (line ends become CR LF).
TEST_F(GameSettingsCommands, SaveKeepsEveryLineItDoesNotSet) {
  // Sections and keys match whatever their case and spacing. A set key is rewritten in the game's
  // spelling without its trailing comment, so width = 1024 becomes Width=1280. Unknown keys,
  // comments, the byte-order mark and non-UTF-8 bytes stay in place. Missing keys go at the end of
  // their section, after its comments. Only the first matching section takes values, so the second
  // [ViewPort] keeps Width=640. Missing sections follow at the end. The unterminated last line and
  // the existing CR LF each end with exactly one CR LF.
  test::write_text(game("Option.ini"),
                   "\xEF\xBB\xBF; Option file of the game\n"
                   "[viewport]\nwidth = 1024\nheight=768 ; chosen\nGamma=1.2\n\n"
                   "[Screen]\r\nwindowmode=0\nLanguage=Caf\xE9\n\n"
                   "[Sound]\nbgm=1\n; comment \xFF\n"
                   "[Unknown]\nSomething=else\n\n"
                   "[ViewPort]\nWidth=640");
  GameSettings settings = DEFAULT_GAME_SETTINGS;
  settings.windowMode = true;
  settings.width = 1280;
  settings.height = 720;
  settings.music = false;
  settings.musicVolume = 0;
  settings.musicVolumeLast = 80;

  ASSERT_EQ(save(settings).first, ReplyKind::Resolve);

  EXPECT_EQ(test::read_text(game("Option.ini")),
            crlf("\xEF\xBB\xBF; Option file of the game\n"
                 "[viewport]\nWidth=1280\nHeight=720\nGamma=1.2\nColorDepth=32\nDistance=512\n\n"
                 "[Screen]\nWindowMode=1\nLanguage=Caf\xE9\nVSyncEnabled=0\nFpsLimit=-1\nRendererDefaultV=2\n\n"
                 "[Sound]\nBgm=0\n; comment \xFF\nBgmVolume=0\nBgmVolumeLast=80\n"
                 "Effect=1\nEffectVolume=100\nEffectVolumeLast=100\n"
                 "[Unknown]\nSomething=else\n\n"
                 "[ViewPort]\nWidth=640\n\n"
                 "[Shadow]\nUse=1\n\n"
                 "[Texture]\nLOD_Chr=0\nLOD_Shape=0\nLOD_Terrain=0\n\n"
                 "[Effects]\nSkills=1\nWeather=1\nBirds=1\n\n"
                 "[Cursor]\nWindowCursor=1\n\n"
                 "[Camera]\nDistance=1\n\n"
                 "[Game]\nShowFPS=1\n\n"
                 "[Graphics]\nPreset=2\nTexFilter=3\nAntiAlias=4\nChrDetail=2\n"));
  // A second save of the same settings changes nothing: no section or key is added twice.
  const std::string first = test::read_text(game("Option.ini"));
  ASSERT_EQ(save(settings).first, ReplyKind::Resolve);
  EXPECT_EQ(test::read_text(game("Option.ini")), first);
}

// The player's file is never replaced by one built from nothing because it could not be read.
TEST_F(GameSettingsCommands, SaveRefusesAnOptionIniThatCannotBeRead) {
  // Each case puts an Option.ini the save cannot read next to a shipped default. The checks show
  // nothing was written: no .tmp file, the same file type, the same bytes for a regular file, one
  // ERROR entry and no save entry.
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    IoError error;
  };
  const std::string too_large_text = "[Camera]\nDistance=7\n";
  const std::vector<Case> cases{
      {"folder", [](const auto& path) { std::filesystem::create_directories(path / "saves"); },
       IoError::from_errno(EISDIR)},
      {"fifo", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
       IoError::custom(IoKind::InvalidInput, "not a regular file")},
      {"over_1_MiB",
       [&](const auto& path) {
         test::write_text(path, too_large_text);
         std::filesystem::resize_file(path, INI_FILE_LIMIT + 1);
       },
       IoError::custom(IoKind::FileTooLarge, "the file is larger than 1 MiB")},
      {"utf16", [](const auto& path) { test::write_text(path, UTF16_OPTION_INI); },
       IoError::custom(IoKind::InvalidData, "the file is UTF-16 text, which the launcher cannot edit")},
      // Readable, but written back with CR LF it would be over the limit, which the next read refuses.
      {"over_1_MiB_once_saved",
       [](const auto& path) {
         std::string lines = "[Camera]\n";
         while (lines.size() < INI_FILE_LIMIT - 64) lines += "; note\n";
         test::write_text(path, lines);
       },
       IoError::custom(IoKind::FileTooLarge, "the file is larger than 1 MiB")},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(state_->game_dir);
    std::filesystem::create_directories(state_->game_dir);
    test::write_text(game("Option.ini.default"), "[Game]\nShowFPS=0\n");
    c.make(game("Option.ini"));
    // symlink_status records the kind of entry without following it, so the later check sees
    // whether the folder or fifo was replaced.
    const auto kind_before = std::filesystem::symlink_status(game("Option.ini")).type();
    // Only a regular file is read for comparison; opening a fifo for reading would wait for a
    // writer.
    const std::string bytes_before =
        kind_before == std::filesystem::file_type::regular ? test::read_text(game("Option.ini")) : "";
    // Drops entries from earlier cases so the counts below see only this save.
    log_.clear();

    const auto [kind, text] = save(DEFAULT_GAME_SETTINGS);

    EXPECT_EQ(kind, ReplyKind::Reject) << c.name;
    EXPECT_EQ(text, io_failure(c.error, "Option.ini")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(game("Option.ini.tmp"))) << c.name;
    EXPECT_EQ(std::filesystem::symlink_status(game("Option.ini")).type(), kind_before) << c.name;
    if (kind_before == std::filesystem::file_type::regular) {
      EXPECT_EQ(test::read_text(game("Option.ini")), bytes_before) << c.name;
    }
    EXPECT_THAT(log_.entries_for(log::target::ERROR), SizeIs(1)) << c.name;
    EXPECT_THAT(log_.entries_for(log::target::GAME_SETTINGS), IsEmpty()) << c.name;
  }
}

// Without the file information of Option.ini (here a link that leads to itself) the save starts
// from the shipped default, as when there is no Option.ini, and its rename replaces the link.
TEST_F(GameSettingsCommands, SaveStartsFromTheShippedDefaultWhenOptionIniCannotBeLookedAt) {
  test::write_text(game("Option.ini.default"), "[Game]\nLanguage=en\n");
  std::filesystem::create_symlink("Option.ini", game("Option.ini"));

  ASSERT_EQ(save(DEFAULT_GAME_SETTINGS).first, ReplyKind::Resolve);

  // The expected start shows the shipped [Game] section with Language first and the set ShowFPS
  // appended after it.
  EXPECT_TRUE(test::read_text(game("Option.ini")).starts_with("[Game]\r\nLanguage=en\r\nShowFPS=1\r\n"));
}

// Each case has a readable Option.ini, so the failure comes from writing. A folder holding an
// entry at Option.ini.tmp gives EISDIR, and an Option.ini without write permission is refused with
// EACCES. Either way the file keeps its LF bytes and only the ERROR target gets an entry.
TEST_F(GameSettingsCommands, SaveThatCannotWriteLeavesOptionIniAsItWas) {
  struct Case {
    std::string name;
    std::function<void(const GameSettingsCommands&)> block;
    IoError error;
  };
  const std::vector<Case> cases{
      {"folder_at_the_temporary_name",
       [](const auto& t) { std::filesystem::create_directories(t.game("Option.ini.tmp") / "x"); },
       IoError::from_errno(EISDIR)},
      // A rename would replace it regardless of its mode: the player made it read-only on purpose.
      {"read_only_option_ini",
       [](const auto& t) {
         std::filesystem::permissions(t.game("Option.ini"), std::filesystem::perms::owner_write |
                                                                std::filesystem::perms::group_write |
                                                                std::filesystem::perms::others_write,
                                      std::filesystem::perm_options::remove);
       },
       IoError::from_errno(EACCES)},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(state_->game_dir);
    test::write_text(game("Option.ini"), "[Game]\nShowFPS=0\n");
    c.block(*this);
    log_.clear();

    const auto [kind, text] = save(DEFAULT_GAME_SETTINGS);

    EXPECT_EQ(kind, ReplyKind::Reject) << c.name;
    EXPECT_EQ(text, io_failure(c.error, "Option.ini")) << c.name;
    EXPECT_EQ(test::read_text(game("Option.ini")), "[Game]\nShowFPS=0\n") << c.name;
    EXPECT_THAT(log_.entries_for(log::target::ERROR), SizeIs(1)) << c.name;
    EXPECT_THAT(log_.entries_for(log::target::GAME_SETTINGS), IsEmpty()) << c.name;
  }
}

// Argument errors are answered before any file work. Each reply names the settings argument and
// the command and carries the decoder's complaint, and the game folder, which a save would create,
// is never made.
TEST_F(GameSettingsCommands, SaveRefusesAnUnreadableArgumentBeforeTouchingTheFile) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"{}", "missing field `settings`"},
      {R"({"settings":5})", "invalid type: integer `5`, expected struct GameSettings at line 1 column 1"},
      {R"({"settings":{}})", "missing field `windowMode` at line 1 column 2"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 1"},
  };
  for (const auto& [args, complaint] : cases) {
    EXPECT_EQ(call("save_game_settings", args),
              std::make_pair(ReplyKind::Reject,
                             "invalid args `settings` for command `save_game_settings`: " + complaint));
  }
  EXPECT_FALSE(std::filesystem::exists(state_->game_dir));
}

}  // namespace
}  // namespace dunmarra
