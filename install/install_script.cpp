#include "install/install.h"

void load_install_script() {}
void parse_command_template() {}
