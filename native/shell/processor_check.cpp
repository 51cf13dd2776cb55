/*
 * Checks the running processor for the three instruction set extensions the program needs. When
 * any is missing, it stops with a sentence that names them.
 */
#include "processor_check.h"

#include <cstdio>
#include <cstdlib>

namespace wm::shell {

std::string missing_processor_features() {
    __builtin_cpu_init();
    std::string missing;
    auto need = [&missing](bool present, const char* name) {
        if (present) return;
        if (!missing.empty()) missing += ", ";
        missing += name;
    };
    // The names follow the order of these checks: lacking SSE4.2 and POPCNT gives "SSE4.2,
    // POPCNT".
    need(__builtin_cpu_supports("sse4.2"), "SSE4.2");
    need(__builtin_cpu_supports("pclmul"), "CLMUL");
    need(__builtin_cpu_supports("popcnt"), "POPCNT");
    return missing;
}

void require_processor_features(const std::string& missing) {
    if (missing.empty()) return;
    std::fprintf(stderr,
                 "Wayfarrow Maps needs a processor with SSE4.2, CLMUL and POPCNT (x86-64 from about 2010 on); "
                 "this one lacks %s.\n",
                 missing.c_str());
    std::exit(1);
}

}  // namespace wm::shell
