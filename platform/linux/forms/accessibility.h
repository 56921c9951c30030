// How the form's widgets show themselves to screen readers where Qt's own accessible objects
// say too little: the form is a frame with its title, the picture is a button that opens the
// popup menu, and a live status label is a status bar.
#pragma once

namespace forms_qt {

// Installs the accessible objects of the form's own widgets; once per program is enough, more
// calls do nothing.
void InstallAccessibleObjects();

}  // namespace forms_qt
