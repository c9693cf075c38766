// Records every register write of the OPL2 card with its time, as a raw OPL capture in DRO
// format version 2.0 (INSTALLER_OPL_CAPTURE).
#pragma once

// Starts recording from now on; false when the file cannot be created.
bool dro_capture_start(const char* path);
// Writes the capture out and stops; does nothing when no capture runs.
void dro_capture_stop();
