// The small XML reader of the Windows build (src/minixml.h) against pugixml, which the Linux build
// reads UI descriptions with: the same elements, attributes and text for real files and for the
// constructs the format allows, and a failure wherever pugixml fails.

#include "../../platform/vstgui/src/minixml.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace
{

// A canonical text of an element and its subtree: name, attributes in order, first text, children.
template <class Node> std::string dump(const Node& node, int elementType)
{
    std::string out = "<" + std::string(node.name());
    for (auto a : node.attributes())
        out += " " + std::string(a.name()) + "=[" + a.value() + "]";
    out += " text=[" + std::string(node.child_value()) + "]>";
    for (auto child : node.children())
        if (static_cast<int>(child.type()) == elementType)
            out += dump(child, elementType);
    return out + "</>";
}

bool parseBoth(const std::string& text, std::string& pugiOut, std::string& miniOut, bool& pugiOk,
               bool& miniOk)
{
    pugi::xml_document p;
    pugiOk =
        static_cast<bool>(p.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8));
    VSTGUI::minixml::xml_document m;
    miniOk = static_cast<bool>(m.load_buffer(text.data(), text.size()));
    pugiOut = pugiOk ? dump(p.document_element(), pugi::node_element) : "";
    miniOut = miniOk ? dump(m.document_element(), VSTGUI::minixml::node_element) : "";
    return pugiOk == miniOk && pugiOut == miniOut;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(MiniXml, ReadsTheUIDescriptionsAsPugixmlDoes)
{
    for (const std::string& path : {std::string(TANDREL_DOCS_DIR) + "/sample/sample.uidesc",
                                   std::string(TANDREL_DOCS_DIR) + "/../resource/editor.uidesc"})
    {
        auto text = readFile(path);
        ASSERT_FALSE(text.empty()) << path;
        std::string p, m;
        bool pOk = false, mOk = false;
        EXPECT_TRUE(parseBoth(text, p, m, pOk, mOk)) << path << "\npugixml: " << p << "\nminixml: " << m;
        EXPECT_TRUE(mOk) << path;
    }
}

TEST(MiniXml, AgreesWithPugixmlOnTheConstructs)
{
    const char* cases[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a x=\"1\" y='two'/>",
        "\xEF\xBB\xBF<a/>",
        "<a><!-- note --><b k=\"&lt;&amp;&gt;&quot;&apos;\"/></a>",
        "<a t=\"&#65;&#x42;&#x20AC;\">caf&#xE9; &amp; more</a>",
        "<a><data encoding=\"base64\">iVBORw0KGgo=</data></a>",
        "<a><![CDATA[<raw> & text]]></a>",
        "<!DOCTYPE a>\n<a>\n  <b/>\n  <c>\n    <d e=\"f\"/>\n  </c>\n</a>\n",
        "<a b = \"spaced\" ></a >",
        "<a></b>",
        "<a>",
        "<a b=\"unterminated/>",
        "<a/><b/>",
        "text<a/>",
        "",
        "<a b=\"1\" c/>",
    };
    for (const char* text : cases)
    {
        std::string p, m;
        bool pOk = false, mOk = false;
        EXPECT_TRUE(parseBoth(text, p, m, pOk, mOk))
            << "input: " << text << "\npugixml " << pOk << ": " << p << "\nminixml " << mOk << ": " << m;
    }
}

} // namespace
