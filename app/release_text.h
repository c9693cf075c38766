// The release's own texts, generated from its assets at build time (app/release_text.cpp.in),
// once for each machine.
#pragma once

// The product the farewell thanks the user for using, in code page 437.
extern const char release_product[];

// The start command the farewell names on this machine; empty for the installation script's.
// A release for both machines names its DOS program here for the DOS build.
extern const char release_start_command[];
