// The real window under Xvfb: the launcher built with test hooks starts on a private display with
// a window manager, loads its page, and a probe script in the page calls the launcher through the
// real bridge. Each test has its own display, data folders and runtime folder.

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/web_sandbox.h"
#include "support/realm_fixture.h"
#include "support/temp_folder.h"

extern char** environ;

namespace dunmarra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::read_text;
using test::TempFolder;
using test::write_text;

// Upper bounds of the waits; each wait polls and ends as soon as its condition holds.
// A page start-up takes a few seconds; on a machine loaded by parallel builds and browser suites the
// web process alone can take a minute to start and paint.
constexpr auto PAGE_READY_LIMIT = 150s;
constexpr auto SECOND_START_LIMIT = 30s;  // a start on a loaded 2-core machine can take seconds before it asks
constexpr auto WINDOW_CHANGE_LIMIT = 10s;
// How long a menu is given to appear after a right click (one would show within milliseconds).
constexpr auto MENU_LIMIT = 2s;
// Taller than a menu of one entry, shorter than one of two.
constexpr int ONE_ITEM_MENU_HEIGHT = 60;
constexpr auto POLL = 50ms;

// Calls the launcher through the page's bridge, the way the page does.
constexpr std::string_view PROBE = R"js(
const api = window.__DUNMARRA__;
const out = {};
const violations = [];
document.addEventListener('securitypolicyviolation', (event) => violations.push(event.violatedDirective + ' ' + event.blockedURI));
const failure = async (call) => { try { await call(); return 'resolved'; } catch (e) { return e; } };
out.info = await api.core.invoke('get_info');
out.previousMark = localStorage.getItem('probe-mark');
localStorage.setItem('probe-mark', 'kept');
out.unknown = await failure(() => api.core.invoke('no_such_command'));
out.shellCommand = await failure(() => api.core.invoke('shell:window.set_title', { title: 'x' }));
out.otherEvent = await failure(() => api.event.listen('window-moved', () => {}));
const numbers = [];
let record = null;
// Only the hook's numbered events: the page's own start-up checks bring real progress events too.
const unlisten = await api.event.listen('progress', (event) => {
  if (typeof event.payload.n !== 'number') return;
  record = event;
  numbers.push(event.payload.n);
});
out.unlisten = typeof unlisten;
for (let i = 0; i < 200 && numbers.length < 10; ++i) await new Promise((done) => setTimeout(done, 20));
unlisten();
out.events = { count: numbers.length, inOrder: numbers.every((n, i) => i === 0 || n === numbers[i - 1] + 1),
               name: record && record.event };
out.badChannel = await failure(() => api.core.invoke('set_channel', { channel: 'nope' }));
// The page itself: its start-up has shown the launcher information, its styles and fonts are in
// force, and nothing of it was refused by the policy.
for (let i = 0; i < 200 && !document.getElementById('launcher-version').textContent.startsWith('v'); ++i) {
  await new Promise((done) => setTimeout(done, 50));
}
out.shownVersion = document.getElementById('launcher-version').textContent;
await document.fonts.ready;
out.fonts = [...document.fonts].map((face) => face.family.replace(/"/g, '') + ' ' + face.status).sort();
out.background = getComputedStyle(document.body).backgroundColor;
out.titleFont = getComputedStyle(document.querySelector('.hero__title')).fontFamily;
out.pageViolations = violations.slice();
let inline = 'blocked';
const script = document.createElement('script');
script.textContent = 'window.probeInline = 1';
document.head.appendChild(script);
if (window.probeInline) inline = 'ran';
out.inlineScript = inline;
out.newWindow = String(window.open('https://127.0.0.1:9/'));
location.assign('file:///etc/hostname');
await new Promise((done) => setTimeout(done, 300));
out.origin = location.origin;  // still ours: the navigation was refused
// Settled for a screenshot: the crest decoded, the hero's entrance over, two frames painted.
await document.querySelector('.hero__crest img').decode().catch(() => {});
const entrance = document.querySelector('.hero').getAnimations({ subtree: true })
  .filter((animation) => animation.effect.getTiming().iterations !== Infinity);
await Promise.all(entrance.map((animation) => animation.finished.catch(() => {})));
for (let frame = 0; frame < 2; ++frame) await new Promise((done) => requestAnimationFrame(done));
return JSON.stringify(out);
)js";

// The page after its web process ended and it was loaded again: its start-up shows the launcher's
// version again and the bridge answers.
constexpr std::string_view RELOAD_PROBE = R"js(
const out = {};
out.info = await window.__DUNMARRA__.core.invoke('get_info');
for (let i = 0; i < 200 && !document.getElementById('launcher-version').textContent.startsWith('v'); ++i) {
  await new Promise((done) => setTimeout(done, 50));
}
out.shownVersion = document.getElementById('launcher-version').textContent;
return JSON.stringify(out);
)js";

template <typename Condition>
bool wait_until(Condition condition, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(POLL);
  }
  return true;
}

