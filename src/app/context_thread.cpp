/*
 * Runs a build function on a new pthread with a chosen stack size and blocks until it ends. A
 * thread that fails to start, or a build that throws, becomes a ContextFailure, which
 * context_failure_message turns into text.
 */
#include "app/context_thread.h"

#include <cstring>
#include <exception>
#include <optional>

#include <pthread.h>

#include <fmt/format.h>

namespace dunmarra {
namespace {

struct Job {
  std::function<AppContext()> build;
  std::optional<AppContext> result;
  std::string failure;
};

// Thread entry point: it catches every exception so none leaves the thread. On failure, result
// stays empty and failure holds the text.
void* run_job(void* data) {
  auto& job = *static_cast<Job*>(data);
  try {
    job.result = job.build();
  } catch (const std::exception& error) {
    job.failure = error.what();
  } catch (...) {
    job.failure = "an unknown exception";
  }
  return nullptr;
}

}  // namespace

std::string context_failure_message(const ContextFailure& failure) {
  switch (failure.kind) {
    case ContextFailure::Kind::ThreadNotStarted:
      return fmt::format("unable to create thread with 8MiB stack: {}", failure.text);
    case ContextFailure::Kind::BuildFailed:
      break;
  }
  return fmt::format("failed to create the application context: {}", failure.text);
}

std::expected<AppContext, ContextFailure> run_on_context_thread(std::function<AppContext()> build,
                                                                std::size_t stack_size) {
  Job job{std::move(build), std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, run_job, &job);
  pthread_attr_destroy(&attributes);
  // If setting the stack size fails, pthread_create is skipped and that error code becomes the
  // failure text.
  if (error != 0) return std::unexpected(ContextFailure{ContextFailure::Kind::ThreadNotStarted, std::strerror(error)});
  pthread_setname_np(thread, "app-context");
  // Job is read only after the join, so the two threads never touch it at the same time.
  pthread_join(thread, nullptr);
  if (!job.result) return std::unexpected(ContextFailure{ContextFailure::Kind::BuildFailed, job.failure});
  return std::move(*job.result);
}

}  // namespace dunmarra
