// Stands in for the VGA DAC until its model is built: no device at 3C7h..3C9h, 3DAh.
#include "machine/host/host_machine.h"

void vga_dac_attach() {}
