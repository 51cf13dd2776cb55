#include "startup.h"

int main() { return wm::shell::run(); }
