// Stands in for the OPL2 card until its model is built: nothing answers at 388h.
#include "machine/host/host_machine.h"

void opl2_card_attach(bool) {}
