// The real start-up with a configuration builder that fails.
#include "startup.h"

int main() {
    wm::shell::run([]() -> wm::Result<wm::shell::AppConfig> {
        return wm::shell::parse_app_config("{\"productName\": \"Wayfarrow Maps\"}", "{}");
    });
}
