// The piano roll where cairo is not available (the Windows build of the test host): no picture is
// drawn; the session's other outputs are written as usual.

#include "demo/pianoroll.h"

namespace Tandrel::Demo
{

bool drawPianoRoll(const std::string&, const RollPicture&, std::string*)
{
    return true;
}

} // namespace Tandrel::Demo
