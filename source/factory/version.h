#pragma once
// Version texts shown to hosts and in the editor.

#define TANDREL_VENDOR "Tandrel Music, Inc."
#define TANDREL_URL "https://www.tandrel.example"
#define TANDREL_EMAIL "mailto:"
#define TANDREL_PLUGIN_NAME "Tandrel Bridge"
#define TANDREL_CONTROLLER_NAME "Tandrel BridgeController"
#define TANDREL_SUBCATEGORIES "Instrument|Synth"
#define TANDREL_VERSION "1.0.2.0"
#define TANDREL_VERSION_SHORT "1.0.2"
// Written as such: the SDK copy we build against names an older version in its own macro.
#define TANDREL_SDK_VERSION "VST 3.7.12"
