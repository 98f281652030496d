// tandrel-companion: the reference companion for Tandrel Bridge. It connects to the plug-in's
// bridge on 127.0.0.1 and plays a MIDI file as the plug-in's loop, composes patterns for the
// editor's Generate button, prints what the plug-in reports, or sends single messages.
// Exit status: 0 success, 1 error, 2 usage. Usage: docs/companion.md, or --help.

#include "companion/commands.h"

int main(int argc, char** argv)
{
    return Tandrel::Companion::runCommandLine(argc, argv);
}
