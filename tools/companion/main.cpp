// tandrel-companion: the reference companion for Tandrel Bridge. It connects to the plug-in's
// bridge on 127.0.0.1 and plays a MIDI file as the plug-in's loop, composes patterns for the
// editor's Generate button, prints what the plug-in reports, or sends single messages.
// Exit status: 0 success, 1 error, 2 usage. Usage: docs/companion.md, or --help.

#include "companion/commands.h"

#if defined(_WIN32)
#include <windows.h>

#include <shellapi.h>
#include <string>
#include <vector>

// Windows hands narrow arguments over in the ANSI code page: the command line is taken as UTF-16
// and passed on as UTF-8, so file names with any letters work.
int main()
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return 1;
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
    {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(bytes > 0 ? static_cast<std::size_t>(bytes) : 1, '\0');
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), bytes, nullptr, nullptr);
        text.resize(text.size() - 1); // the terminator
        arguments.push_back(std::move(text));
    }
    LocalFree(wide);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return Tandrel::Companion::runCommandLine(count, argv.data());
}
#else
int main(int argc, char** argv)
{
    return Tandrel::Companion::runCommandLine(argc, argv);
}
#endif
