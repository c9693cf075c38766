#pragma once

#include "platform/short_string.h"

// Shows the named text file in the page between the menu's header and footer rows until Esc;
// returns with the menu screen and items drawn again.
void view_text_file(const char* name);