class Process {
 public:
  Process() = default;
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& output,
          int keep_fd = -1) {
    std::map<std::string, std::string> merged;
    for (char** item = environ; *item != nullptr; ++item) {
      const std::string entry = *item;
      merged[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    }
    for (const auto& [key, value] : env) merged[key] = value;
    std::vector<std::string> env_text;
    for (const auto& [key, value] : merged) env_text.push_back(key + "=" + value);
    std::vector<char*> env_ptrs, argv_ptrs;
    for (auto& text : env_text) env_ptrs.push_back(text.data());
    env_ptrs.push_back(nullptr);
    std::vector<std::string> args = argv;
    for (auto& arg : args) argv_ptrs.push_back(arg.data());
    argv_ptrs.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    (void)keep_fd;  // inherited: not close-on-exec
    if (posix_spawnp(&pid_, argv_ptrs[0], &actions, nullptr, argv_ptrs.data(), env_ptrs.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Process(Process&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), status_(other.status_), exited_(other.exited_) {}
  Process& operator=(Process&& other) noexcept {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    exited_ = other.exited_;  // not the ended process's: a started one runs
    return *this;
  }
  ~Process() { stop(); }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit code once the process has ended within `limit`; nullopt while it runs.
  std::optional<int> wait_for_exit(Clock::duration limit) {
    wait_until([&] { return poll(); }, limit);
    if (!exited_) return std::nullopt;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

  void stop() {
    if (pid_ <= 0 || exited_) return;
    ::kill(pid_, SIGTERM);
    if (!wait_for_exit(5s)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
    pid_ = -1;
  }

 private:
  bool poll() {
    if (exited_) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_;
  }
  pid_t pid_ = -1;
  int status_ = 0;
  bool exited_ = false;
};

// A command's standard output (and error), run to its end.
std::string output_of(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const fs::path& scratch) {
  fs::remove(scratch);
  Process process(argv, env, scratch);
  process.wait_for_exit(10s);
  std::string text = read_text(scratch);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The parent process id and the command name of `pid`, from /proc.
std::pair<pid_t, std::string> parent_and_name(pid_t pid) {
  const std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) return {0, ""};
  return {static_cast<pid_t>(std::atol(stat.c_str() + close + 4)), stat.substr(open + 1, close - open - 1)};
}

struct WebProcess {
  pid_t pid = 0;
  bool in_bubblewrap = false;
};

// The WebKit web processes that `launcher` started (directly, or through bubblewrap).
std::vector<WebProcess> web_processes_of(pid_t launcher) {
  std::vector<WebProcess> found;
  std::error_code gone;  // a process may end while /proc is read
  for (const auto& entry : fs::directory_iterator("/proc", gone)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t web = std::atoi(name.c_str());
    if (parent_and_name(web).second != "WebKitWebProces") continue;
    bool in_bubblewrap = false;
    pid_t pid = web;
    for (int depth = 0; depth < 8 && pid > 1; ++depth) {
      const auto [parent, parent_name] = parent_and_name(pid);
      if (parent == launcher) {
        found.push_back({web, in_bubblewrap});
        break;
      }
      in_bubblewrap = in_bubblewrap || parent_name == "bwrap";
      pid = parent;
    }
  }
  return found;
}

// True when a WebKit web process started by `launcher` runs inside bubblewrap.
bool web_process_is_sandboxed(pid_t launcher) {
  const auto found = web_processes_of(launcher);
  return !found.empty() && found.front().in_bubblewrap;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

class LauncherWindow : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef DUNMARRA_TEST_LAUNCHER
    GTEST_SKIP() << "built without the window";
#else
    launcher_ = DUNMARRA_TEST_LAUNCHER;
    write_text(temp_ / "probe.js", PROBE);
    write_text(temp_ / "reload-probe.js", RELOAD_PROBE);
    int display_pipe[2];
    ASSERT_EQ(::pipe(display_pipe), 0);
    xvfb_ = Process({"Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-screen", "0", "1280x800x24", "-nolisten",
                     "tcp", "-noreset"},
                    {}, temp_ / "xvfb.log", display_pipe[1]);
    ::close(display_pipe[1]);
    ASSERT_TRUE(xvfb_.started()) << "Xvfb is not installed (scripts/setup installs it)";
    std::string number;
    char c;
    while (::read(display_pipe[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(display_pipe[0]);
    ASSERT_FALSE(number.empty()) << read_text(temp_ / "xvfb.log");

    env_ = {{"DISPLAY", ":" + number},
            {"HOME", (temp_ / "home").string()},
            {"XDG_DATA_HOME", (temp_ / "data").string()},
            {"XDG_CONFIG_HOME", (temp_ / "config").string()},
            {"XDG_CACHE_HOME", (temp_ / "cache").string()},
            {"XDG_RUNTIME_DIR", (temp_ / "runtime").string()},
            {"NO_AT_BRIDGE", "1"},
            {"LSAN_OPTIONS", "suppressions=" + (fs::path(DUNMARRA_SOURCE_DIR) / "tests/shell/leak_suppressions.txt").string()},
            {"DUNMARRA_TEST_PROBE", (temp_ / "probe.js").string()},
            {"DUNMARRA_TEST_REPORT", (temp_ / "report.json").string()},
            {"DUNMARRA_TEST_RELOAD_PROBE", (temp_ / "reload-probe.js").string()},
            {"DUNMARRA_TEST_WEB_PROCESS_END_WINDOW", "600"},
            {"DUNMARRA_TEST_EVENTS", "1"},
            // The page's start-up checks call the realm: a closed loopback port answers them at once.
            {"DUNMARRA_TEST_DOWNLOAD_BASE", "http://127.0.0.1:9"},
            {"DUNMARRA_TEST_WEBSITE_BASE", "http://127.0.0.1:9"}};
    fs::create_directories(temp_ / "runtime");
    fs::permissions(temp_ / "runtime", fs::perms::owner_all);
    window_manager_ = Process({"openbox", "--sm-disable"}, env_, temp_ / "openbox.log");
    ASSERT_TRUE(window_manager_.started()) << "openbox is not installed (scripts/setup installs it)";

    first_ = Process({launcher_}, env_, temp_ / "launcher.out");
    ASSERT_TRUE(first_.started());
    ASSERT_TRUE(wait_until([&] { return fs::exists(temp_ / "report.json") || first_.wait_for_exit(0s); }, PAGE_READY_LIMIT))
        << read_text(temp_ / "launcher.out");
    report_ = nlohmann::json::parse(read_text(temp_ / "report.json"), nullptr, false);
    ASSERT_TRUE(wait_until([&] { return !(window_ = xdotool({"search", "--onlyvisible", "--name", "^Dunmarra$"})).empty(); },
                           WINDOW_CHANGE_LIMIT));
#endif
  }

  void TearDown() override {
    first_.stop();
    window_manager_.stop();
    xvfb_.stop();
  }

  std::string xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return output_of(args, env_, temp_ / "xdotool.out");
  }
  std::string geometry() {
    const std::string text = xdotool({"getwindowgeometry", window_});
    return text.substr(text.find("Geometry: ") + 10);
  }
  std::string window_state() { return output_of({"xprop", "-id", window_, "WM_STATE"}, env_, temp_ / "xprop.out"); }

  TempFolder temp_;
  std::string launcher_;
  std::map<std::string, std::string> env_;
  Process xvfb_, window_manager_, first_;
  nlohmann::json report_;
  std::string window_;
};

TEST_F(LauncherWindow, ThePageCallsTheLauncherThroughTheBridgeAndOnlyTheLauncher) {
  ASSERT_TRUE(report_.is_object()) << read_text(temp_ / "report.json");
  EXPECT_EQ(report_["info"]["launcherVersion"], "0.2.26");
  EXPECT_EQ(report_["info"]["channel"], "stable");
  EXPECT_EQ(report_["info"]["gameDir"], (temp_ / "data" / "Dunmarra" / "game").string());
  EXPECT_EQ(report_["unknown"], "Command no_such_command not found");
  EXPECT_EQ(report_["shellCommand"], "Command shell:window.set_title not allowed for this page");
  EXPECT_EQ(report_["otherEvent"], "Event window-moved not allowed for this page");
  EXPECT_EQ(report_["unlisten"], "function");
  EXPECT_GE(report_["events"]["count"].get<int>(), 10);  // emitted from another thread, every one in order
  EXPECT_EQ(report_["events"]["inOrder"], true);
  EXPECT_EQ(report_["events"]["name"], "progress");
  EXPECT_EQ(report_["badChannel"], "Unknown channel nope");
  EXPECT_EQ(report_["inlineScript"], "blocked");  // the policy header is in force
  EXPECT_EQ(report_["origin"], "app://localhost");
  EXPECT_EQ(report_["newWindow"], "null");
  EXPECT_EQ(report_["shownVersion"], "v0.2.26");
  EXPECT_EQ(report_["fonts"], nlohmann::json::parse(R"(["Cinzel loaded", "Inter loaded"])"));
  EXPECT_EQ(report_["background"], "rgb(7, 9, 15)");
  EXPECT_EQ(report_["titleFont"], "Cinzel, \"Times New Roman\", serif");
  EXPECT_EQ(report_["pageViolations"], nlohmann::json::array());
  EXPECT_EQ(geometry(), "1000x640");

  const fs::path artifact = fs::path(DUNMARRA_BINARY_DIR) / "artifacts" / "window.png";
  fs::create_directories(artifact.parent_path());
  // The compositor shows the painted page a while after the page has settled (fonts, pictures):
  // shoot until the page's text colour covers a good part of the screen. The title, the tabs and
  // the buttons in their fonts make about half a percent; the scene and cards alone none of it.
  EXPECT_TRUE(wait_until(
      [&] {
        output_of({"import", "-window", "root", artifact.string()}, env_, temp_ / "import.out");
        const std::string share = output_of({"convert", artifact.string(), "-fuzz", "8%", "-fill", "black", "+opaque",
                                             "#ecebe8", "-fill", "white", "-opaque", "#ecebe8", "-format",
                                             "%[fx:mean]", "info:"},
                                            env_, temp_ / "convert.out");
        return std::strtod(share.c_str(), nullptr) > 0.003;
      },
      PAGE_READY_LIMIT))
      << "the page's text never showed; the last shot is " << artifact;
}

// Before the page first paints, the window shows what the launcher gave it: the night scene's
// colour of the page (#07090f, the page's own background), not the theme's grey. The page is held
// back at the start of its load, so every shot here is taken before its first paint.
TEST_F(LauncherWindow, BeforeThePagePaintsTheWindowShowsTheScenesColour) {
  first_.stop();
  fs::remove(temp_ / "report.json");
  write_text(temp_ / "hold.js", "const until = Date.now() + 15000; while (Date.now() < until) {}");
  auto env = env_;
  env["DUNMARRA_TEST_START_SCRIPT"] = (temp_ / "hold.js").string();
  first_ = Process({launcher_}, env, temp_ / "launcher.out");
  const auto find_window = [&] { return !(window_ = xdotool({"search", "--onlyvisible", "--name", "^Dunmarra$"})).empty(); };
  ASSERT_TRUE(wait_until(find_window, PAGE_READY_LIMIT)) << read_text(temp_ / "launcher.out");
  // A shot can fail while the window is being mapped, or when the search still listed the ended
  // launcher's window: the window is looked up again and the shot taken again.
  const fs::path shot = temp_ / "before-paint.png";
  std::vector<std::string> centres;
  for (const auto until = Clock::now() + 3s; Clock::now() < until || centres.size() < 2;) {
    fs::remove(shot);
    const std::string failure = output_of({"import", "-window", window_, shot.string()}, env_, temp_ / "import.out");
    if (!fs::exists(shot)) {
      ASSERT_TRUE(Clock::now() < until + WINDOW_CHANGE_LIMIT) << failure;
      wait_until(find_window, WINDOW_CHANGE_LIMIT);
      continue;
    }
    // Black is the X server's, before the toolkit has drawn the window at all.
    const std::string centre =
        output_of({"convert", shot.string(), "-format", "%[pixel:p{500,320}]", "info:"}, env_, temp_ / "convert.out");
    if (centre != "gray(0)") centres.push_back(centre);
  }
  const fs::path artifact = fs::path(DUNMARRA_BINARY_DIR) / "artifacts" / "window-before-paint.png";
  fs::create_directories(artifact.parent_path());
  fs::copy_file(shot, artifact, fs::copy_options::overwrite_existing);
  for (const std::string& centre : centres) EXPECT_EQ(centre, "srgb(7,9,15)") << "the last shot is " << artifact;
  EXPECT_FALSE(fs::exists(temp_ / "report.json"));  // the page was still held back
}

// The one-instance key is the data folder: a start from another environment (another runtime
// folder, as with su or ssh) finds the running launcher just the same.
TEST_F(LauncherWindow, ASecondStartEndsAtOnceAndBringsTheFirstWindowForward) {
  const fs::path log_file = temp_ / "data" / "com.dunmarra.launcher" / "logs" / "launcher.log";
  const std::string log_before = read_text(log_file);
  for (const std::string runtime : {"runtime", "runtime-elsewhere"}) {
    SCOPED_TRACE(runtime);
    xdotool({"windowminimize", window_});
    ASSERT_TRUE(wait_until([&] { return window_state().find("Iconic") != std::string::npos; }, WINDOW_CHANGE_LIMIT));

    auto env = env_;
    env["XDG_RUNTIME_DIR"] = (temp_ / runtime).string();
    fs::create_directories(temp_ / runtime);
    Process second({launcher_}, env, temp_ / "second.out");
    EXPECT_EQ(second.wait_for_exit(SECOND_START_LIMIT), 0);
    EXPECT_EQ(read_text(temp_ / "second.out"), "");

    EXPECT_TRUE(wait_until([&] { return window_state().find("Normal") != std::string::npos; }, WINDOW_CHANGE_LIMIT));
    EXPECT_TRUE(wait_until([&] { return xdotool({"getwindowfocus"}) == window_; }, WINDOW_CHANGE_LIMIT));
  }
  EXPECT_EQ(read_text(log_file), log_before);
  EXPECT_FALSE(fs::exists(temp_ / "data" / "Dunmarra" / "launcher.json"));
}

// A running launcher that cannot answer (here: stopped) must not make a later start end in
// silence: the player is told, and the exit code says it failed.
TEST_F(LauncherWindow, ASecondStartThatIsNotAnsweredSaysSoAndFails) {
  ASSERT_EQ(::kill(first_.pid(), SIGSTOP), 0);
  int status = 0;  // the stop has taken effect: no thread of the first launcher answers any more
  ASSERT_EQ(::waitpid(first_.pid(), &status, WUNTRACED), first_.pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  Process second({launcher_}, env_, temp_ / "second.out");
  const auto code = second.wait_for_exit(SECOND_START_LIMIT);
  ::kill(first_.pid(), SIGCONT);
  EXPECT_EQ(code, 1);
  EXPECT_NE(read_text(temp_ / "second.out").find("is already running for this player"), std::string::npos)
      << read_text(temp_ / "second.out");
}

// Without XDG_RUNTIME_DIR the socket's folder is in /tmp, where another local user can put
// something at its place. The launcher starts anyway with one WARN line that says why, and a later
// start says that it cannot reach it instead of ending in silence.
TEST_F(LauncherWindow, AnUnusableRuntimeFolderDoesNotStopTheStart) {
  first_.stop();
  fs::remove(temp_ / "report.json");
  const fs::path planted = temp_ / "planted" / "com.dunmarra.launcher";
  fs::create_directories(planted.parent_path());
  write_text(planted, "not a folder");
  auto env = env_;
  env["XDG_RUNTIME_DIR"] = planted.parent_path().string();
  Process started({launcher_}, env, temp_ / "planted.out");
  ASSERT_TRUE(wait_until([&] { return fs::exists(temp_ / "report.json") || started.wait_for_exit(0s); }, PAGE_READY_LIMIT))
      << read_text(temp_ / "planted.out");
  EXPECT_FALSE(started.wait_for_exit(0s)) << read_text(temp_ / "planted.out");
  const std::string log = read_text(temp_ / "data" / "com.dunmarra.launcher" / "logs" / "launcher.log");
  EXPECT_NE(log.find("[WARN] one-instance component: " + planted.string() + " is not a folder; starting without the socket"),
            std::string::npos)
      << log;

  Process second({launcher_}, env_, temp_ / "second.out");
  EXPECT_EQ(second.wait_for_exit(SECOND_START_LIMIT), 1);
  EXPECT_NE(read_text(temp_ / "second.out").find("but cannot be reached"), std::string::npos)
      << read_text(temp_ / "second.out");
}

// What a fresh start creates is the player's alone; the web view's own files sit inside its
// private folder.
TEST_F(LauncherWindow, AFreshStartMakesItsFoldersAndLogPrivate) {
  const fs::path data = temp_ / "data";
  const std::pair<fs::path, unsigned> expected[] = {
      {data, 0700u},
      {data / "Dunmarra", 0700u},
      {data / "Dunmarra" / "instance.lock", 0600u},
      {data / "Dunmarra" / "webview", 0700u},
      {data / "com.dunmarra.launcher", 0700u},
      {data / "com.dunmarra.launcher" / "logs", 0700u},
      {data / "com.dunmarra.launcher" / "logs" / "launcher.log", 0600u},
  };
  for (const auto& [path, mode] : expected) EXPECT_EQ(mode_of(path), mode) << path;
}

// The content process runs in WebKit's sandbox where that can start here; where it cannot, the
// page still shows and one WARN line says why. The test says which case it met.
TEST_F(LauncherWindow, TheWebPageRunsInTheSandboxWhereItCanStart) {
  ASSERT_TRUE(report_.is_object()) << "the page did not show";
  const auto usable = probe_web_sandbox();
  const std::string log = read_text(temp_ / "data" / "com.dunmarra.launcher" / "logs" / "launcher.log");
  const std::string warn_line = "[WARN] " + std::string(WEB_SANDBOX_OFF) + ": ";
  if (usable) {
    std::cout << "[ CASE     ] the web process sandbox can run here: it must be on\n";
    RecordProperty("web_sandbox", "on");
    EXPECT_EQ(log.find(warn_line), std::string::npos) << log;
    EXPECT_TRUE(wait_until([&] { return web_process_is_sandboxed(first_.pid()); }, WINDOW_CHANGE_LIMIT));
  } else {
    std::cout << "[ CASE     ] the web process sandbox cannot run here (" << usable.error() << "): it must be off\n";
    RecordProperty("web_sandbox", "off");
    const auto first = log.find(warn_line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(warn_line, first + 1), std::string::npos) << "more than one line: " << log;
  }
}

// A right click shows no browser menu (Back, Reload, Save Image As…) over the page. A debug build
// keeps the inspector: its menu holds "Inspect Element" alone.
TEST_F(LauncherWindow, ARightClickOnThePageShowsNoMenu) {
  // The launcher's visible windows other than the main one: a menu, when one shows.
  const auto popups = [&] {
    std::vector<std::string> found;
    std::istringstream lines(xdotool({"search", "--onlyvisible", "--class", "^com\\.dunmarra\\.launcher$"}));
    for (std::string id; std::getline(lines, id);) {
      if (!id.empty() && id != window_) found.push_back(id);
    }
    return found;
  };
  ASSERT_TRUE(popups().empty());
  xdotool({"mousemove", "--window", window_, "500", "320", "click", "3"});
  const bool shown = wait_until([&] { return !popups().empty(); }, MENU_LIMIT);
#ifdef NDEBUG
  EXPECT_FALSE(shown) << "a menu appeared";
#else
  if (shown) {
    const std::string text = xdotool({"getwindowgeometry", popups().front()});
    const int height = std::atoi(text.substr(text.rfind('x') + 1).c_str());
    EXPECT_LT(height, ONE_ITEM_MENU_HEIGHT) << "more than the inspector's entry: " << text;
  }
#endif
  xdotool({"key", "Escape"});
}

TEST_F(LauncherWindow, TheWindowCannotBeMadeSmallerThan880By580) {
  const std::pair<std::string, std::string> cases[] = {
      {"100", "100"}, {"879", "700"}, {"950", "579"}, {"900", "600"}};
  const std::string expected[] = {"880x580", "880x700", "950x580", "900x600"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    xdotool({"windowsize", window_, cases[i].first, cases[i].second});
    EXPECT_TRUE(wait_until([&] { return geometry() == expected[i]; }, WINDOW_CHANGE_LIMIT))
        << cases[i].first << "x" << cases[i].second << " gave " << geometry();
  }
}

// The stop names the folder that could not be made, on standard error and, once the log is open,
// in launcher.log as well.
TEST_F(LauncherWindow, ASetUpThatCannotMakeTheDataFolderStopsTheLauncherWith101) {
  struct Case {
    std::string name;
    std::string file;  // relative to the local data folder; "" = the local data folder itself
    bool logged;       // the log folder lies beside the data folder, so it opens unless both are blocked
  };
  const Case cases[] = {{"the local data folder is a file", "", false}, {"the data folder is a file", "Dunmarra", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path local = temp_ / ("local-" + std::to_string(c.logged));
    write_text(c.file.empty() ? local : local / c.file, "x");
    auto env = env_;
    env["XDG_DATA_HOME"] = local.string();
    Process broken({launcher_}, env, temp_ / "broken.out");
    EXPECT_EQ(broken.wait_for_exit(PAGE_READY_LIMIT), 101);
    const std::string stop = "the set-up of the Dunmarra launcher failed: the folder " + (local / "Dunmarra").string() +
                             " cannot be created or written: Not a directory (os error 20)";
    EXPECT_NE(read_text(temp_ / "broken.out").find(stop), std::string::npos) << read_text(temp_ / "broken.out");
    const std::string log = read_text(local / "com.dunmarra.launcher" / "logs" / "launcher.log");
    EXPECT_EQ(log.find("[ERROR] " + stop) != std::string::npos, c.logged) << log;
  }
}

TEST_F(LauncherWindow, ClosingTheWindowEndsTheLauncherWithCode0AndThePageKeepsItsStorage) {
  EXPECT_EQ(report_["previousMark"], nullptr);
  xdotool({"windowactivate", "--sync", window_, "key", "alt+F4"});
  ASSERT_EQ(first_.wait_for_exit(WINDOW_CHANGE_LIMIT), 0) << read_text(temp_ / "launcher.out");

  // The next start is a first start again, and the page finds what it stored.
  fs::remove(temp_ / "report.json");
  first_ = Process({launcher_}, env_, temp_ / "launcher.out");
  ASSERT_TRUE(wait_until([&] { return fs::exists(temp_ / "report.json"); }, PAGE_READY_LIMIT));
  EXPECT_EQ(nlohmann::json::parse(read_text(temp_ / "report.json"), nullptr, false)["previousMark"], "kept");
  EXPECT_TRUE(fs::exists(temp_ / "data" / "Dunmarra" / "webview" / "localstorage"));
}

// True while `pid` runs (not yet ended, or ended but not yet waited for).
bool runs(pid_t pid) {
  const std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// Ends the launcher's web processes with `signal` (no core file for a crash signal); false when it
// has none. The engine's own SIGSEGV handler lets a signal that no fault raised pass once (it puts
// back the default action and returns), so the signal is sent until the process has gone.
bool end_web_processes(pid_t launcher, int signal) {
  const auto found = web_processes_of(launcher);
  for (const WebProcess& web : found) {
    const rlimit no_core{0, 0};
    ::prlimit(web.pid, RLIMIT_CORE, &no_core, nullptr);
    wait_until([&] { return ::kill(web.pid, signal) != 0 || !runs(web.pid); }, WINDOW_CHANGE_LIMIT);
  }
  return !found.empty();
}

// The view's web process ends (the engine crashed, or was killed): the launcher says why in its
// log, loads the page again, and the page's start-up runs and its bridge answers as on a fresh start.
TEST_F(LauncherWindow, AnEndedWebProcessIsFollowedByTheWholePageAgain) {
  const fs::path log_file = temp_ / "data" / "com.dunmarra.launcher" / "logs" / "launcher.log";
  int reloads = 0;
  for (const int signal : {SIGKILL, SIGSEGV}) {
    SCOPED_TRACE(strsignal(signal));
    const auto before = web_processes_of(first_.pid());
    const auto killed = Clock::now();
    ASSERT_TRUE(end_web_processes(first_.pid(), signal));
    const fs::path report = temp_ / ("report.json.reload-" + std::to_string(++reloads));
    ASSERT_TRUE(wait_until([&] { return fs::exists(report) || first_.wait_for_exit(0s); }, PAGE_READY_LIMIT))
        << read_text(temp_ / "launcher.out");
    std::cout << "[ TIME     ] " << strsignal(signal) << ": the page answered again "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count()
              << " ms after the kill\n";
    const auto again = nlohmann::json::parse(read_text(report), nullptr, false);
    EXPECT_EQ(again["info"]["launcherVersion"], "0.2.26") << again;
    EXPECT_EQ(again["shownVersion"], "v0.2.26") << again;
    const auto after = web_processes_of(first_.pid());
    ASSERT_FALSE(after.empty());
    EXPECT_NE(after.front().pid, before.front().pid);
  }
  const std::string log = read_text(log_file);
  std::size_t lines = 0;
  for (auto at = log.find("[ERROR] the page's web process ended: it crashed\n"); at != std::string::npos;
       at = log.find("[ERROR] the page's web process ended: it crashed\n", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_FALSE(fs::exists(temp_ / "report.json.reload-3"));
  EXPECT_EQ(first_.wait_for_exit(0s), std::nullopt);
}

// The web processes a test stopped with SIGSTOP: whatever the test's outcome, none of them is left
// stopped for good once it ends (a stopped process outlives the launcher that started it). Those still
// there are let go on, not killed: besides the page's own, a spare process WebKit was still starting
// may have been stopped, and one that dies before it has reported to the launcher makes WebKit abort it.
class StoppedWebProcesses {
 public:
  explicit StoppedWebProcesses(pid_t launcher) : stopped_(web_processes_of(launcher)) {
    for (const WebProcess& web : stopped_) ::kill(web.pid, SIGSTOP);
  }
  ~StoppedWebProcesses() {
    for (const WebProcess& web : stopped_) {
      if (parent_and_name(web.pid).second == "WebKitWebProces") ::kill(web.pid, SIGCONT);
    }
  }
  const std::vector<WebProcess>& processes() const { return stopped_; }

 private:
  std::vector<WebProcess> stopped_;
};

// A web process that stops (here by a signal; a hang in the engine alike) never ends by itself, and
// the window would show its last frame for good. Once the view has reported it as not answering for
// the patience (2 s here instead of 10 s), the launcher says so in its log and ends it, and the
// recovery of an ended process loads the page again. Twice: the second process is watched as well.
TEST_F(LauncherWindow, AStoppedWebProcessIsEndedAndThePageLoadedAgain) {
  first_.stop();
  fs::remove(temp_ / "report.json");
  auto env = env_;
  env["DUNMARRA_TEST_WEB_PROCESS_PATIENCE"] = "2";
  first_ = Process({launcher_}, env, temp_ / "launcher.out");
  ASSERT_TRUE(wait_until([&] { return fs::exists(temp_ / "report.json") || first_.wait_for_exit(0s); }, PAGE_READY_LIMIT));
  ASSERT_EQ(first_.wait_for_exit(0s), std::nullopt) << read_text(temp_ / "launcher.out");
  ASSERT_TRUE(wait_until([&] { return !(window_ = xdotool({"search", "--onlyvisible", "--name", "^Dunmarra$"})).empty(); },
                         WINDOW_CHANGE_LIMIT));
  for (int stop = 1; stop <= 2; ++stop) {
    SCOPED_TRACE(stop);
    const StoppedWebProcesses stopped(first_.pid());
    ASSERT_FALSE(stopped.processes().empty());
    const auto since = Clock::now();
    const fs::path report = temp_ / ("report.json.reload-" + std::to_string(stop));
    // The player presses keys in the frozen window. WebKit learns that the process no longer
    // answers when it does not take an input event within 3 s (without input, from its own check
    // about two minutes later).
    // The window is given the focus again before each key: on a loaded display the window manager
    // may not have given it yet, and a key sent elsewhere never reaches the view. The keys stop once
    // the stopped process is gone: the next one loads the page, and on a loaded machine it may itself
    // be slow to take keys while it does, which is no hang.
    const auto page_process_gone = [&] {
      return std::ranges::any_of(stopped.processes(), [](const WebProcess& web) { return !runs(web.pid); });
    };
    ASSERT_TRUE(wait_until(
        [&] {
          xdotool({"windowactivate", window_});
          xdotool({"key", "--window", window_, "shift"});
          xdotool({"key", "shift"});
          return page_process_gone() || first_.wait_for_exit(0s);
        },
        PAGE_READY_LIMIT))
        << read_text(temp_ / "data" / "com.dunmarra.launcher" / "logs" / "launcher.log");
    ASSERT_TRUE(wait_until([&] { return fs::exists(report) || first_.wait_for_exit(0s); }, PAGE_READY_LIMIT))
        << read_text(temp_ / "data" / "com.dunmarra.launcher" / "logs" / "launcher.log");
    ASSERT_EQ(first_.wait_for_exit(0s), std::nullopt) << read_text(temp_ / "launcher.out");
    std::cout << "[ TIME     ] the page answered again "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count()
              << " ms after the stop\n";
    EXPECT_EQ(nlohmann::json::parse(read_text(report), nullptr, false)["shownVersion"], "v0.2.26");
    // The page's process was ended (a spare one stopped with it may still be there, stopped).
    EXPECT_TRUE(page_process_gone());
  }
  const std::string log = read_text(temp_ / "data" / "com.dunmarra.launcher" / "logs" / "launcher.log");
  const std::string line = "[ERROR] the page's web process has not answered for 2 seconds: ending it\n";
  std::size_t lines = 0;
  for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_EQ(first_.wait_for_exit(0s), std::nullopt);
}

// A page whose web process keeps ending would reload for ever: the third end within a minute ends
// the launcher instead, with its reason on standard error and in the log, and code 101. (The tests
// count within ten minutes: on a loaded machine two loads of the page can take longer than one.)
TEST_F(LauncherWindow, ThreeEndsOfTheWebProcessWithinAMinuteEndTheLauncherWith101) {
  for (int end = 1; end <= 2; ++end) {
    ASSERT_TRUE(end_web_processes(first_.pid(), SIGKILL));
    ASSERT_TRUE(wait_until([&] { return fs::exists(temp_ / ("report.json.reload-" + std::to_string(end))); },
                           PAGE_READY_LIMIT))
        << read_text(temp_ / "launcher.out");
  }
  ASSERT_TRUE(end_web_processes(first_.pid(), SIGKILL));
  EXPECT_EQ(first_.wait_for_exit(WINDOW_CHANGE_LIMIT), 101);
  const std::string stop =
      "error while running the Dunmarra launcher: the page's web process ended 3 times within 600 seconds";
  EXPECT_NE(read_text(temp_ / "launcher.out").find("\n" + stop + "\n"), std::string::npos) << read_text(temp_ / "launcher.out");
  const std::string log = read_text(temp_ / "data" / "com.dunmarra.launcher" / "logs" / "launcher.log");
  EXPECT_NE(log.find("[ERROR] " + stop + "\n"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(temp_ / "report.json.reload-3"));
}

// The player closes the window while an update downloads an object that trickles in (never idle
// long enough to time out, never done soon): the window goes at once, the update stops, and the
// process ends within its bound, keeping the partial file. The next start resumes it with Range.
TEST_F(LauncherWindow, ClosingTheWindowDuringADownloadEndsTheLauncherWithinItsBound) {
  constexpr auto END_WORK_LIMIT_MS = 2000;
  // The bound, with room for a loaded machine; a launcher that waits for the download needs minutes.
  constexpr auto EXIT_LIMIT = 20s;
  first_.stop();
  test::RealmFixture realm;
  const std::string large(16 << 20, 'x');
  realm.publish({.version = "1.0.0", .files = {{"Data/large.pak", large}}});
  const std::string object = test::object_url_path(test::sha256_of(large));
  realm.server().respond(object, {.body = large, .chunk_size = 16 << 10, .chunk_pause = 100ms});
  const fs::path part =
      temp_ / "data" / "Dunmarra" / "game" / ".dunmarra-tmp" / (test::sha256_of(large) + ".part");
  auto env = env_;
  env.erase("DUNMARRA_TEST_PROBE");
  env["DUNMARRA_TEST_DOWNLOAD_BASE"] = realm.server().base_url();
  env["DUNMARRA_TEST_MANIFEST_KEY"] = realm.public_key_line();
  env["DUNMARRA_TEST_END_WORK_LIMIT_MS"] = std::to_string(END_WORK_LIMIT_MS);
  const auto part_size = [&] {
    std::error_code absent;
    const auto size = fs::file_size(part, absent);
    return absent ? std::uintmax_t{0} : size;
  };

  Process downloading({launcher_}, env, temp_ / "downloading.out");
  ASSERT_TRUE(wait_until([&] { return part_size() > 0 || downloading.wait_for_exit(0s); }, PAGE_READY_LIMIT))
      << read_text(temp_ / "downloading.out");
  std::string window;
  ASSERT_TRUE(wait_until([&] { return !(window = xdotool({"search", "--onlyvisible", "--name", "^Dunmarra$"})).empty(); },
                         WINDOW_CHANGE_LIMIT));
  const auto closed = Clock::now();
  xdotool({"windowactivate", "--sync", window, "key", "alt+F4"});
  const bool gone = wait_until([&] { return xdotool({"search", "--onlyvisible", "--name", "^Dunmarra$"}).empty(); },
                               EXIT_LIMIT);
  const auto gone_after = Clock::now() - closed;
  const auto code = downloading.wait_for_exit(EXIT_LIMIT);
  const auto ended_after = Clock::now() - closed;
  std::cout << "[ TIME     ] close to window gone "
            << std::chrono::duration_cast<std::chrono::milliseconds>(gone_after).count() << " ms, close to exit "
            << std::chrono::duration_cast<std::chrono::milliseconds>(ended_after).count() << " ms (" << part_size()
            << " of " << large.size() << " bytes downloaded)\n";
  EXPECT_TRUE(gone);
  ASSERT_EQ(code, 0) << read_text(temp_ / "downloading.out");
  const auto kept = part_size();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, large.size());

  // The next start's update asks for the rest of the object only.
  Process next({launcher_}, env, temp_ / "next.out");
  const auto resumed = [&] {
    std::vector<std::string> ranges;
    for (const auto& request : realm.server().requests()) {
      if (request.path == object) ranges.push_back(request.header("range").value_or("none"));
    }
    return ranges;
  };
  EXPECT_TRUE(wait_until([&] { return resumed().size() >= 2 || next.wait_for_exit(0s); }, PAGE_READY_LIMIT))
      << read_text(temp_ / "next.out");
  EXPECT_EQ(resumed(), (std::vector<std::string>{"none", "bytes=" + std::to_string(kept) + "-"}));
}

// Plays once the page's start-up update has installed the game, through the bridge as Start does.
constexpr std::string_view PLAY_PROBE = R"js(
const api = window.__DUNMARRA__;
for (let i = 0; i < 600; ++i) {
  const info = await api.core.invoke('get_info');
  if (info.installedVersion) {
    try {
      return JSON.stringify(await api.core.invoke('play', { language: 'en' }));
    } catch (failure) {
      if (!String(failure).includes('busy')) return JSON.stringify({ failure: String(failure) });
    }
  }
  await new Promise((done) => setTimeout(done, 100));
}
return JSON.stringify({ failure: 'never installed' });
)js";

// "close" after a start hides the window and ends the launcher once the report of the last run is
// sent. A later start meanwhile brings the window back, and then the launcher stays for good.
TEST_F(LauncherWindow, AStartWhileHiddenForCloseBringsTheWindowBackAndTheLauncherStays) {
  first_.stop();
  test::RealmFixture realm;
  realm.publish({.version = "1.0.0",
                 .files = {{"VureveZeRazu.exe", "#!/bin/sh\nsleep 20\n", true}},
                 .server = {.host = "127.0.0.1", .name = "Dunmarra"}});
  test::LoopbackServer website;
  // The report is on its way for longer than a second start takes on a loaded machine.
  website.respond("/api/client-log", {.status = 204, .stall_before_head = 15s});
  const fs::path data = temp_ / "data" / "Dunmarra";
  write_text(data / "launcher.json", R"({"channel":"stable","after_start":"close","language":""})");
  write_text(data / "game" / "Log.lock", "");
  write_text(data / "game" / "Log.txt", "the last run\n");
  write_text(temp_ / "play.js", PLAY_PROBE);
  auto env = env_;
  env["DUNMARRA_TEST_PROBE"] = (temp_ / "play.js").string();
  env["DUNMARRA_TEST_REPORT"] = (temp_ / "played.json").string();
  env["DUNMARRA_TEST_DOWNLOAD_BASE"] = realm.server().base_url();
  env["DUNMARRA_TEST_WEBSITE_BASE"] = website.base_url();
  env["DUNMARRA_TEST_MANIFEST_KEY"] = realm.public_key_line();
  env["DUNMARRA_TEST_LOOPBACK_HTTP"] = "1";
  const fs::path log_file = temp_ / "data" / "com.dunmarra.launcher" / "logs" / "launcher.log";
  const auto visible = [&] { return !xdotool({"search", "--onlyvisible", "--name", "^Dunmarra$"}).empty(); };

  Process launcher({launcher_}, env, temp_ / "close.out");
  ASSERT_TRUE(wait_until([&] { return fs::exists(temp_ / "played.json") || launcher.wait_for_exit(0s); }, PAGE_READY_LIMIT))
      << read_text(temp_ / "close.out");
  ASSERT_EQ(nlohmann::json::parse(read_text(temp_ / "played.json"), nullptr, false).value("version", ""), "1.0.0")
      << read_text(temp_ / "played.json");
  ASSERT_TRUE(wait_until([&] { return !visible(); }, WINDOW_CHANGE_LIMIT));
  const auto reported = [&] {
    const auto requests = website.requests();
    return std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/api/client-log"; });
  };
  ASSERT_TRUE(wait_until(reported, WINDOW_CHANGE_LIMIT));

  Process second({launcher_}, env_, temp_ / "second.out");
  EXPECT_EQ(second.wait_for_exit(SECOND_START_LIMIT), 0) << read_text(temp_ / "second.out");
  EXPECT_TRUE(wait_until(visible, WINDOW_CHANGE_LIMIT));
  // Once the report is through, the close decides: the window is back, so the launcher stays.
  EXPECT_TRUE(wait_until(
      [&] {
        return read_text(log_file).find("the window was brought back: the launcher stays open") != std::string::npos;
      },
      SECOND_START_LIMIT))
      << read_text(log_file);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(launcher.wait_for_exit(0s), std::nullopt);
  EXPECT_TRUE(visible());
}

}  // namespace
}  // namespace dunmarra
