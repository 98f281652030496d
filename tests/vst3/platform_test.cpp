// The module seam and the UTF helpers, in-process (no bundle).

#include "vst3/module.h"
#include "vst3/utf.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// char16 is wchar_t on Windows and char16_t elsewhere: its literals differ in their prefix.
#if defined(_WIN32)
#define U16(text) L##text
#else
#define U16(text) u##text
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace
{

std::vector<std::string>& trace()
{
    static std::vector<std::string> t;
    return t;
}

// Registered during static initialisation, like a plug-in's file-scope hooks.
Tandrel::Module::Initializer initA{[] { trace().push_back("init A"); }};
Tandrel::Module::Initializer initThrows{[] { throw std::runtime_error("initialiser failure"); }};
Tandrel::Module::Initializer initB{
    [] { trace().push_back("init B " + std::to_string(Tandrel::Module::entryCount())); }};
Tandrel::Module::Terminator termA{[] { trace().push_back("term A"); }};
Tandrel::Module::Terminator termB{[] { trace().push_back("term B"); }};

// The SDK's interfaces have no virtual destructors by design: objects die through release().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct Counted : FUnknown
{
    std::atomic<uint32> refs{1};
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override { return --refs; }
};
#pragma GCC diagnostic pop

TEST(ModuleSeam, CountsEntriesAndRunsHooksOnFirstEntryAndLastExit)
{
    trace().clear();
#if defined(_WIN32)
    void* self = GetModuleHandleW(nullptr);
#else
    void* self = dlopen(nullptr, RTLD_LAZY);
#endif
    ASSERT_NE(self, nullptr);

    struct Step
    {
        bool enter;
        bool result;
        int entries;
        std::vector<std::string> trace;
    };
    const std::vector<std::string> inits{"init A", "init B 1"};
    const std::vector<std::string> all{"init A", "init B 1", "term B", "term A"};
    const Step steps[] = {
        {false, false, 0, {}},  // an exit without an entry is refused
        {true, true, 1, inits}, // the throwing initialiser is skipped, the others run
        {true, true, 2, inits}, {false, true, 1, inits},
        {false, true, 0, all}, // terminators in reverse order
        {false, false, 0, all},
    };
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        const Step& s = steps[i];
        const bool result = s.enter ? Tandrel::Module::enter(self) : Tandrel::Module::exit();
        EXPECT_EQ(result, s.result) << "step " << i;
        EXPECT_EQ(Tandrel::Module::entryCount(), s.entries) << "step " << i;
        EXPECT_EQ(Tandrel::Module::handle(), s.entries > 0 ? self : nullptr) << "step " << i;
        EXPECT_EQ(trace(), s.trace) << "step " << i;
    }
#if !defined(_WIN32)
    dlclose(self);
#endif
}

TEST(ModuleSeam, OutsideABundleThePathsAreEmpty)
{
    const std::string library = Tandrel::Module::libraryPath();
    EXPECT_NE(library.find("vst3_platform_test"), std::string::npos) << library;
    EXPECT_EQ(Tandrel::Module::bundlePath(), "");
    EXPECT_EQ(Tandrel::Module::resourcesPath(), "");
}

TEST(ModuleSeam, KeepsTheHostContextUntilTheLastExit)
{
    Counted first;
    Counted second;
    ASSERT_TRUE(Tandrel::Module::enter(nullptr));
    Tandrel::Module::setHostContext(&first);
    EXPECT_EQ(first.refs, 2u);
    EXPECT_EQ(Tandrel::Module::hostContext().get(), &first);
    Tandrel::Module::setHostContext(&second);
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(second.refs, 2u);
    ASSERT_TRUE(Tandrel::Module::exit());
    EXPECT_EQ(second.refs, 1u);
    EXPECT_EQ(Tandrel::Module::hostContext().get(), nullptr);
}

TEST(Utf, BoundedConversionsKeepCharactersWhole)
{
    using Tandrel::Utf::String16;
    struct Case
    {
        std::string utf8;
        size_t capacity;
        String16 expected;
    };
    const Case cases[] = {
        {"abc", 8, U16("abc")},
        {"abc", 3, U16("ab")},              // the terminator takes the last unit
        {"x\xF0\x9D\x84\x9E", 3, U16("x")}, // a surrogate pair never split
        {"x\xF0\x9D\x84\x9E", 4, U16("x\U0001D11E")},
        {"\xC3\xA9t\xC3\xA9", 8, U16("\u00E9t\u00E9")},
        {"a\xFF"
         "b",
         8, U16("a\uFFFDb")}, // invalid bytes
        // One U+FFFD per longest invalid start of a sequence, as the Unicode standard recommends.
        {"\xE2\x99", 8, U16("\uFFFD")},       // a cut sequence
        {"\xC0\xAF", 8, U16("\uFFFD\uFFFD")}, // an overlong form: neither byte can start or go on
    };
    for (const Case& c : cases)
    {
        char16 out[16];
        Tandrel::Utf::toUtf16(c.utf8, out, c.capacity);
        EXPECT_EQ(String16(out), c.expected) << c.utf8 << " into " << c.capacity;
    }

    struct Back
    {
        String16 utf16;
        size_t capacity;
        std::string expected;
    };
    const Back backs[] = {
        {U16("\u00E9t\u00E9"), 16, "\xC3\xA9t\xC3\xA9"},
        {U16("\u00E9t\u00E9"), 4, "\xC3\xA9t"}, // the last two-byte character does not fit
        {U16("x\U0001D11E"), 5, "x"},           // a four-byte sequence needs 5 bytes with the terminator
        {String16(1, char16(0xD800)) + U16("a"), 16,
         "\xEF\xBF\xBD"
         "a"}, // a lone surrogate
    };
    for (const Back& b : backs)
    {
        char out[16];
        Tandrel::Utf::toUtf8(b.utf16, out, b.capacity);
        EXPECT_EQ(std::string(out), b.expected);
    }
    EXPECT_EQ(Tandrel::Utf::toUtf8(Tandrel::Utf::toUtf16("Contr\xC3\xB4leur \xF0\x9D\x84\x9E")),
              "Contr\xC3\xB4leur \xF0\x9D\x84\x9E");
}

#if !defined(_WIN32)
// A static object of the module, constructed before the first entry like the SDK's interface
// IDs. Its destructor marks it gone and lingers, so a call that still runs meets it.
struct Witness
{
    std::atomic<bool> destroyed{false};
    ~Witness()
    {
        destroyed = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
};
Witness witness;
std::atomic<int> callsMade{0};

// A thread of the module calls in a loop while the process exits: no call may run once the
// static objects go, and the exit must not wait for the thread.
TEST(ModuleSeam, NoCallRunsOnceTheProcessExitDestroysTheStaticObjects)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Tandrel::Module::enter(nullptr);
            std::thread(
                []
                {
                    for (;;)
                    {
                        const Tandrel::Module::Call call;
                        if (!call)
                            continue;
                        if (witness.destroyed)
                        {
                            std::fputs("a call ran on a destroyed static object\n", stderr);
                            std::_Exit(3);
                        }
                        ++callsMade;
                    }
                })
                .detach();
            while (callsMade < 1000)
                std::this_thread::yield();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
#endif

} // namespace
