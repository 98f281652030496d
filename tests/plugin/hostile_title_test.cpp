// Titles that are not valid UTF-8, sent by a companion on a real socket: each reaches the
// controller with U+FFFD in place of what cannot be read, the connection stays up, and a later
// query is still answered.

#include "plugin_fixture.h"

using namespace PluginTest;
using namespace Steinberg;
using Tandrel::TestHost::Direction;

namespace
{

struct TitleCase
{
    const char* name;
    std::string bytes;
    std::u16string expected; // what the controller receives, at most 255 code units
    bool cut = false;        // the text went on past what the controller receives
};

// UTF-8 of a valid UTF-16 text, written out here rather than taken from the plug-in's converter.
std::string utf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
            out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        else
            out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return out;
}

std::vector<uint8_t> titleBody(const std::string& bytes)
{
    std::vector<uint8_t> body{2};
    body.insert(body.end(), bytes.begin(), bytes.end());
    return body;
}

} // namespace

class HostileTitle : public PluginFixture
{
};

TEST_F(HostileTitle, MalformedTitlesKeepTheConnection)
{
    // Expectations follow the Unicode standard's replacement practice (one U+FFFD per longest
    // invalid start of a sequence), as any conforming decoder gives them.
    const std::u16string r = u"\uFFFD";
    const TitleCase cases[] = {
        {"0xFF 0xFE inside", "Title \xff\xfe end", u"Title " + r + r + u" end"},
        {"0xFF alone", "\xff", r},
        {"two-byte sequence cut at the end", "ab\xc3", u"ab" + r},
        {"three-byte sequence cut before ASCII", "\xe2\x82x", r + u"x"},
        {"three-byte sequence cut before a valid one", "\xe2\x82\xc3\xa9", r + u"\u00e9"},
        {"four-byte sequence cut at the end", "\xf0\x9f\x8e", r},
        {"overlong two-byte '/'", "\xc0\xaf", r + r},
        {"overlong three-byte '/'", "\xe0\x80\xaf", r + r + r},
        {"overlong four-byte '/'", "\xf0\x80\x80\xaf", r + r + r + r},
        {"encoded high surrogate", "\xed\xa0\x80", r + r + r},
        {"encoded surrogate pair", "\xed\xa0\xbd\xed\xb2\xa9", std::u16string(6, u'\uFFFD')},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
        {"lead byte 0xF5", "\xf5x", r + u"x"},
        {"lone continuation bytes", "\x80\xbf", r + r},
        {"valid text stays as it is", "\xc3\xa9\xe2\x82\xac \xf0\x9f\x98\x80", u"\u00e9\u20ac \U0001F600"},
        {"a pair that would pass unit 255 is left out whole", std::string(254, 'x') + "\xf0\x9f\x98\x80",
         std::u16string(254, u'x'), true},
        {"255 units exactly are not cut", std::string(255, 'y'), std::u16string(255, u'y')},
        {"1 MiB - 1 bytes of 0xFF", std::string((1u << 20) - 1, '\xff'), std::u16string(255, u'\uFFFD'),
         true},
    };

    startPlugin();
    connectCompanion();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t from = plugin->messages().size();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const auto body = titleBody(c.bytes);
        ASSERT_TRUE(companion->send(std::span<const uint8_t>(body)));
        auto text = waitMessage("TextMessage", from);
        const std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(text);
        auto received = text->message.getString("Text");
        ASSERT_TRUE(received);
        EXPECT_TRUE(*received == c.expected) << "received " << received->size() << " code units";
        // Standard output carries what the controller received, marked when cut: one bounded
        // line, whatever the peer sent.
        EXPECT_EQ(out, "onReceiveTitle " + utf8(c.expected) + (c.cut ? "\u2026" : "") + "\n");

        // The connection is still up: a query is answered with a snapshot, no disconnect came.
        ASSERT_TRUE(companion->send({11}));
        auto frame = companion->receive(3s);
        ASSERT_TRUE(frame) << "no answer to a query after the title";
        EXPECT_EQ(frame->at(0), 10);
        EXPECT_FALSE(waitStatus(4, from, 0ms));
    }
}
