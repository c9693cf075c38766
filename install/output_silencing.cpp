#include "install/install.h"

bool silence_output(const char*) { return false; }
void restore_output() {}
