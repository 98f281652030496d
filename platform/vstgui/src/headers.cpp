// Compiles every public header on its own terms.
#include "vstgui/vstgui.h"
