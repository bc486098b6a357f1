/*
 * Builds the test build's ShellHooks from environment variables and supplies the GLib callbacks
 * those hooks start. The probe and reload-probe hooks run a script in the page and hand a heap
 * copy of the report path to on_probe_done, which writes the result through write_report. The
 * drive hook instead sets up a StepDriver, which a 50 ms timeout polls for the next step script;
 * each step goes through on_step_done, then on_step_snapshot, then finish_step, and a step's
 * running flag keeps the next one from starting before that chain ends. Drive mode and probe mode
 * exclude each other.
 */
#include "shell/test_hooks.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

namespace dunmarra {
namespace {

// Writes beside the target and renames it over the target, so a runner that polls for the path
// finds either nothing or the whole text, never a partly written file.
void write_report(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
  std::filesystem::rename(temporary, path);
}

// Takes ownership of the report path the caller allocated with new, so it is freed on every
// return. The function's result, converted to text, is written as it stands; a failure becomes
// {"probeError": message}.
void on_probe_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> report(static_cast<std::string*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    write_report(*report, nlohmann::json{{"probeError", error != nullptr ? error->message : "unknown"}}.dump());
    if (error != nullptr) g_error_free(error);
    return;
  }
  char* text = jsc_value_to_string(value);
  write_report(*report, text);
  g_free(text);
  g_object_unref(value);
}

// A file that cannot be opened reads as an empty string.
std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The end-to-end runner's steps: numbered scripts run in the page one at a time, in order, each
// answered in a file beside it. It lives as long as the process (the view is kept alive for it).
constexpr guint STEP_POLL_MS = 50;

// `next` is the number of the step being awaited; `running` stays true from the start of a step's
// script until its answer is written, so the poll never starts two steps at once. With next 3,
// step_file(".js") is folder/step-3.js.
struct StepDriver {
  WebKitWebView* view = nullptr;
  std::filesystem::path folder;
  int next = 1;
  bool running = false;

  std::filesystem::path step_file(std::string_view extension) const {
    return folder / ("step-" + std::to_string(next) + std::string(extension));
  }
};

// The step's answer is written last, after the page's picture, so the runner finds both once the
// answer is there.
void finish_step(StepDriver* driver, const std::string& answer) {
  write_report(driver->step_file(".json").string(), answer);
  // The driver only looks for the next script after this step's answer is on disk, so the runner
  // may drop step-(n+1).js at any time after it sees step-n.json.
  ++driver->next;
  driver->running = false;
}

// What the page shows once the step is done, rendered by WebKit itself: a shot of the X screen may
// still show an older frame while the compositor catches up.
void on_step_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes ownership of the pair allocated in on_step_done. If the snapshot fails there is no
  // picture, but the step still finishes with its answer.
  std::unique_ptr<std::pair<StepDriver*, std::string>> step(static_cast<std::pair<StepDriver*, std::string>*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (surface != nullptr) {
    cairo_surface_write_to_png(surface, step->first->step_file(".png").c_str());
    cairo_surface_destroy(surface);
  } else if (error != nullptr) {
    g_error_free(error);
  }
  finish_step(step->first, step->second);
}

// Turns the result into the step's answer, or {"stepError": message}. It then asks for a snapshot
// rather than finishing here, so `running` stays true until on_step_snapshot has written both
// files.
void on_step_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* driver = static_cast<StepDriver*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string answer;
  if (value == nullptr) {
    answer = nlohmann::json{{"stepError", error != nullptr ? error->message : "unknown"}}.dump();
    if (error != nullptr) g_error_free(error);
  } else {
    char* text = jsc_value_to_string(value);
    answer = text;
    g_free(text);
    g_object_unref(value);
  }
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, on_step_snapshot, new std::pair<StepDriver*, std::string>(driver, std::move(answer)));
}

