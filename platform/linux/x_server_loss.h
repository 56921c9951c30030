// What the program does when the X server goes away under it: one line on standard error
// and exit status 1, at once, whichever of its connections notices first, also while Qt is
// still setting up its own.
#pragma once

// Installs the handlers; call once, before the first connection to the X server. Until
// QtIsConnected is called, Qt is taken to be setting up its connection.
void EndInOneLineWhenTheXServerGoes();

// Qt has set up its connection (the application object exists): what it said meanwhile is
// passed on, and from now on it speaks for itself.
void QtIsConnected();

// Where the X server no longer answers, says so in the one line and ends the program; else
// returns. For a start that failed: the server's going is the reason to give, not Qt's.
void EndIfTheXServerWentAway();

// Whether the display DISPLAY names can be opened now.
bool XServerAnswers();
