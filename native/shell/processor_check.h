#pragma once
// The program's JSON code is built for processors with SSE4.2, CLMUL and
// POPCNT (x86-64 from about 2010 on). Checked first thing in main, so that an
// older processor gets a sentence instead of an illegal instruction.
#include <string>

namespace wm::shell {

// The names of the instruction set extensions this processor lacks; empty when it has them all.
std::string missing_processor_features();

// Ends the process with a message on standard error and status 1 when
// `missing` is not empty.
void require_processor_features(const std::string& missing);

}  // namespace wm::shell
