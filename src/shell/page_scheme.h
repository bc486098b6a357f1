#pragma once
// The app:// scheme: the page's files served from FrontendAssets by the serving rules, with the
// policy header on HTML pages. Registered as a secure scheme so the page is a secure context.

typedef struct _WebKitWebContext WebKitWebContext;

namespace dunmarra {

struct AppContext;

inline constexpr const char* PAGE_SCHEME = "app";
inline constexpr const char* PAGE_ORIGIN_PREFIX = "app://localhost/";

// `context` must outlive the web context.
void register_page_scheme(WebKitWebContext* web_context, const AppContext& context);

}  // namespace dunmarra
