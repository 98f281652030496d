/*
 * Loads a UI description XML file into tables of templates, bitmaps, fonts, colours, gradients,
 * control-tag expressions, variables and custom attribute sets, then builds view trees from
 * templates on request. parseText checks the root and every section and fails with a source:line
 * message and an emptied state on the first structural error, while some malformed items are only
 * skipped. createView walks a template's Node tree through buildNode, which substitutes variables,
 * expands template references and consults a stack of controllers that getController reads.
 * Bitmaps load lazily and are cached, and control tags are evaluated as arithmetic expressions by
 * TagExpression.
 */
#include "vstgui/uidescription.h"

#include "vstgui/cviewcontainer.h"
#include "vstgui/graphics.h"
#include "vstgui/resources.h"

#if defined(TANDREL_MINIXML)
#include "minixml.h"
namespace pugi = VSTGUI::minixml;
#else
#include <pugixml.hpp>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>

namespace VSTGUI
{

// One element of a template tree: the element's XML attributes plus any nested attribute elements
// folded in, and its child view elements in document order.
struct UIDescription::Node
{
    UIAttributes attributes;
    std::vector<std::unique_ptr<Node>> children;
};

// path and base64 come from the file. tried marks that a load was attempted, so a failure is not
// retried, and bitmap caches the result, which may be null.
struct UIDescription::BitmapEntry
{
    std::string path;
    std::string base64;
    CMultiFrameBitmapDescription frames;
    bool multiFrame{false};
    bool tried{false};
    SharedPointer<CBitmap> bitmap;
};

struct UIDescription::Variable
{
    bool isNumber{false};
    double number{0};
    std::string text;
};

namespace
{

// buildNode returns null past this depth, which bounds recursion through both nesting and template
// references.
constexpr int kMaxDepth = 64;

// Consulted only after the file's own colours, so a file can define a colour under one of these
// names and shadow it.
const std::pair<const char*, CColor> kBuiltinColors[] = {
    {"~ BlackCColor", kBlackCColor},     {"~ WhiteCColor", kWhiteCColor},
    {"~ GreyCColor", kGreyCColor},       {"~ RedCColor", kRedCColor},
    {"~ GreenCColor", kGreenCColor},     {"~ BlueCColor", kBlueCColor},
    {"~ YellowCColor", kYellowCColor},   {"~ CyanCColor", kCyanCColor},
    {"~ MagentaCColor", kMagentaCColor}, {"~ TransparentCColor", kTransparentCColor},
};

// Returns null for any name that is not one of these built-in names.
CFontRef builtinFont(const std::string& name)
{
    const std::pair<const char*, CFontRef> fonts[] = {
        {"~ SystemFont", kSystemFont},
        {"~ NormalFont", kNormalFont},
        {"~ NormalFontVeryBig", kNormalFontVeryBig},
        {"~ NormalFontBig", kNormalFontBig},
        {"~ NormalFontSmall", kNormalFontSmall},
        {"~ NormalFontSmaller", kNormalFontSmaller},
        {"~ NormalFontVerySmall", kNormalFontVerySmall},
        {"~ SymbolFont", kSymbolFont},
    };
    for (const auto& [n, f] : fonts)
        if (name == n)
            return f;
    return nullptr;
}

// Returns -1 for a character that is not a hex digit.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Skips every character outside the base64 alphabet, including = padding and line breaks, and
// emits a byte each time eight bits have accumulated. Four characters give three bytes, three give
// two, and any bits left at the end are dropped. Older bits shift off the top of the 32-bit
// buffer, which never holds more than 13 pending bits.
std::string decodeBase64(const std::string& text)
{
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text)
    {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;
        buffer = (buffer << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8)
        {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

// Converts a byte offset into a 1-based line number by counting the newlines before it. Offsets
// past the end are clamped, and a negative offset gives 0; an offset on the third line has two
// newlines before it and gives 3.
int lineOf(const std::string& text, ptrdiff_t offset)
{
    if (offset < 0)
        return 0;
    auto end = text.begin() + std::min<ptrdiff_t>(offset, static_cast<ptrdiff_t>(text.size()));
    return 1 + static_cast<int>(std::count(text.begin(), end, '\n'));
}

// Copies every XML attribute of the element by name.
UIAttributes attributesOf(const pugi::xml_node& node)
{
    UIAttributes a;
    for (auto attr : node.attributes())
        a.setAttribute(attr.name(), attr.value());
    return a;
}

// Registers <resources>/Fonts with the graphics backend once per folder, so text finds bundled fonts.
void registerBundleFonts()
{
    // The static set remembers folders already handed to the graphics backend. A Fonts folder that
    // is missing is not recorded, so a later parse tries it again.
    static std::set<std::string> registered;
    const auto& resources = getBundleResourcesPath();
    if (resources.empty())
        return;
    auto fonts = std::filesystem::path(resources) / "Fonts";
    std::error_code ec;
    if (!std::filesystem::is_directory(fonts, ec) || !registered.insert(fonts.string()).second)
        return;
    getPlatformGraphics().registerFontFolder(fonts.string());
}

// Evaluates control-tag expressions: + - * / ( ), decimal numbers, 'abcd', var.x and tag.y.
class TagExpression
{
public:
    using Lookup = std::function<bool(const std::string& kind, const std::string& name, double& value)>;
    // Recursive descent on three levels. expr sums terms with + and -, term multiplies factors
    // with * and /, and factor reads a parenthesised expr, a signed factor, a quoted code, a
    // number or a kind.name reference. So "2 + 3 * 4" gives 14 and "(2 + 3) * 4" gives 20. pos
    // moves through s, and every method returns false on the first unexpected character.
    TagExpression(const std::string& text, Lookup resolve) : s(text), lookup(std::move(resolve)) {}

    // Succeeds only when the whole text is consumed, apart from trailing whitespace, so "1 2"
    // fails.
    bool evaluate(double& value)
    {
        if (!expr(value))
            return false;
        skip();
        return pos == s.size();
    }

private:
    void skip()
    {
        while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos])))
            ++pos;
    }
    bool expr(double& v)
    {
        if (!term(v))
            return false;
        for (skip(); pos < s.size() && (s[pos] == '+' || s[pos] == '-'); skip())
        {
            char op = s[pos++];
            double r;
            if (!term(r))
                return false;
            v = op == '+' ? v + r : v - r;
        }
        return true;
    }
    bool term(double& v)
    {
        if (!factor(v))
            return false;
        for (skip(); pos < s.size() && (s[pos] == '*' || s[pos] == '/'); skip())
        {
            char op = s[pos++];
            double r;
            if (!factor(r))
                return false;
            // Division by zero fails the whole expression instead of producing an infinity.
            if (op == '/' && r == 0)
                return false;
            v = op == '*' ? v * r : v / r;
        }
        return true;
    }
    bool factor(double& v)
    {
        skip();
        if (pos >= s.size())
            return false;
        char c = s[pos];
        if (c == '(')
        {
            ++pos;
            if (!expr(v))
                return false;
            skip();
            if (pos >= s.size() || s[pos] != ')')
                return false;
            ++pos;
            return true;
        }
        // Unary signs nest, so "--3" gives 3.
        if (c == '-' || c == '+')
        {
            ++pos;
            if (!factor(v))
                return false;
            if (c == '-')
                v = -v;
            return true;
        }
        // Exactly four characters between single quotes are packed into 32 bits, the first in the
        // top byte, then read as a signed int32_t, so codes whose first byte is 0x80 or above come
        // out negative.
        if (c == '\'')
        {
            auto end = s.find('\'', pos + 1);
            if (end == std::string::npos || end - pos - 1 != 4)
                return false;
            uint32_t code = 0;
            for (size_t i = pos + 1; i < end; ++i)
                code = (code << 8) | static_cast<unsigned char>(s[i]);
            pos = end + 1;
            v = static_cast<double>(static_cast<int32_t>(code));
            return true;
        }
        // Digits and dots are collected and read in the classic locale. There is no exponent form,
        // so "1e3" leaves "e3" unconsumed and evaluate fails.
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.')
        {
            size_t start = pos;
            while (pos < s.size() && (std::isdigit(static_cast<unsigned char>(s[pos])) || s[pos] == '.'))
                ++pos;
            std::istringstream in(s.substr(start, pos - start));
            in.imbue(std::locale::classic());
            in >> v;
            return !in.fail();
        }
        // A word must contain a dot and is split at the first one: "var.gain" asks lookup for kind
        // var and name gain, "tag.a.b" for kind tag and name a.b, and a bare word fails.
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_')
        {
            size_t start = pos;
            while (pos < s.size() &&
                   (std::isalnum(static_cast<unsigned char>(s[pos])) || s[pos] == '_' || s[pos] == '.'))
                ++pos;
            auto word = s.substr(start, pos - start);
            auto dot = word.find('.');
            if (dot == std::string::npos)
                return false;
            return lookup(word.substr(0, dot), word.substr(dot + 1), v);
        }
        return false;
    }

