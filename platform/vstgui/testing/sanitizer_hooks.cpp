// Sanitizer settings for test programs that draw with the toolkit (link the vstgui_sanitizer_hooks
// object library). Pango matches fonts on its own threads and synchronises them with glib primitives the
// thread sanitizer cannot see, and fontconfig keeps caches it never frees. Neither is our code: reports
// whose stacks run through these libraries are suppressed, nothing else.

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libfontconfig.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libpango-1.0.so\n"
           "race:libpangocairo-1.0.so\n"
           "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libcairo.so\n";
}
