// The release's own texts, generated from its assets at build time (app/release_text.cpp.in),
// once for each machine.
#pragma once

// The product the farewell thanks the user for using, in code page 437.
extern const char release_product[];

// The start command the farewell names on this machine; empty for the installation script's.
// install.dat names the DOS program, as DOS takes it as stored; the hosted build has its own
// program's command here.
extern const char release_start_command[];
