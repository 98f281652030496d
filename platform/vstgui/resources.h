#pragma once

#include <string>

namespace VSTGUI
{

// Where the plug-in bundle's resources live (<bundle>.vst3/Contents/Resources). VST3Editor and
// UIDescription resolve a relative description file name ("editor.uidesc") and bitmap paths against it;
// its Fonts/ subfolder is registered with fontconfig. The module sets it once at entry.
// Thread-safe: no (set it before any editor opens). Realtime-safe: no.
void setBundleResourcesPath(const std::string& path);
const std::string& getBundleResourcesPath();

// Sets the resources path from the path of the module's shared object: the bundle is three levels above
// it (<bundle>.vst3/Contents/<arch>-linux/<name>.so). Returns the path it set ("" if it cannot tell).
std::string setBundleResourcesPathFromModule(const std::string& modulePath);

// Resolves a resource name: absolute paths stay; otherwise the bundle's resources folder, then
// `fallbackDir` (if given) are tried. Returns "" when no such file exists.
std::string resolveResourcePath(const std::string& name, const std::string& fallbackDir = std::string());

} // namespace VSTGUI
