// The real start-up with a configuration builder that fails, or with "throw"
// one that throws.
#include <stdexcept>
#include <string_view>

#include "startup.h"

int main(int argc, char** argv) {
    bool throws = argc > 1 && std::string_view(argv[1]) == "throw";
    wm::shell::run([throws]() -> wm::Result<wm::shell::AppConfig> {
        if (throws) throw std::runtime_error("the configuration could not be assembled");
        return wm::shell::parse_app_config("{\"productName\": \"Wayfarrow Maps\"}", "{}");
    });
}
