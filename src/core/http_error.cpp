#include "core/http_error.h"

#include "platform/log.h"

namespace dunmarra {

Error from_http_error(HttpFailure failure) {
  log::warn(log::target::ERROR, "http error: " + failure.debug());

  // A server that could not be reached, or a limit that ran out, is the player's connection as far
  // as the page is concerned, whatever stage the request was in.
  if (failure.connect || failure.timed_out) return Error::Offline{};

  switch (failure.kind) {
    case HttpFailureKind::Request:
    case HttpFailureKind::Body:
    case HttpFailureKind::Decode:
    // A transfer ended from our side broke off like any other; callers that stop on purpose
    // handle that before asking for an Error.
    case HttpFailureKind::Cancelled:
      return Error::Offline{};
    case HttpFailureKind::Status:
      return Error::Http{failure.status.value_or(0), std::move(failure.url)};
    case HttpFailureKind::Builder:
    case HttpFailureKind::Redirect:
    case HttpFailureKind::Upgrade:
      return Error::Other{"Network error: " + failure.display()};
    // Our own fault, named as such rather than blamed on the network.
    case HttpFailureKind::Setup:
      return Error::Other{failure.display()};
  }
  return Error::Offline{};
}

}  // namespace dunmarra
