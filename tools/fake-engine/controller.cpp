/*
 * Serves a fake engine's HTTP controller. startController copies the runtime file's outbounds,
 * secret and fixed delay into one shared state that every handler captures, binds the port, and
 * serves on a detached thread. A pre-routing handler answers preflight requests and checks the
 * bearer token before any route runs. Routes list the outbounds, describe one, report a delay, and
 * let a PUT choose a group's current member. The state's mutex guards the outbounds because the
 * server handles requests on its own worker threads.
 */
#include "controller.h"

#include <httplib.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "base/json.h"

namespace fake_engine {
namespace {

namespace base = tarnwick::base;

struct ControllerState {
  std::mutex mutex;
  std::vector<Outbound> outbounds;
  std::string secret;
  int delay = 0;

  // Linear search by name; the returned pointer points into outbounds and is used only while the
  // mutex is held.
  Outbound* find(const std::string& name) {
    for (auto& outbound : outbounds) {
      if (outbound.name == name) return &outbound;
    }
    return nullptr;
  }
};

base::Json describe(const Outbound& outbound) {
  // history is always an empty array; now and all are added only for groups.
  base::Json entry{{"name", outbound.name}, {"type", outbound.type}, {"history", base::Json::array()}};
  if (outbound.isGroup()) {
    entry["now"] = outbound.now;
    entry["all"] = outbound.members;
  }
  return entry;
}

void sendJson(httplib::Response& response, int status, const base::Json& body) {
  response.status = status;
  response.set_content(base::writeCompact(body), "application/json");
}

void sendMessage(httplib::Response& response, int status, const std::string& message) {
  sendJson(response, status, base::Json{{"message", message}});
}

}  // namespace

bool startController(const RuntimeFile& file, int delayMilliseconds, std::uint16_t& boundPort, std::string& error) {
  auto state = std::make_shared<ControllerState>();
  state->outbounds = file.outbounds;
  state->secret = file.secret;
  state->delay = delayMilliseconds;
  // Held by shared_ptr so the listening thread, which captures it, keeps the server alive after
  // this function returns.
  auto server = std::make_shared<httplib::Server>();

  // Browser pages (the dashboards) call the API from another origin, as they do with the engines.
  server->set_default_headers({{"Access-Control-Allow-Origin", "*"},
                               {"Access-Control-Allow-Methods", "GET, PUT, PATCH, POST, DELETE, OPTIONS"},
                               {"Access-Control-Allow-Headers", "Content-Type, Authorization"}});
  server->set_pre_routing_handler([state](const httplib::Request& request, httplib::Response& response) {
    // A preflight carries no credentials.
    if (request.method == "OPTIONS") {
      response.status = 204;
      return httplib::Server::HandlerResponse::Handled;
    }
    // An empty secret turns the check off. Otherwise the header must be exactly "Bearer " followed
    // by the secret, or the request gets 401 before routing.
    if (!state->secret.empty() && request.get_header_value("Authorization") != "Bearer " + state->secret) {
      sendMessage(response, 401, "Unauthorized");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Unhandled passes the request on to the routes.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server->set_logger([](const httplib::Request& request, const httplib::Response& response) {
    std::printf("controller: %s %s %s -> %d\n", request.method.c_str(), request.path.c_str(), request.body.c_str(),
                response.status);
    // Flushed per request so the lines appear at once even when stdout is a pipe.
    std::fflush(stdout);
  });
  server->Get("/", [](const httplib::Request&, httplib::Response& response) {
    sendJson(response, 200, base::Json{{"hello", "clash"}});
  });
  server->Get("/version", [](const httplib::Request&, httplib::Response& response) {
    sendJson(response, 200, base::Json{{"version", "fake-engine"}});
  });
  server->Get("/proxies", [state](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(state->mutex);
    base::Json proxies = base::Json::object();
    for (const auto& outbound : state->outbounds) proxies[outbound.name] = describe(outbound);
    sendJson(response, 200, base::Json{{"proxies", proxies}});
  });
  // Registered before the broader /proxies/(.+) route, which would also match these paths. Every
  // known outbound reports the same configured delay.
  server->Get(R"(/proxies/(.+)/delay)", [state](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(state->mutex);
    if (state->find(request.matches[1]) == nullptr) return sendMessage(response, 404, "resource not found");
    sendJson(response, 200, base::Json{{"delay", state->delay}});
  });
  server->Get(R"(/proxies/(.+))", [state](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(state->mutex);
    const Outbound* outbound = state->find(request.matches[1]);
    if (outbound == nullptr) return sendMessage(response, 404, "resource not found");
    sendJson(response, 200, describe(*outbound));
  });
  server->Put(R"(/proxies/(.+))", [state](const httplib::Request& request, httplib::Response& response) {
    // The body is checked before taking the lock, since parsing needs no shared state.
    auto body = base::parseJson(request.body);
    if (!body || !body->is_object() || !body->contains("name") || !(*body)["name"].is_string()) {
      return sendMessage(response, 400, "body invalid");
    }
    std::string member = (*body)["name"].get<std::string>();
    std::lock_guard lock(state->mutex);
    Outbound* group = state->find(request.matches[1]);
    if (group == nullptr) return sendMessage(response, 404, "resource not found");
    // Only a group may be switched, and only to one of its own members.
    if (!group->isGroup()) return sendMessage(response, 400, "must be a Selector");
    if (std::find(group->members.begin(), group->members.end(), member) == group->members.end()) {
      return sendMessage(response, 400, "Proxy does not exist");
    }
    group->now = member;
    response.status = 204;
  });

  if (file.controllerPort == 0) {
    // Port 0 lets the system pick a port; the chosen one is passed back through boundPort.
    int port = server->bind_to_any_port(file.controllerHost);
    if (port <= 0) {
      error = "listen " + file.controllerHost + ":0: address unavailable";
      return false;
    }
    boundPort = static_cast<std::uint16_t>(port);
  } else if (!server->bind_to_port(file.controllerHost, file.controllerPort)) {
    error = "listen " + file.controllerHost + ":" + std::to_string(file.controllerPort) + ": address unavailable";
    return false;
  } else {
    boundPort = file.controllerPort;
  }
  // Binding happened above, so its failures are returned to the caller; this thread only serves
  // and is never joined.
  std::thread([server] { server->listen_after_bind(); }).detach();
  return true;
}

}  // namespace fake_engine
