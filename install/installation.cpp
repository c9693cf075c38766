#include "install/install.h"

void run_installation() {}
void run_extractor(const ShortString<12>&) {}
