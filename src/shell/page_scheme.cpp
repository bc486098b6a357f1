/*
 * Serves the page's files for WebKit's app scheme. serve checks that the request's address is on
 * the launcher's origin and asks serve_page_file for the body, the content type and an optional
 * policy header. It then answers with a 200 response read from a memory stream. Each failure ends
 * the request with a not-found error that carries the message. register_page_scheme installs serve
 * with the AppContext as its data and marks the scheme secure.
 */
#include "shell/page_scheme.h"

#include <cstring>
#include <string>

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "app/app_context.h"
#include "app/page_serving.h"

namespace dunmarra {
namespace {

void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
  // Every failure, including a refused origin, is reported as G_IO_ERROR_NOT_FOUND.
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  // data is the AppContext pointer given at registration.
  const auto& context = *static_cast<const AppContext*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only our one host: app://localhost/...
  if (uri == nullptr || std::strncmp(uri, PAGE_ORIGIN_PREFIX, std::strlen(PAGE_ORIGIN_PREFIX)) != 0) {
    fail_request(request, "not a page of the launcher");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is served as the empty path.
  auto response = serve_page_file(context.assets, context.csp, path != nullptr ? path : "");
  if (!response) {
    fail_request(request, response.error());
    return;
  }

  const gsize size = response->body.size();
  // g_bytes_new copies the body, so the response may go away once the stream is built.
  GBytes* bytes = g_bytes_new(response->body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  // Passing the size lets WebKit know the length up front.
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(reply, 200, "OK");
  webkit_uri_scheme_response_set_content_type(reply, response->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response->content_type.c_str());
  // The policy header is added only when the serving rules give one.
  if (response->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", response->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
}

}  // namespace

void register_page_scheme(WebKitWebContext* web_context, const AppContext& context) {
  // GLib's data pointer is not const; serve only reads through it. The null destroy notifier means
  // WebKit never frees the context, which is why the context must outlive the web context.
  webkit_web_context_register_uri_scheme(web_context, PAGE_SCHEME, serve, const_cast<AppContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
}

}  // namespace dunmarra
