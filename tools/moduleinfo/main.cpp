// tandrel-moduleinfo: writes a bundle's moduleinfo.json from what its factory reports.
//
// Hosts read Contents/Resources/moduleinfo.json to list a plug-in's classes without loading its
// binary, so the file must say exactly what the factory would. It is therefore not written by
// hand: the build loads the freshly linked module through its entry points, as a host does, and
// describes the factory record and every class record it returns.
//
// Usage: tandrel-moduleinfo <Name.vst3> [--version TEXT] [--output FILE]
//   --output   where to write (default: the bundle's Contents/Resources/moduleinfo.json)
//   --version  the module's version (default: the first class record's version)

#include "testhost/testhost.h"

#include "vst3/utf.h"

#include <nlohmann/json.hpp>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

using namespace Steinberg;
using Json = nlohmann::ordered_json;

// The class ID as its 32 hex digits in the written order (FUID::toString): on Windows the ID's
// bytes are laid out as a COM GUID, so printing them as they lie in memory would swap groups.
std::string hexId(const TUID id)
{
    char text[33] = {};
    FUID::fromTUID(id).toString(text);
    return text;
}

// A fixed-size record field: up to its first zero byte, never beyond its size.
template <size_t N> std::string field(const char8 (&text)[N])
{
    size_t n = 0;
    while (n < N && text[n] != 0)
        ++n;
    return std::string(text, n);
}

Json splitCategories(const std::string& text)
{
    Json list = Json::array();
    size_t start = 0;
    while (start < text.size())
    {
        const size_t bar = text.find('|', start);
        const size_t end = bar == std::string::npos ? text.size() : bar;
        if (end > start)
            list.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

// The document hosts expect: the factory record, then one entry per class in factory order.
// A class record without a vendor names the factory's, as hosts show it.
bool moduleInfo(const Tandrel::TestHost::Bundle& bundle, const std::string& name, std::string version,
                Json& out, std::string& error)
{
    PFactoryInfo factory{};
    if (bundle.factoryInfo(factory) != kResultOk)
    {
        error = "the factory gives no factory record";
        return false;
    }
    const auto classes = bundle.classes();
    if (classes.empty())
    {
        error = "the factory lists no class";
        return false;
    }
    if (version.empty())
        version = classes.front().hasInfo2 ? field(classes.front().info2.version) : "";

    out = Json::object();
    out["Name"] = name;
    out["Version"] = version;
    out["Factory Info"] = {
        {"Vendor", field(factory.vendor)},
        {"URL", field(factory.url)},
        {"E-Mail", field(factory.email)},
        {"Flags",
         {{"Unicode", (factory.flags & PFactoryInfo::kUnicode) != 0},
          {"Classes Discardable", (factory.flags & PFactoryInfo::kClassesDiscardable) != 0},
          {"Component Non Discardable", (factory.flags & PFactoryInfo::kComponentNonDiscardable) != 0}}},
    };
    // No class of ours replaces a class of an earlier product.
    out["Compatibility"] = Json::array();

    Json list = Json::array();
    for (const auto& c : classes)
    {
        Json entry = Json::object();
        entry["CID"] = hexId(c.info.cid);
        entry["Category"] = field(c.info.category);
        // The UTF-16 record is what a host that asks for it shows; it must agree with the others.
        entry["Name"] = c.hasInfoW
                            ? Tandrel::Utf::toUtf8(Tandrel::Utf::StringView16(
                                  c.infoW.name, Tandrel::Utf::length16(c.infoW.name, PClassInfo::kNameSize)))
                            : field(c.info.name);
        const std::string vendor = c.hasInfo2 ? field(c.info2.vendor) : "";
        entry["Vendor"] = vendor.empty() ? field(factory.vendor) : vendor;
        entry["Version"] = c.hasInfo2 ? field(c.info2.version) : "";
        entry["SDKVersion"] = c.hasInfo2 ? field(c.info2.sdkVersion) : "";
        entry["Sub Categories"] = splitCategories(c.hasInfo2 ? field(c.info2.subCategories) : "");
        entry["Class Flags"] = c.hasInfo2 ? c.info2.classFlags : 0u;
        entry["Cardinality"] = c.info.cardinality;
        entry["Snapshots"] = Json::array();
        list.push_back(std::move(entry));
    }
    out["Classes"] = std::move(list);
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: tandrel-moduleinfo <Name.vst3> [--version TEXT] [--output FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string bundlePath;
    std::string version;
    std::string output;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if ((arg == "--version" || arg == "--output") && i + 1 < argc)
            (arg == "--version" ? version : output) = argv[++i];
        else if (!arg.empty() && arg[0] != '-' && bundlePath.empty())
            bundlePath = arg;
        else
            return usage();
    }
    if (bundlePath.empty())
        return usage();
    if (output.empty())
        output = (std::filesystem::path(bundlePath) / "Contents" / "Resources" / "moduleinfo.json").string();

        // The module stays mapped until this process ends: libraries it pulls in (cairo) keep caches
        // they free only on request, which a leak checker in a sanitizer build would report.
#if !defined(_WIN32)
    ::dlopen(Tandrel::TestHost::bundleBinaryPath(bundlePath).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
#endif

    std::string error;
    auto bundle = Tandrel::TestHost::Bundle::open(bundlePath, &error);
    if (!bundle)
    {
        std::fprintf(stderr, "tandrel-moduleinfo: %s\n", error.c_str());
        return 1;
    }
    const std::string name = std::filesystem::path(bundlePath).lexically_normal().filename().stem().string();
    Json info;
    if (!moduleInfo(*bundle,
                    name.empty() ? std::filesystem::path(bundlePath).parent_path().stem().string() : name,
                    version, info, error))
    {
        std::fprintf(stderr, "tandrel-moduleinfo: %s: %s\n", bundlePath.c_str(), error.c_str());
        return 1;
    }
    if (!bundle->close())
    {
        std::fprintf(stderr, "tandrel-moduleinfo: %s: ModuleExit failed\n", bundlePath.c_str());
        return 1;
    }

    // Written next to the target and renamed, so a host never sees half a file.
    std::filesystem::create_directories(std::filesystem::path(output).parent_path());
    const std::string temporary = output + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << info.dump(2) << '\n';
        if (!out.flush())
        {
            std::fprintf(stderr, "tandrel-moduleinfo: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, output, ec);
    if (ec)
    {
        std::fprintf(stderr, "tandrel-moduleinfo: cannot write %s: %s\n", output.c_str(),
                     ec.message().c_str());
        return 1;
    }
    return 0;
}
