/*
 * Parses a whole UTF-8 buffer into a tree of NodeData owned by xml_document, and exposes it
 * through xml_node and xml_attribute handles. These handles hold only a pointer and return empty
 * values when it is null. Parsing is recursive descent over a copy of the buffer with a single
 * cursor p_. parseContent reads children up to the parent's end tag, and parseElement reads a
 * start tag and its attributes before recursing into parseContent. The first error stops parsing
 * and stores a message and the cursor offset in xml_parse_result. Handles point into the
 * document's nodes, so they are valid only until the next load_buffer or the document's
 * destruction.
 */
#pragma once

// A small XML reader with the few calls of pugixml that the UI description uses (internal). Used where no
// pugixml is available (the mingw-w64 cross-build): elements, attributes, text, comments, CDATA, the XML
// declaration and processing instructions, DOCTYPE skipped; the five named entities and numeric ones.
// Thread-safe: no (a document is used by one thread). Realtime-safe: no.

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace VSTGUI::minixml
{

// Only elements and text become nodes; comments, declarations and DOCTYPE leave nothing in the
// tree.
enum xml_node_type
{
    node_null,
    node_element,
    node_pcdata
};
enum xml_encoding
{
    encoding_utf8
};
// Accepted and ignored by load_buffer, which always parses the same way.
constexpr unsigned parse_default = 0;

// One tree node. Elements use name, attributes and children, and text nodes use only text. For an
// element, offset is the buffer position of its '<'.
struct NodeData
{
    xml_node_type type{node_null};
    std::string name;
    std::string text;
    // Attributes keep their document order; a duplicate name is stored twice, and lookup returns
    // the first one.
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::unique_ptr<NodeData>> children;
    ptrdiff_t offset{0};
};

class xml_attribute
{
public:
    xml_attribute() = default;
    explicit xml_attribute(const std::pair<std::string, std::string>* a) : a_(a) {}
    explicit operator bool() const { return a_ != nullptr; }
    const char* name() const { return a_ ? a_->first.c_str() : ""; }
    const char* value() const { return a_ ? a_->second.c_str() : ""; }
    // Reads a leading decimal number, so "12px" gives 12. A missing or empty value gives fallback,
    // but non-numeric text gives 0.
    int as_int(int fallback = 0) const
    {
        if (!a_ || a_->second.empty())
            return fallback;
        return static_cast<int>(std::strtol(a_->second.c_str(), nullptr, 10));
    }

private:
    const std::pair<std::string, std::string>* a_{nullptr};
};

// Walks a node's children or attributes by index; count and operator* are specialised below for
// each item type. A null source gives an empty range, with begin and end both at 0.
template <class Item, class Source> class range
{
public:
    explicit range(const Source* s) : s_(s) {}
    struct iterator
    {
        const Source* s;
        size_t i;
        // Only indices are compared, which is enough for a range-for over one source.
        bool operator!=(const iterator& o) const { return i != o.i; }
        void operator++() { ++i; }
        Item operator*() const;
    };
    iterator begin() const { return {s_, 0}; }
    iterator end() const { return {s_, s_ ? count(s_) : 0}; }

private:
    static size_t count(const Source* s);
    const Source* s_;
};

class xml_node
{
public:
    xml_node() = default;
    explicit xml_node(const NodeData* n) : n_(n) {}
    explicit operator bool() const { return n_ != nullptr; }
    xml_node_type type() const { return n_ ? n_->type : node_null; }
    const char* name() const { return n_ ? n_->name.c_str() : ""; }
    // The buffer offset of an element's '<'; 0 for text nodes and -1 for a null handle.
    ptrdiff_t offset_debug() const { return n_ ? n_->offset : -1; }
    xml_attribute attribute(const char* attributeName) const
    {
        if (n_)
            for (const auto& a : n_->attributes)
                if (a.first == attributeName)
                    return xml_attribute(&a);
        return xml_attribute();
    }
    // Returns the first child element with that name; text children are skipped.
    xml_node child(const char* childName) const
    {
        if (n_)
            for (const auto& c : n_->children)
                if (c->type == node_element && c->name == childName)
                    return xml_node(c.get());
        return xml_node();
    }
    // The text of the first text child.
    const char* child_value() const
    {
        // Returns an empty string rather than null when there is no text child.
        if (n_)
            for (const auto& c : n_->children)
                if (c->type == node_pcdata)
                    return c->text.c_str();
        return "";
    }
    // Yields every child, text nodes included, unlike the overload that filters by name.
    range<xml_node, NodeData> children() const { return range<xml_node, NodeData>(n_); }
    // The child elements named `childName`.
    std::vector<xml_node> children(const char* childName) const
    {
        std::vector<xml_node> result;
        if (n_)
            for (const auto& c : n_->children)
                if (c->type == node_element && c->name == childName)
                    result.emplace_back(c.get());
        return result;
    }
    range<xml_attribute, NodeData> attributes() const { return range<xml_attribute, NodeData>(n_); }

private:
    const NodeData* n_{nullptr};
};

template <> inline size_t range<xml_node, NodeData>::count(const NodeData* s)
{
    return s->children.size();
}
template <> inline xml_node range<xml_node, NodeData>::iterator::operator*() const
{
    return xml_node(s->children[i].get());
}
template <> inline size_t range<xml_attribute, NodeData>::count(const NodeData* s)
{
    return s->attributes.size();
}
template <> inline xml_attribute range<xml_attribute, NodeData>::iterator::operator*() const
{
    return xml_attribute(&s->attributes[i]);
}

// Starts out as a failure with the no-element message, which load_buffer keeps when the input is
// well formed but has no top-level element.
struct xml_parse_result
{
    bool ok{false};
    ptrdiff_t offset{0};
    const char* error{"no document element"};
    explicit operator bool() const { return ok; }
    const char* description() const { return ok ? "No error" : error; }
};

class xml_document
{
public:
    // Any earlier tree is discarded first, so handles from a previous load must not be used. The
    // flags and encoding are ignored. Success needs at least one top-level element; a buffer
    // holding only a comment gives no parse error, but it returns false with the end offset.
    xml_parse_result load_buffer(const void* data, size_t size, unsigned = parse_default,
                                 xml_encoding = encoding_utf8)
    {
        root_ = NodeData{};
        s_.assign(static_cast<const char*>(data), size);
        p_ = 0;
        xml_parse_result result;
        // A leading three-byte marker matching this string is skipped before parsing.
        if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0)
            p_ = 3;
        if (!parseContent(root_, true, result))
            return result;
        for (const auto& c : root_.children)
            if (c->type == node_element)
            {
                result.ok = true;
                return result;
            }
        result.offset = static_cast<ptrdiff_t>(p_);
        return result;
    }
    // Returns the first top-level element; any later ones are kept but cannot be reached through
    // this call.
    xml_node document_element() const
    {
        for (const auto& c : root_.children)
            if (c->type == node_element)
                return xml_node(c.get());
        return xml_node();
    }

private:
    // Stores the reason and the current cursor, and returns false so callers can write return
    // fail(...).
    bool fail(xml_parse_result& r, const char* why)
    {
        r.ok = false;
        r.error = why;
        r.offset = static_cast<ptrdiff_t>(p_);
        return false;
    }
    // compare clamps at the end of s_, so a prefix longer than the remaining text simply fails to
    // match.
    bool starts(const char* t) const { return s_.compare(p_, std::char_traits<char>::length(t), t) == 0; }
    static bool isNameChar(char c)
    {
        // Any byte with the high bit set counts as a name character, so multibyte names pass
        // without being checked.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.' ||
               (static_cast<unsigned char>(c) & 0x80);
    }
    void skipSpace()
    {
        while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_])))
            ++p_;
    }
    // Encodes a code point as one to four bytes, chosen by its range. For example, 0xE9 is below
    // 0x800 and becomes 0xC3 0xA9.
    static void appendUTF8(std::string& out, unsigned long c)
    {
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
        {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // Replaces the five named entities and numeric ones; only a lowercase x after '#' marks hex.
    // An unknown name, or a '&' with no later ';', is copied as literal text. For example, "a&lt;b
    // &#65;" becomes "a<b A".
    static std::string decode(const std::string& raw)
    {
        std::string out;
        for (size_t i = 0; i < raw.size(); ++i)
        {
            if (raw[i] != '&')
            {
                out += raw[i];
                continue;
            }
            auto end = raw.find(';', i);
            if (end == std::string::npos)
            {
                out += raw[i];
                continue;
            }
            auto entity = raw.substr(i + 1, end - i - 1);
            if (entity == "amp")
                out += '&';
            else if (entity == "lt")
                out += '<';
            else if (entity == "gt")
                out += '>';
            else if (entity == "quot")
                out += '"';
            else if (entity == "apos")
                out += '\'';
            else if (entity.size() > 1 && entity[0] == '#')
                appendUTF8(out, entity[1] == 'x' ? std::strtoul(entity.c_str() + 2, nullptr, 16)
                                                 : std::strtoul(entity.c_str() + 1, nullptr, 10));
            else
            {
                out += raw[i];
                continue;
            }
            // Continues just past the ';', skipping the text of the entity.
            i = end;
        }
        return out;
    }
    // Moves the cursor just past the next terminator. If there is none, the cursor stays where it
    // is and parsing fails.
    bool skipPast(const char* terminator, xml_parse_result& r)
    {
        auto end = s_.find(terminator, p_);
        if (end == std::string::npos)
            return fail(r, "unterminated markup");
        p_ = end + std::char_traits<char>::length(terminator);
        return true;
    }
    // Children of `parent` until its end tag (or the end of the text at the top).
    bool parseContent(NodeData& parent, bool top, xml_parse_result& r)
    {
        // Every branch uses up at least one character or returns, so the loop always moves
        // forward.
        while (p_ < s_.size())
        {
            if (starts("<!--"))
            {
                if (!skipPast("-->", r))
                    return false;
            }
            else if (starts("<![CDATA["))
            {
                // 9 is the length of the CDATA opener. After skipPast, p_ - 3 is where the closer
                // starts, so the text is the raw contents with no entity decoding.
                auto begin = p_ + 9;
                if (!skipPast("]]>", r))
                    return false;
                auto text = std::make_unique<NodeData>();
                text->type = node_pcdata;
                text->text = s_.substr(begin, p_ - 3 - begin);
                parent.children.push_back(std::move(text));
            }
            else if (starts("<?") || starts("<!"))
            {
                // Declarations, processing instructions and other markup starting with <! are
                // skipped up to the first '>'.
                if (!skipPast(">", r))
                    return false;
            }
            else if (starts("</"))
            {
                // At the top level there is no open element for an end tag to close.
                if (top)
                    return fail(r, "end tag without start tag");
                p_ += 2;
                auto begin = p_;
                while (p_ < s_.size() && isNameChar(s_[p_]))
                    ++p_;
                // The end tag's name must match the parent's exactly; for example, <a></b> fails
                // here.
                if (s_.compare(begin, p_ - begin, parent.name) != 0)
                    return fail(r, "start-end tags mismatch");
                skipSpace();
                if (p_ >= s_.size() || s_[p_] != '>')
                    return fail(r, "error parsing end element tag");
                ++p_;
                return true;
            }
            else if (s_[p_] == '<')
            {
                if (!parseElement(parent, r))
                    return false;
            }
            else
            {
                auto begin = p_;
                while (p_ < s_.size() && s_[p_] != '<')
                    ++p_;
                // Runs made up only of whitespace are dropped, while other text keeps its
                // surrounding whitespace.
                auto raw = s_.substr(begin, p_ - begin);
                // Text outside the document element is ignored (as pugixml does).
                if (!top && raw.find_first_not_of(" \t\r\n") != std::string::npos)
                {
                    auto text = std::make_unique<NodeData>();
                    text->type = node_pcdata;
                    text->text = decode(raw);
                    parent.children.push_back(std::move(text));
                }
            }
        }
        // Running out of input is fine at the top level, but inside an element it means the end
        // tag is missing.
        return top ? true : fail(r, "start-end tags mismatch");
    }
    // Called with p_ on '<'. The node is added to its parent before its content is parsed, so
    // after a failure the tree may hold a partial element.
    bool parseElement(NodeData& parent, xml_parse_result& r)
    {
        auto node = std::make_unique<NodeData>();
        node->type = node_element;
        node->offset = static_cast<ptrdiff_t>(p_);
        ++p_;
        auto begin = p_;
        while (p_ < s_.size() && isNameChar(s_[p_]))
            ++p_;
        if (p_ == begin)
            return fail(r, "error parsing start element tag");
        node->name = s_.substr(begin, p_ - begin);
        while (true)
        {
            skipSpace();
            if (p_ >= s_.size())
                return fail(r, "error parsing start element tag");
            // A self-closing tag, so the element has no children.
            if (s_[p_] == '/')
            {
                if (p_ + 1 >= s_.size() || s_[p_ + 1] != '>')
                    return fail(r, "error parsing start element tag");
                p_ += 2;
                parent.children.push_back(std::move(node));
                return true;
            }
            if (s_[p_] == '>')
            {
                ++p_;
                // raw still points to the node after ownership moves into parent.children; the
                // unique_ptr keeps the node's address stable while the vector grows.
                auto* raw = node.get();
                parent.children.push_back(std::move(node));
                return parseContent(*raw, false, r);
            }
            auto nameBegin = p_;
            while (p_ < s_.size() && isNameChar(s_[p_]))
                ++p_;
            if (p_ == nameBegin)
                return fail(r, "error parsing attribute name");
            auto attributeName = s_.substr(nameBegin, p_ - nameBegin);
            skipSpace();
            if (p_ >= s_.size() || s_[p_] != '=')
                return fail(r, "attribute value expected");
            ++p_;
            skipSpace();
            if (p_ >= s_.size() || (s_[p_] != '"' && s_[p_] != '\''))
                return fail(r, "error parsing attribute value");
            // The value ends at the next matching quote, so the other quote character may appear
            // inside it; the value is then entity-decoded.
            char quote = s_[p_++];
            auto valueEnd = s_.find(quote, p_);
            if (valueEnd == std::string::npos)
                return fail(r, "error parsing attribute value");
            node->attributes.emplace_back(attributeName, decode(s_.substr(p_, valueEnd - p_)));
            p_ = valueEnd + 1;
        }
    }

    // root_ is an unnamed holder whose children are the top-level nodes; s_ is the loaded copy of
    // the buffer and p_ the cursor into it.
    NodeData root_;
    std::string s_;
    size_t p_{0};
};

} // namespace VSTGUI::minixml
