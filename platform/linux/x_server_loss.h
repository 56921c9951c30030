// What the program does when the X server goes away under it: one line on standard error
// and exit status 1, at once, whichever of its connections notices first.
#pragma once

// Installs the handlers; call once, before the first connection to the X server.
void EndInOneLineWhenTheXServerGoes();
