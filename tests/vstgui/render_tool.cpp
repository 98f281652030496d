// Renders a template of a UI description offscreen and writes it as a PNG.
// Usage: vstgui_render <file.uidesc> <template> <out.png> [resources folder]

#include "vstgui/offscreen.h"
#include "vstgui/resources.h"

#include <filesystem>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::cerr << "usage: " << argv[0] << " <file.uidesc> <template> <out.png> [resources folder]\n";
        return 2;
    }
    VSTGUI::setBundleResourcesPath(argc > 4 ? argv[4]
                                            : std::filesystem::path(argv[1]).parent_path().string());
    std::string error;
    if (!VSTGUI::renderTemplateToPNG(argv[1], argv[2], argv[3], &error))
    {
        std::cerr << error << "\n";
        return 1;
    }
    return 0;
}
