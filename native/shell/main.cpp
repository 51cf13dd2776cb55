#include "processor_check.h"
#include "startup.h"

int main() {
    // Before anything else: later code may use instructions this processor lacks.
    wm::shell::require_processor_features(wm::shell::missing_processor_features());
    wm::shell::run();
}
