#include "startup.h"

int main() { wm::shell::run(); }
