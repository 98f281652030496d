#pragma once
// Class identities of the two components. The host sees each as 16 bytes: the four words in
// order, most significant byte first. Stored projects refer to these: never change them.

#include "pluginterfaces/base/funknown.h"

namespace Steinberg::Vst {

static const FUID kTandrelBridgeProcessorUID(0x11F48E68, 0x0E0457A5, 0x941555C8, 0x3EE14690);
static const FUID kTandrelBridgeControllerUID(0x4CE1EA2D, 0x6D45579B, 0x9B51987E, 0xA251B78A);

// The controller's only parameter.
constexpr uint32 kBypassParamId = 2;

} // namespace Steinberg::Vst
