// The bundle's Contents/Resources/moduleinfo.json, which hosts read instead of loading the
// module, must say what the factory says: every class, in factory order, field by field.

#include "factory/version.h"
#include "testhost/testhost.h"
#include "vst3/utf.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace Steinberg;
using Json = nlohmann::json;

namespace
{

// Parses without exceptions, so broken JSON comes back as a discarded value that callers test with
// is_discarded(); a missing file adds a non-fatal failure and then parses an empty stream, which
// is discarded too.
Json readModuleInfo()
{
    std::ifstream in(std::string(TANDREL_BUNDLE_PATH) + "/Contents/Resources/moduleinfo.json");
    EXPECT_TRUE(in.good()) << "no moduleinfo.json in " << TANDREL_BUNDLE_PATH;
    return Json::parse(in, nullptr, /*allow_exceptions=*/false);
}

// Writes the 16 ID bytes in memory order as 32 uppercase hex digits, the form the file's "CID"
// fields use; the unsigned char cast keeps each negative byte to its two digits.
std::string hexOf(const TUID id)
{
    std::string out;
    char byte[3];
    for (int i = 0; i < 16; ++i)
    {
        std::snprintf(byte, sizeof(byte), "%02X", static_cast<unsigned char>(id[i]));
        out += byte;
    }
    return out;
}

// Joins string items with "|" and no leading separator, e.g. ["Instrument", "Synth"] gives
// "Instrument|Synth", the single-string form of info2.subCategories; an empty list gives "".
std::string joined(const Json& list)
{
    std::string out;
    for (const auto& item : list)
        out += (out.empty() ? "" : "|") + item.get<std::string>();
    return out;
}

// The NODELETE mapping is made before Bundle::open, so the module stays loaded after the returned
// bundle is released.
std::shared_ptr<Tandrel::TestHost::Bundle> openBundle(std::string* error)
{
    // Kept mapped: cairo's caches would otherwise look like leaks to the sanitizers.
    static void* const resident = ::dlopen(Tandrel::TestHost::bundleBinaryPath(TANDREL_BUNDLE_PATH).c_str(),
                                           RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    (void)resident;
    return Tandrel::TestHost::Bundle::open(TANDREL_BUNDLE_PATH, error);
}

} // namespace

TEST(ModuleInfo, DescribesWhatTheFactoryReturns)
{
    const Json info = readModuleInfo();
    ASSERT_FALSE(info.is_discarded()) << "moduleinfo.json is not valid JSON";

    std::string error;
    auto bundle = openBundle(&error);
    ASSERT_TRUE(bundle) << error;
    // Zeroed so that any field the factory leaves unset compares as empty.
    PFactoryInfo factory{};
    ASSERT_EQ(bundle->factoryInfo(factory), kResultOk);

    EXPECT_EQ(info.value("Name", ""), "TandrelBridge");
    EXPECT_EQ(info.value("Version", ""), TANDREL_VERSION);
    const Json& f = info.at("Factory Info");
    EXPECT_EQ(f.value("Vendor", ""), factory.vendor);
    EXPECT_EQ(f.value("URL", ""), factory.url);
    EXPECT_EQ(f.value("E-Mail", ""), factory.email);
    // value() falls back to its default when the key is absent, so a missing flag passes only if
    // the factory's bit matches that default.
    EXPECT_EQ(f.at("Flags").value("Unicode", false), (factory.flags & PFactoryInfo::kUnicode) != 0);
    EXPECT_EQ(f.at("Flags").value("Classes Discardable", true),
              (factory.flags & PFactoryInfo::kClassesDiscardable) != 0);
    EXPECT_EQ(f.at("Flags").value("Component Non Discardable", true),
              (factory.flags & PFactoryInfo::kComponentNonDiscardable) != 0);
    EXPECT_TRUE(info.at("Compatibility").is_array());

    const auto classes = bundle->classes();
    const Json& listed = info.at("Classes");
    ASSERT_EQ(listed.size(), classes.size());
    for (size_t i = 0; i < classes.size(); ++i)
    {
        const auto& c = classes[i];
        const Json& j = listed[i];
        SCOPED_TRACE(c.info.name);
        // The checks below read info2 and infoW, so a class without either record fails here
        // instead of comparing empty structs.
        ASSERT_TRUE(c.hasInfo2 && c.hasInfoW);
        EXPECT_EQ(j.value("CID", ""), hexOf(c.info.cid));
        // The same CID is checked against both the plain and the wide record, so the two must
        // agree with each other as well as with the file.
        EXPECT_EQ(j.value("CID", ""), hexOf(c.infoW.cid));
        EXPECT_EQ(j.value("Category", ""), c.info.category);
        EXPECT_EQ(j.value("Name", ""), c.info.name);
        // The wide name is measured within kNameSize, so a name that fills the array without a
        // terminator is still read only within it.
        EXPECT_EQ(j.value("Name", ""),
                  Tandrel::Utf::toUtf8(Tandrel::Utf::StringView16(
                      c.infoW.name, Tandrel::Utf::length16(c.infoW.name, PClassInfo::kNameSize))));
        // Our records leave the vendor empty; hosts show the factory's.
        EXPECT_EQ(j.value("Vendor", ""), c.info2.vendor[0] ? c.info2.vendor : factory.vendor);
        EXPECT_EQ(j.value("Version", ""), c.info2.version);
        EXPECT_EQ(j.value("SDKVersion", ""), c.info2.sdkVersion);
        EXPECT_EQ(joined(j.at("Sub Categories")), c.info2.subCategories);
        // The default of -1 makes a missing key fail, and classFlags is widened to match the JSON
        // integer type.
        EXPECT_EQ(j.value("Class Flags", -1), static_cast<int64_t>(c.info2.classFlags));
        EXPECT_EQ(j.value("Cardinality", -1), c.info.cardinality);
    }
    // Releases the bundle inside the test, while the module is still mapped.
    bundle.reset();
}

// The published identities, written out independently of the factory: a host that caches the
// file finds the classes under these IDs.
TEST(ModuleInfo, NamesThePublishedClasses)
{
    const Json info = readModuleInfo();
    ASSERT_FALSE(info.is_discarded());
    const Json& listed = info.at("Classes");
    // Exactly two classes: the audio processor first, then its controller.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].value("CID", ""), "11F48E680E0457A5941555C83EE14690");
    EXPECT_EQ(listed[0].value("Category", ""), "Audio Module Class");
    EXPECT_EQ(listed[0].at("Sub Categories"), Json::array({"Instrument", "Synth"}));
    EXPECT_EQ(listed[0].value("Class Flags", -1), 1);
    EXPECT_EQ(listed[0].value("Vendor", ""), "Tandrel Music, Inc.");
    EXPECT_EQ(listed[1].value("CID", ""), "4CE1EA2D6D45579B9B51987EA251B78A");
    EXPECT_EQ(listed[1].value("Category", ""), "Component Controller Class");
    EXPECT_EQ(listed[1].at("Sub Categories"), Json::array());
    for (const auto& c : listed)
    {
        // Both classes must give the largest 32-bit signed value as their cardinality and the same
        // SDK version string.
        EXPECT_EQ(c.value("Cardinality", -1), 2147483647);
        EXPECT_EQ(c.value("SDKVersion", ""), "VST 3.7.12");
    }
}
