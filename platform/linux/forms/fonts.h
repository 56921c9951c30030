// The fonts a form names are those of the Windows desktop; on Linux they stand for installed
// fonts of the same kind at the same point size.
#pragma once

#include <QFont>

#include "platform/forms.h"

namespace forms_qt {

// The font of a form: its controls use it where their description names none.
QFont FormFont();

// The installed font that stands for the described one, at its point size and weight.
QFont SubstituteFont(const forms::FontSpec& spec);

}  // namespace forms_qt
