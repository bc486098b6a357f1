#include "shell/test_hooks.h"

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

void write_report(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
  std::filesystem::rename(temporary, path);
}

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

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The end-to-end runner's steps: numbered scripts run in the page one at a time, in order, each
// answered in a file beside it. It lives as long as the process (the view is kept alive for it).
constexpr guint STEP_POLL_MS = 50;

struct StepDriver {
  WebKitWebView* view = nullptr;
  std::filesystem::path folder;
  int next = 1;
  bool running = false;

  std::filesystem::path step_file(std::string_view extension) const {
    return folder / ("step-" + std::to_string(next) + std::string(extension));
  }
};

void on_step_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* driver = static_cast<StepDriver*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const std::string answer = driver->step_file(".json").string();
  if (value == nullptr) {
    write_report(answer, nlohmann::json{{"stepError", error != nullptr ? error->message : "unknown"}}.dump());
    if (error != nullptr) g_error_free(error);
  } else {
    char* text = jsc_value_to_string(value);
    write_report(answer, text);
    g_free(text);
    g_object_unref(value);
  }
  ++driver->next;
  driver->running = false;
}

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
  if (const char* drive = std::getenv("DUNMARRA_TEST_DRIVE")) {
    hooks.page_loaded = [folder = std::filesystem::path(drive)](WebKitWebView* view, AppHandle&) {
      auto* driver = new StepDriver{WEBKIT_WEB_VIEW(g_object_ref(view)), folder};
      g_timeout_add(STEP_POLL_MS, run_waiting_step, driver);
    };
    return hooks;
  }
  const char* probe = std::getenv("DUNMARRA_TEST_PROBE");
  const char* report = std::getenv("DUNMARRA_TEST_REPORT");
  if (probe == nullptr || report == nullptr) return hooks;
  std::string body = read_whole(probe);
  const bool events = std::getenv("DUNMARRA_TEST_EVENTS") != nullptr;
  auto emitter = std::make_shared<std::jthread>();  // joined when the hooks go
  hooks.page_loaded = [body = std::move(body), report = std::string(report), events, emitter](WebKitWebView* view,
                                                                                               AppHandle& app) {
    if (events) {
      *emitter = std::jthread([&app](std::stop_token stop) {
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
