#pragma once
// One request on one pooled libcurl handle: options, the transfer loop with its idle limit and
// cancellation, the callbacks, and the sorting of libcurl's result into an HttpFailure.

#include <expected>
#include <stop_token>

#include "net/curl_session.h"
#include "net/http_client.h"

namespace dunmarra::net {

// Runs `request` on `handle` (which must be detached from its multi handle, with default options)
// and leaves it detached again. Exceptions thrown by the callbacks end the transfer and are
// rethrown here.
std::expected<HttpResponseHead, HttpFailure> run_transfer(CurlHandle& handle, const HttpClientOptions& options,
                                                          const HttpRequest& request,
                                                          const HttpStreamCallbacks& callbacks, std::stop_token stop);

}  // namespace dunmarra::net
