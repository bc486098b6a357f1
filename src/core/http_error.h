#pragma once
// Turns a failure of the HTTP client into the launcher's `Error`.

#include "core/error.h"
#include "net/http_client.h"

namespace dunmarra {

// Logs WARN "http error: {debug}" (target dunmarra_launcher::error), then classifies:
// a connection failure or a time-out anywhere in the failure → Offline; a failure while sending,
// receiving the head, reading or decoding the body, or a cancelled transfer → Offline; a failure
// carrying a status → Http; building the request, a redirect or an upgrade →
// Other("Network error: {display}"); an option libcurl refused (a fault of ours) → Other("{display}"),
// which names the option.
Error from_http_error(HttpFailure failure);

}  // namespace dunmarra
