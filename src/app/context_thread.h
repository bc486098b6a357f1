#pragma once
// Runs the build of the application context on a thread of its own with a CONTEXT_STACK_SIZE
// stack and waits for it at once: the caller does nothing else meanwhile.

#include <expected>
#include <functional>
#include <string>

#include "app/app_context.h"

namespace dunmarra {

struct ContextFailure {
  enum class Kind {
    ThreadNotStarted,  // "unable to create thread with 8MiB stack: <system error>"
    BuildFailed,       // the build ended abnormally (an exception): its text
  };
  Kind kind;
  std::string text;
};

// The fatal message of a failure, as launcher_main writes it to the standard error stream.
std::string context_failure_message(const ContextFailure& failure);

std::expected<AppContext, ContextFailure> run_on_context_thread(std::function<AppContext()> build,
                                                                std::size_t stack_size = CONTEXT_STACK_SIZE);

}  // namespace dunmarra
