// Endpoint handlers, one group per file under src/server/routes/. The router
// (router.cpp) picks one by method and path and sends what it returns.
#pragma once

#include <string>

#include "server/daemon_settings.h"
#include "server/http_message.h"

namespace vorda {

// QR codes and the LAN attach page (qr_routes.cpp).
HttpResponse handle_attach_page(const DaemonSettings& settings);
HttpResponse handle_qr(const std::string& url);

// Session lifecycle (sessions_api.cpp).
HttpResponse handle_new(const HttpRequest& request);
HttpResponse handle_kill(const HttpRequest& request);
HttpResponse handle_kill_stale(const HttpRequest& request);
HttpResponse handle_label(const HttpRequest& request);
HttpResponse handle_keepalive(const HttpRequest& request);
HttpResponse handle_attach(const HttpRequest& request);
// GET /api/sessions for another machine (--lan): the attach view's fields.
HttpResponse handle_lan_sessions(const HttpRequest& request);

// Chat input (input_api.cpp).
HttpResponse handle_inject(const HttpRequest& request);
HttpResponse handle_upload(const HttpRequest& request);
HttpResponse handle_queue_input(const HttpRequest& request);
HttpResponse handle_poll_input(const std::string& url);
HttpResponse handle_tab_log(const HttpRequest& request);

// The pane's screen, keys pressed in it, resuming (pane_api.cpp,
// keys_api.cpp, resume_api.cpp).
// GET /api/pane?tmux_name=<name>; the request for its If-None-Match.
HttpResponse handle_pane(const HttpRequest& request);
HttpResponse handle_keys(const HttpRequest& request);
HttpResponse handle_resume(const HttpRequest& request);

// Conversations (conversation_api.cpp).
// GET /api/sessions and GET /api/conversation/threads?tmux_name=<name>:
// the request for its URL and its If-None-Match.
HttpResponse handle_sessions(const HttpRequest& request);
HttpResponse handle_conversation_threads(const HttpRequest& request);
// GET /api/conversation/<uuid>[?sidechains=1][&agent=<id>][&since=<n>
// [&rev=<rev>]]; the request for its URL and its If-None-Match.
HttpResponse handle_conversation(const HttpRequest& request);
// GET /api/conversation/<uuid>/tool_result/<tool_use_id>[?agent=<id>].
HttpResponse handle_conversation_tool_result(const std::string& url);

// GET /api/search?q=<words>[&limit=<n>] (search_api.cpp).
HttpResponse handle_search(const std::string& url);

// Working-tree changes (changes_api.cpp).
// GET /api/changes?tmux_name=<name>[&path=<file>|&diff=1]; the request for
// its URL and its If-None-Match.
HttpResponse handle_changes(const HttpRequest& request);

// Popout and browser (popout_api.cpp).
HttpResponse handle_popout(const HttpRequest& request,
                           const DaemonSettings& settings);
HttpResponse handle_chat_open(const HttpRequest& request);
HttpResponse handle_desktop_open_url(const HttpRequest& request);

// Chat threads and handoff (thread_api.cpp).
HttpResponse handle_new_thread(const HttpRequest& request);
HttpResponse handle_handoff(const HttpRequest& request);

}  // namespace vorda