// Returning G_SOURCE_CONTINUE on every path keeps the poll alive for the life of the process. An
// error from exists() counts as the script not being there yet.
gboolean run_waiting_step(gpointer data) {
  auto* driver = static_cast<StepDriver*>(data);
  if (driver->running) return G_SOURCE_CONTINUE;
  const auto script = driver->step_file(".js");
  std::error_code absent;
  if (!std::filesystem::exists(script, absent)) return G_SOURCE_CONTINUE;
  const std::string body = read_whole(script);
  driver->running = true;
  webkit_web_view_call_async_javascript_function(driver->view, body.c_str(), static_cast<gssize>(body.size()),
                                                 nullptr, nullptr, nullptr, nullptr, on_step_done, driver);
  return G_SOURCE_CONTINUE;
}

}  // namespace

ShellHooks test_hooks_from_environment() {
  ShellHooks hooks;
  if (const char* start = std::getenv("DUNMARRA_TEST_START_SCRIPT")) hooks.start_script = read_whole(start);
  if (const char* base = std::getenv("DUNMARRA_TEST_DOWNLOAD_BASE")) hooks.download_base = base;
  if (const char* base = std::getenv("DUNMARRA_TEST_WEBSITE_BASE")) hooks.website_base = base;
  // atol reads text that is not a number as 0.
  if (const char* window = std::getenv("DUNMARRA_TEST_WEB_PROCESS_END_WINDOW")) {
    hooks.web_process_end_window = std::chrono::seconds(std::atol(window));
  }
  if (const char* key = std::getenv("DUNMARRA_TEST_MANIFEST_KEY")) hooks.manifest_public_key = key;
  hooks.loopback_http = std::getenv("DUNMARRA_TEST_LOOPBACK_HTTP") != nullptr;
  if (const char* limit = std::getenv("DUNMARRA_TEST_END_WORK_LIMIT_MS")) {
    hooks.end_work_limit = std::chrono::milliseconds(std::atol(limit));
  }
  // The value is read as seconds and stored as milliseconds, so "3" gives 3000 ms of patience.
  if (const char* patience = std::getenv("DUNMARRA_TEST_WEB_PROCESS_PATIENCE")) {
    hooks.web_process_patience = std::chrono::seconds(std::atol(patience));
  }
  // Returning here means that when a drive folder is set, the probe, reload probe and events are
  // never set up.
  if (const char* drive = std::getenv("DUNMARRA_TEST_DRIVE")) {
    hooks.page_loaded = [folder = std::filesystem::path(drive)](WebKitWebView* view, AppHandle&) {
      auto* driver = new StepDriver{WEBKIT_WEB_VIEW(g_object_ref(view)), folder};
      g_timeout_add(STEP_POLL_MS, run_waiting_step, driver);
    };
    return hooks;
  }
  const char* probe = std::getenv("DUNMARRA_TEST_PROBE");
  const char* report = std::getenv("DUNMARRA_TEST_REPORT");
  // The probe hooks need both the script and the report path; without either, only the overrides
  // above apply.
  if (probe == nullptr || report == nullptr) return hooks;
  if (const char* again = std::getenv("DUNMARRA_TEST_RELOAD_PROBE")) {
    // The n-th reload writes to the report path with ".reload-n" appended, for example out.json
    // becomes out.json.reload-2.
    hooks.page_reloaded = [body = read_whole(again), report = std::string(report)](WebKitWebView* view, int number) {
      webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                     nullptr, nullptr, nullptr, on_probe_done,
                                                     new std::string(report + ".reload-" + std::to_string(number)));
    };
  }
  std::string body = read_whole(probe);
  const bool events = std::getenv("DUNMARRA_TEST_EVENTS") != nullptr;
  // The jthread's destructor asks the thread to stop and then joins it. The loop checks for stop
  // on every pass, so that join waits at most about one 20 ms sleep.
  auto emitter = std::make_shared<std::jthread>();  // joined when the hooks go
  hooks.page_loaded = [body = std::move(body), report = std::string(report), events, emitter](WebKitWebView* view,
                                                                                               AppHandle& app) {
    if (events) {
      *emitter = std::jthread([&app](std::stop_token stop) {
        // Sends at most 500 events, n from 1 to 500, about 10 s of them at one every 20 ms.
        for (int n = 1; n <= 500 && !stop.stop_requested(); ++n) {
          app.emit("progress", nlohmann::json{{"n", n}}.dump());
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
    }
    webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                   nullptr, nullptr, nullptr, on_probe_done, new std::string(report));
  };
  return hooks;
}

}  // namespace dunmarra
