#include "viewer/viewer.h"

void view_text_file(const char*) {}
