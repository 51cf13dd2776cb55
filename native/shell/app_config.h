#pragma once
// The fixed description of the application that the shell needs before it
// starts: identity, window, content security policy, permission set, icon.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace wm::shell {

// The origin under which the page and its command bridge live.
inline constexpr std::string_view kSchemeName = "wayfarrow";
inline constexpr std::string_view kShellOrigin = "wayfarrow://localhost";

struct SemVer {
    int major = 0, minor = 0, patch = 0;
};

struct WindowConfig {
    std::string label, url, title;
    int width = 0, height = 0, min_width = 0, min_height = 0;
};

// Which of the shell's own services the page of a window may call.
class PermissionSet {
public:
    PermissionSet() = default;
    PermissionSet(std::vector<std::string> windows, std::vector<std::string> operations,
                  std::vector<std::pair<std::string, std::vector<std::string>>> scopes);

    bool allows(std::string_view window, std::string_view operation) const;
    // True when the operation has no scope, or `value` matches one of its patterns ("*" any text).
    bool in_scope(std::string_view operation, std::string_view value) const;
    std::size_t size() const { return operations_.size(); }

private:
    std::vector<std::string> windows_;
    std::vector<std::string> operations_;
    std::vector<std::pair<std::string, std::vector<std::string>>> scopes_;
};

struct AppConfig {
    std::string product_name;
    std::string identifier;
    std::string version_text;
    SemVer version;
    std::string package_name;
    std::string description;
    std::string dev_url;
    WindowConfig window;
    std::vector<std::string> csp_directives;  // with "{shell}" for the shell's origin
    PermissionSet permissions;
    std::span<const unsigned char> window_icon;  // 32x32 RGBA

    // The policy text, with the document's hash source added to script-src when given.
    std::string content_security_policy(std::string_view document_hash = {}) const;
};

// Builds the configuration from the texts the program carries.
Result<AppConfig> generate_context();

// The same from given texts; fails on a bad version, development address or window label.
Result<AppConfig> parse_app_config(std::string_view app_json, std::string_view permissions_json);

// "1.2.3" → SemVer; fails on anything else.
Result<SemVer> parse_semver(std::string_view text);

// Simple glob: "*" matches any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace wm::shell
