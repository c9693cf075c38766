#include "app/menu.h"

void draw_menu_items() {}
void run_main_menu() {}
