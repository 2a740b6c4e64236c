/*
 * Edits a content security policy as text: it is split at semicolons into trimmed directives, the
 * directive concerned is changed, and the list is joined again. Both edits therefore also
 * normalise spacing and drop empty directives, while the order of directives is kept.
 */
#include "shell/csp.hpp"

#include <vector>

#include "shell/origins.hpp"

namespace tv::shell {
namespace {

std::vector<std::string> split_directives(std::string_view policy) {
  std::vector<std::string> directives;
  while (!policy.empty()) {
    const auto end = policy.find(';');
    std::string_view directive = policy.substr(0, end);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    if (!directive.empty()) directives.emplace_back(directive);
    if (end == std::string_view::npos) break;
    // Skips the semicolon as well; "a; ;b" gives "a" and "b", the blank middle part having been
    // trimmed to nothing.
    policy.remove_prefix(end + 1);
  }
  return directives;
}

// The directive's name: its text up to the first space.
std::string_view directive_name(std::string_view directive) { return directive.substr(0, directive.find(' ')); }

}  // namespace

std::string join_directives(std::span<const std::string> directives) {
  std::string policy;
  for (const auto& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive;
  }
  return policy;
}

std::string add_script_sources(std::string_view policy, std::span<const std::string> sources) {
  auto directives = split_directives(policy);
  std::string* script_src = nullptr;
  for (auto& directive : directives) {
    if (directive_name(directive) == "script-src") {
      script_src = &directive;
      // Only the first script-src is extended, which is the one browsers honour when a directive
      // is repeated.
      break;
    }
  }
  if (!script_src) {
    directives.emplace_back("script-src");
    // Taken after the insertion, which may reallocate the vector and invalidate earlier pointers
    // into it.
    script_src = &directives.back();
  }
  for (const auto& source : sources) *script_src += " " + source;
  return join_directives(directives);
}

std::string pin_ipc_origin(std::string_view policy, std::uint16_t port) {
  auto directives = split_directives(policy);
  for (auto& directive : directives) {
    if (directive_name(directive) != "connect-src") continue;
    std::string rebuilt;
    // This view reads the directive's own characters, so the new text is built in a separate
    // string and assigned only after the loop.
    std::string_view rest = directive;
    while (!rest.empty()) {
      const auto end = rest.find(' ');
      const std::string_view token = rest.substr(0, end);
      if (!token.empty()) {
        if (!rebuilt.empty()) rebuilt += ' ';
        rebuilt += token;
        // The whole token must match, so a source that already has a port or path stays as it is,
        // and pinning twice adds no second port.
        if (token == ipc_http_origin) rebuilt += ":" + std::to_string(port);
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    directive = rebuilt;
  }
  return join_directives(directives);
}

}  // namespace tv::shell