    std::string s;
    size_t pos{0};
    Lookup lookup;
};

} // namespace

UIDescription::UIDescription(const std::string& name) : fileName_(name) {}

UIDescription::~UIDescription() noexcept = default;

// Clears every loaded table and lastError_ but keeps fileName_, filePath_ and baseDir_. Both parse
// paths call it first, so nothing from an earlier description survives.
void UIDescription::reset()
{
    templates_.clear();
    bitmaps_.clear();
    fonts_.clear();
    colors_.clear();
    gradients_.clear();
    controlTags_.clear();
    variables_.clear();
    customAttributes_.clear();
    lastError_.clear();
}

// Accepts only #RRGGBB or #RRGGBBAA, with hex digits of either case, and alpha defaults to 255. So
// "#FF8000" gives 255, 128, 0, 255, and "#FF800040" gives alpha 64. color is written only on
// success.
bool UIDescription::parseColor(const std::string& text, CColor& color)
{
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#')
        return false;
    uint8_t parts[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < (text.size() - 1) / 2; ++i)
    {
        int hi = hexValue(text[1 + 2 * i]);
        int lo = hexValue(text[2 + 2 * i]);
        if (hi < 0 || lo < 0)
            return false;
        parts[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    color = CColor(parts[0], parts[1], parts[2], parts[3]);
    return true;
}

// Looks the file up in the bundle resources first and then in the current working directory; an
// absolute name is taken only if it exists. filePath_ is set before parseText so that its error
// messages name the file, and the file's directory becomes baseDir_ for bitmap paths.
bool UIDescription::parse()
{
    reset();
    filePath_ = resolveResourcePath(fileName_, std::filesystem::current_path().string());
    if (filePath_.empty())
    {
        lastError_ = "cannot find the UI description '" + fileName_ + "'";
        return false;
    }
    std::ifstream in(filePath_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Catches a file that resolved but could not be opened or read.
    if (!in.good() && !in.eof())
    {
        lastError_ = "cannot read '" + filePath_ + "'";
        return false;
    }
    return parseText(text.str(), std::filesystem::path(filePath_).parent_path().string());
}

bool UIDescription::parseText(const std::string& xmlText, const std::string& dir)
{
    reset();
    baseDir_ = dir;
    // Error messages name filePath_, or <text> when no file has been resolved.
    const std::string source = filePath_.empty() ? std::string("<text>") : filePath_;
    // Every structural error goes through fail, which empties all tables, so a failed parse never
    // leaves a partial description, and formats the message as source:line: reason.
    auto fail = [&](int line, const std::string& why)
    {
        reset();
        lastError_ = source + ":" + std::to_string(line) + ": " + why;
        return false;
    };

    pugi::xml_document doc;
    auto result = doc.load_buffer(xmlText.data(), xmlText.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result)
        return fail(lineOf(xmlText, result.offset), std::string("XML error: ") + result.description());
    auto root = doc.document_element();
    if (std::string(root.name()) != "vstgui-ui-description")
        return fail(lineOf(xmlText, root.offset_debug()),
                    "the root element must be 'vstgui-ui-description', not '" + std::string(root.name()) +
                        "'");

    // A generic lambda that receives itself so it can recurse. Only view children become child
    // Nodes. attribute children with an id are folded into the node's attributes after the XML
    // attributes, so they win on a name clash; a missing value gives an empty string. Other
    // elements, text and comments are ignored.
    auto readNode = [&](auto& self, const pugi::xml_node& element) -> std::unique_ptr<Node>
    {
        auto node = std::make_unique<Node>();
        node->attributes = attributesOf(element);
        for (auto child : element.children())
        {
            if (child.type() != pugi::node_element)
                continue;
            std::string name = child.name();
            if (name == "view")
                node->children.push_back(self(self, child));
            else if (name == "attribute" && child.attribute("id"))
                node->attributes.setAttribute(child.attribute("id").value(),
                                              child.attribute("value").value());
        }
        return node;
    };

    for (auto section : root.children())
    {
        if (section.type() != pugi::node_element)
            continue;
        const std::string name = section.name();
        // Maps each section to the single element name its items may use. Any other section that
        // is not a template ends the parse with an error.
        static const std::map<std::string, std::string> itemOf = {
            {"bitmaps", "bitmap"},
            {"fonts", "font"},
            {"colors", "color"},
            {"gradients", "gradient"},
            {"control-tags", "control-tag"},
            {"variables", "var"},
            {"custom", "attributes"},
        };
        if (name == "template")
        {
            // Only the presence of name is checked. Templates keep file order, and lookups take
            // the first one with a matching name.
            if (!section.attribute("name"))
                return fail(lineOf(xmlText, section.offset_debug()), "a template needs a 'name'");
            templates_.push_back(readNode(readNode, section));
            continue;
        }
        auto expected = itemOf.find(name);
        if (expected == itemOf.end())
            return fail(lineOf(xmlText, section.offset_debug()), "unexpected element '" + name + "'");
        for (auto item : section.children())
        {
            if (item.type() != pugi::node_element)
                continue;
            if (expected->second != item.name())
                return fail(lineOf(xmlText, item.offset_debug()),
                            "unexpected element '" + std::string(item.name()) + "' in '" + name + "'");
            // Items without a name, or with an empty one, are skipped silently, and a later item
            // with the same name replaces an earlier one.
            std::string itemName = item.attribute("name").value();
            if (itemName.empty())
                continue;
            if (name == "bitmaps")
            {
                auto entry = std::make_unique<BitmapEntry>();
                entry->path = item.attribute("path").value();
                if (auto data = item.child("data"))
                    if (std::string(data.attribute("encoding").value()) == "base64")
                        entry->base64 = data.child_value();
                // Multi-frame data is kept only when the frame count is positive and
                // multiframe-size parses as a point. The counts are clamped to 1..65535 to fit
                // uint16_t, and frames per row defaults to 1.
                auto frames = item.attribute("multiframe-num-frames").as_int(0);
                CPoint frameSize;
                if (frames > 0 &&
                    UIAttributes::stringToPoint(item.attribute("multiframe-size").value(), frameSize))
                {
                    // The attribute name is misspelled in the file format; accept the straight spelling too.
                    auto perRow = item.attribute("mulitframe-frames-per-row")
                                      .as_int(item.attribute("multiframe-frames-per-row").as_int(1));
                    entry->multiFrame = true;
                    entry->frames.numFrames = static_cast<uint16_t>(std::clamp(frames, 1, 65535));
                    entry->frames.frameSize = frameSize;
                    entry->frames.framesPerRow = static_cast<uint16_t>(std::clamp(perRow, 1, 65535));
                }
                bitmaps_[itemName] = std::move(entry);
            }
            else if (name == "fonts")
            {
                std::string family = item.attribute("font-name").value();
                int size = 12;
                // strtol reads the leading digits and ignores the rest, so size="14pt" gives 14. A
                // size that is missing, zero, negative or not a number falls back to 12.
                if (auto sizeAttr = item.attribute("size"))
                    size = static_cast<int>(std::strtol(sizeAttr.value(), nullptr, 10));
                int32_t style = kNormalFace;
                // A style bit is set only for the exact text true.
                auto flag = [&](const char* attr, int32_t bit)
                {
                    if (std::string(item.attribute(attr).value()) == "true")
                        style |= bit;
                };
                flag("bold", kBoldFace);
                flag("italic", kItalicFace);
                flag("underline", kUnderlineFace);
                flag("strike-through", kStrikethroughFace);
                auto font = makeOwned<CFontDesc>(family.c_str(), size > 0 ? size : 12, style);
                UIAttributes a = attributesOf(item);
                std::vector<std::string> alternatives;
                if (a.getStringArrayAttribute("alternative-font-names", alternatives))
                    font->setAlternativeNames(alternatives);
                fonts_[itemName] = font;
            }
            else if (name == "colors")
            {
                CColor color(0, 0, 0, 255);
                // rgba takes priority over rgb, which takes priority over separate channel
                // attributes. A malformed hex string drops the item entirely, and rgb forces alpha
                // to 255 even when eight digits are given.
                if (auto rgba = item.attribute("rgba"))
                {
                    if (!parseColor(rgba.value(), color))
                        continue;
                }
                else if (auto rgb = item.attribute("rgb"))
                {
                    if (!parseColor(rgb.value(), color))
                        continue;
                    color.alpha = 255;
                }
                else
                {
                    // Channels are clamped, so red="300" gives 255. Missing colour channels
                    // default to 0 and a missing alpha to 255.
                    auto channel = [&](const char* attr, int fallback) {
                        return static_cast<uint8_t>(
                            std::clamp(item.attribute(attr).as_int(fallback), 0, 255));
                    };
                    color = CColor(channel("red", 0), channel("green", 0), channel("blue", 0),
                                   channel("alpha", 255));
                }
                colors_[itemName] = color;
            }
            else if (name == "gradients")
            {
                CGradient::ColorStopMap stops;
                for (auto stop : item.children("color-stop"))
                {
                    CColor color;
                    double start = 0;
                    // A stop whose start or rgba does not parse is skipped, and start values
                    // outside 0..1 are clamped.
                    if (!UIAttributes::stringToDouble(stop.attribute("start").value(), start) ||
                        !parseColor(stop.attribute("rgba").value(), color))
                        continue;
                    stops.emplace(std::clamp(start, 0.0, 1.0), color);
                }
                // With fewer than two valid stops, no gradient is stored under this name. The
                // SharedPointer adopts the created gradient's reference instead of adding one.
                if (stops.size() >= 2)
                    gradients_[itemName] = SharedPointer<CGradient>(CGradient::create(stops), false);
            }
            else if (name == "control-tags")
                controlTags_[itemName] = item.attribute("tag").value();
            else if (name == "variables")
            {
                Variable v;
                v.text = item.attribute("value").value();
                std::string type = item.attribute("type").value();
                double number = 0;
                bool numeric = UIAttributes::stringToDouble(v.text, number);
                // A declared number type still needs text that parses, a string type never counts
                // as a number, and any other or missing type depends on whether the text parses.
                // So value="10" with type="string" can be read only through the string
                // getVariable.
                v.isNumber = type == "number" ? numeric : (type == "string" ? false : numeric);
                v.number = number;
                variables_[itemName] = v;
            }
            else if (name == "custom")
                customAttributes_[itemName] = attributesOf(item);
        }
    }
    // Reached only after a successful parse.
    registerBundleFonts();
    return true;
}

std::vector<std::string> UIDescription::getTemplateNames() const
{
    std::vector<std::string> names;
    for (const auto& t : templates_)
        names.push_back(*t->attributes.getAttributeValue("name"));
    return names;
}

const UIAttributes* UIDescription::getViewAttributes(UTF8StringPtr templateName) const
{
    if (!templateName)
        return nullptr;
    for (const auto& t : templates_)
        if (*t->attributes.getAttributeValue("name") == templateName)
            return &t->attributes;
    return nullptr;
}

const UIAttributes* UIDescription::getCustomAttributes(UTF8StringPtr name) const
{
    if (!name)
        return nullptr;
    auto it = customAttributes_.find(name);
    return it == customAttributes_.end() ? nullptr : &it->second;
}

// Replaces an attribute only when its whole value equals a variable name. With a variable pad = 4,
// origin="pad" becomes 4, but "pad, pad" stays as it is. Without variables, the node's attributes
// are copied unchanged.
UIAttributes UIDescription::resolvedAttributes(const Node& node) const
{
    if (variables_.empty())
        return node.attributes;
    UIAttributes a;
    for (const auto& [name, value] : node.attributes)
    {
        auto it = variables_.find(value);
        a.setAttribute(name, it != variables_.end() ? it->second.text : value);
    }
    return a;
}

// The given controller is pushed for the whole build and popped afterwards, so getController
// returns it; if it is null, this also hides the root controller. Only the first template with the
// name is built.
CView* UIDescription::createView(UTF8StringPtr templateName, IController* controller) const
{
    if (!templateName)
        return nullptr;
    for (const auto& t : templates_)
    {
        if (*t->attributes.getAttributeValue("name") != templateName)
            continue;
        controllerStack_.push_back(controller);
        auto* view = buildNode(*t, 0);
        controllerStack_.pop_back();
        return view;
    }
    return nullptr;
}

// Builds the referenced template one level deeper, then applies the referencing node's attributes
// other than template on top of it. It uses the template's class, or CViewContainer when none is
// given, so an instance can change size or position without editing the template.
CView* UIDescription::buildTemplate(const Node& templateNode, const UIAttributes& overrides, int depth) const
{
    auto* view = buildNode(templateNode, depth + 1);
    if (!view)
        return nullptr;
    UIAttributes onTop;
    for (const auto& [name, value] : overrides)
        if (name != "template")
            onTop.setAttribute(name, value);
    auto* cls = templateNode.attributes.getAttributeValue("class");
    UIViewFactory::applyAttributes(view, cls ? *cls : std::string("CViewContainer"), onTop, this);
    return view;
}

CView* UIDescription::buildNode(const Node& node, int depth) const
{
    // Depth grows with nesting and with each template reference, so templates that refer to each
    // other in a chain stop here with a null view.
    if (depth > kMaxDepth)
        return nullptr;
    const auto attrs = resolvedAttributes(node);

    // A node naming another template is replaced by that template's view, and its own class and
    // children are not used. A node naming itself is skipped by the pointer check, and an unknown
    // name falls through to a normal build.
    if (auto* templateName = attrs.getAttributeValue("template"))
    {
        for (const auto& t : templates_)
            if (*t->attributes.getAttributeValue("name") == *templateName && t.get() != &node)
                return buildTemplate(*t, attrs, depth);
    }

    // The sub-controller comes from the current controller and stays on top of the stack while
    // this node and its children are built.
    IController* subController = nullptr;
    if (auto* name = attrs.getAttributeValue("sub-controller"))
    {
        if (auto* current = getController())
            subController = current->createSubController(name->c_str(), this);
        if (subController)
            controllerStack_.push_back(subController);
    }

    // A missing or unregistered class builds a plain CViewContainer.
    std::string className = "CViewContainer";
    if (auto* cls = attrs.getAttributeValue("class"); cls && UIViewFactory::isViewClassRegistered(*cls))
        className = *cls;

    CView* view = nullptr;
    // The controller gets the first chance to create the view, and the factory then applies the
    // attributes to it; otherwise the factory creates the view itself.
    if (auto* current = getController())
    {
        view = current->createView(attrs, this);
        if (view)
            UIViewFactory::applyAttributes(view, className, attrs, this);
    }
    if (!view)
        view = UIViewFactory::createView(className, attrs, this);

    // Only containers receive children, and a child that fails to build is left out.
    if (auto* container = dynamic_cast<CViewContainer*>(view))
        for (const auto& child : node.children)
            if (auto* childView = buildNode(*child, depth + 1))
                container->addView(childView);

    // verifyView may hand back a different view, which then replaces this one.
    if (view)
        if (auto* current = getController())
            view = current->verifyView(view, attrs, this);

    // The sub-controller is popped before ownership is decided. A built view takes it over;
    // otherwise a reference-counted controller is released with forget and any other kind is
    // deleted.
    if (subController)
    {
        controllerStack_.pop_back();
        if (view)
            view->setSubController(subController);
        else if (auto* object = dynamic_cast<CBaseObject*>(subController))
            object->forget();
        else
            delete subController;
    }
    return view;
}

// Loads the bitmap on first request and caches the result, including a failure. The path is
// resolved against the bundle resources and then the description's directory, and embedded base64
// PNG data is used when no file loads.
CBitmap* UIDescription::getBitmap(UTF8StringPtr name) const
{
    if (!name)
        return nullptr;
    auto it = bitmaps_.find(name);
    if (it == bitmaps_.end())
        return nullptr;
    auto& entry = *it->second;
    if (entry.tried)
        return entry.bitmap;
    // Set before loading so that a bitmap that fails to load is not retried on every call.
    entry.tried = true;
    SharedPointer<CBitmap> loaded;
    auto path = resolveResourcePath(entry.path, baseDir_);
    if (!path.empty())
        loaded = SharedPointer<CBitmap>(CBitmap::createFromPNGFile(path), false);
    if (!loaded && !entry.base64.empty())
    {
        auto data = decodeBase64(entry.base64);
        loaded = SharedPointer<CBitmap>(CBitmap::createFromPNGData(data.data(), data.size()), false);
    }
    // The multi-frame wrapper replaces the plain bitmap only if it reports at least one frame.
    if (loaded && entry.multiFrame)
    {
        auto frames = makeOwned<CMultiFrameBitmap>(loaded->getPlatformBitmap(), entry.frames);
        if (frames->getNumFrames() > 0)
            loaded = frames.get();
    }
    if (loaded && !path.empty())
    {
        // "knob.png" may come with "knob#2x.png" (or "knob_2x.png") for displays scaled above 1.
        auto dot = path.rfind('.');
        auto slash = path.find_last_of("/\\");
        // The dot must lie in the last path component, so /res/knob.png tries /res/knob#2x.png and
        // then /res/knob_2x.png, while a dot that appears only in a directory name gives no
        // variant. Bitmaps decoded from embedded data never get one.
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        {
            for (const char* suffix : {"#2x", "_2x"})
            {
                auto variant = path.substr(0, dot) + suffix + path.substr(dot);
                std::error_code ec;
                if (!std::filesystem::is_regular_file(variant, ec))
                    continue;
                // The first variant the bitmap accepts ends the search.
                if (loaded->setHighResolutionBitmap(getPlatformGraphics().loadPNGFile(variant)))
                    break;
            }
        }
    }
    entry.bitmap = loaded;
    return entry.bitmap;
}

// Fonts from the file come first, so they can shadow a built-in ~ name, and unknown names give
// null.
CFontRef UIDescription::getFont(UTF8StringPtr name) const
{
    if (!name)
        return nullptr;
    auto it = fonts_.find(name);
    if (it != fonts_.end())
        return it->second;
    return builtinFont(name);
}

// Falls back from the file's colours to the built-in names, and finally reads the name itself as
// #RRGGBB or #RRGGBBAA.
bool UIDescription::getColor(UTF8StringPtr name, CColor& color) const
{
    if (!name)
        return false;
    auto it = colors_.find(name);
    if (it != colors_.end())
    {
        color = it->second;
        return true;
    }
    for (const auto& [n, c] : kBuiltinColors)
        if (std::string(name) == n)
        {
            color = c;
            return true;
        }
    return parseColor(name, color);
}

CGradient* UIDescription::getGradient(UTF8StringPtr name) const
{
    if (!name)
        return nullptr;
    auto it = gradients_.find(name);
    return it == gradients_.end() ? nullptr : it->second.get();
}

// The depth limit of 16 stops tag references that loop, such as a = tag.b with b = tag.a. var
// references need a numeric variable, and tag references are evaluated recursively.
bool UIDescription::evaluateTag(const std::string& expression, int32_t& tag, int depth) const
{
    if (depth > 16)
        return false;
    TagExpression parser(expression,
                         [&](const std::string& kind, const std::string& name, double& value)
                         {
                             if (kind == "var")
                             {
                                 auto it = variables_.find(name);
                                 if (it == variables_.end() || !it->second.isNumber)
                                     return false;
                                 value = it->second.number;
                                 return true;
                             }
                             if (kind == "tag")
                             {
                                 auto it = controlTags_.find(name);
                                 int32_t t = -1;
                                 if (it == controlTags_.end() || !evaluateTag(it->second, t, depth + 1))
                                     return false;
                                 value = t;
                                 return true;
                             }
                             return false;
                         });
    double value = 0;
    // The range check comes before the cast because converting an out-of-range double to int32_t
    // is undefined. Fractions truncate toward zero, so 7 / 2 gives 3.
    if (!parser.evaluate(value) || !std::isfinite(value) || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        return false;
    tag = static_cast<int32_t>(value);
    return true;
}

// A known tag name evaluates its stored expression, and any other name is tried as an expression
// itself, so "100 + 5" gives 105. A failure yields -1. The current controller then has the final
// say and receives that value as its default.
int32_t UIDescription::getTagForName(UTF8StringPtr name) const
{
    if (!name)
        return -1;
    int32_t tag = -1;
    auto it = controlTags_.find(name);
    if (it != controlTags_.end())
    {
        if (!evaluateTag(it->second, tag))
            tag = -1;
    }
    else if (!evaluateTag(name, tag))
        tag = -1;
    if (auto* controller = getController())
        tag = controller->getTagForName(name, tag);
    return tag;
}

IControlListener* UIDescription::getControlListener(UTF8StringPtr name) const
{
    auto* controller = getController();
    return controller ? controller->getControlListener(name) : nullptr;
}

// Returns the innermost controller pushed by createView or by a sub-controller, or else the root
// controller.
IController* UIDescription::getController() const
{
    if (!controllerStack_.empty())
        return controllerStack_.back();
    return rootController_;
}

// Returns the first name met whose colour compares equal, or null.
UTF8StringPtr UIDescription::lookupColorName(const CColor& color) const
{
    for (const auto& [name, c] : colors_)
        if (c == color)
            return name.c_str();
    return nullptr;
}

UTF8StringPtr UIDescription::lookupFontName(const CFontRef font) const
{
    if (!font)
        return nullptr;
    // Matches either the same font object or an equal description.
    for (const auto& [name, f] : fonts_)
        if (f.get() == font || *f == *font)
            return name.c_str();
    return nullptr;
}

// Only bitmaps already loaded through getBitmap can match, since an entry holds no bitmap before
// that.
UTF8StringPtr UIDescription::lookupBitmapName(const CBitmap* bitmap) const
{
    if (!bitmap)
        return nullptr;
    for (const auto& [name, entry] : bitmaps_)
        if (entry->bitmap.get() == bitmap)
            return name.c_str();
    return nullptr;
}

UTF8StringPtr UIDescription::lookupGradientName(const CGradient* gradient) const
{
    if (!gradient)
        return nullptr;
    for (const auto& [name, g] : gradients_)
        if (g.get() == gradient)
            return name.c_str();
    return nullptr;
}

// Evaluates every stored expression on each call and returns the first name whose value equals
// tag.
UTF8StringPtr UIDescription::lookupControlTagName(int32_t tag) const
{
    for (const auto& [name, expression] : controlTags_)
    {
        int32_t t = -1;
        if (evaluateTag(expression, t) && t == tag)
            return name.c_str();
    }
    return nullptr;
}

// Numeric variables can be read only through this overload, and all other variables only through
// the string overload.
bool UIDescription::getVariable(UTF8StringPtr name, double& value) const
{
    if (!name)
        return false;
    auto it = variables_.find(name);
    if (it == variables_.end() || !it->second.isNumber)
        return false;
    value = it->second.number;
    return true;
}

bool UIDescription::getVariable(UTF8StringPtr name, std::string& value) const
{
    if (!name)
        return false;
    auto it = variables_.find(name);
    if (it == variables_.end() || it->second.isNumber)
        return false;
    value = it->second.text;
    return true;
}

} // namespace VSTGUI
