// The program that the page test drives: the application's real configuration and
// embedded page in the loopback host, with a test command handler in place of the
// command layer. It prints the page URL, answers every `companion_` call with its
// arguments after sending one `companion-progress` event, and ends when the page's
// window is closed.
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/application_context.hpp"
#include "shell/application.hpp"
#include "shell/loopback_host.hpp"

int main() {
  auto key = tv::shell::make_run_key();
  if (!key) return 2;
  auto host = std::make_shared<tv::shell::LoopbackHost>(std::move(*key));
  tv::shell::Builder builder;
  builder.on_command([](tv::shell::PendingCall& call) {
    if (!call.command().starts_with("companion_")) return false;
    call.window().emit("companion-progress",
                       nlohmann::json{{"message", "正在检查并部署环境"}, {"phase", "inspect"}}.dump());
    return call.resolve(nlohmann::json{{"command", call.command()}, {"arguments", call.arguments()},
                                       {"window", call.window_label()}}
                            .dump());
  });
  auto app = builder.build(tv::app::build_application_context(tv::app::embedded_assets()), host);
  if (!app) return 3;
  std::fputs((host->page_url() + "\n").c_str(), stdout);
  std::fflush(stdout);
  return app->run({});
}
