/*
 * Checks the wire-format helpers. It compares the encoded transport block byte for byte against
 * expected hex for two cases, checks the minimum body length of every possible incoming type byte
 * against a table, and checks that the largest outgoing body exactly fills its buffer.
 */
#include "bridge/protocol.h"

#include "support.h"

#include <gtest/gtest.h>

namespace Tandrel::Test
{
namespace
{

// The encoded block is turned into spaced hex text, so a failed comparison shows exactly which
// bytes differ.
std::string block(const TransportInfo& info)
{
    const auto encoded = encodeTransportInfo(info);
    return hex(std::vector<char>(encoded.begin(), encoded.end()));
}

TEST(Protocol, EncodesTheTransportBlock)
{
    struct Case
    {
        const char* name;
        TransportInfo info;
        std::string bytes;
    };
    const Case cases[] = {
        {"timestamp in nanoseconds",
         {120.0, 4, 4, 0.0, 0.0, 1'700'000'000'000'000},
         "00 00 00 00 00 00 5E 40 04 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 2A 36 FE 9C 97 "
         "17"},
        {"low 8 bits of the signature, negative positions and time",
         {60.0, 259, -1, -2.0, 2.5, -1},
         "00 00 00 00 00 00 4E 40 03 FF 00 00 00 00 00 00 00 C0 00 00 00 00 00 00 04 40 18 FC FF FF FF FF FF "
         "FF"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(block(c.info), c.bytes);
    }
}

// Bodies shorter than these are ignored; unknown types need nothing because they are ignored.
TEST(Protocol, KnowsTheBodyLengthEachIncomingTypeNeeds)
{
    // Every one of the 256 type values is checked, so any type from 14 up that demanded a body
    // length would fail the test.
    const std::size_t needed[14] = {0, 12, 1, 1, 2, 2, 2, 2, 2, 2, 2, 1, 1, 9};
    for (int type = 0; type < 256; ++type)
        EXPECT_EQ(requiredBodyLength(static_cast<uint8_t>(type)), type < 14 ? needed[type] : 0u)
            << "type " << type;
}

TEST(Protocol, LargestOutgoingBodyFillsItsBuffer)
{
    // This test treats a play-state body carrying a small int and a full transport block as the
    // largest outgoing body, so its length must equal the maximum constant.
    const auto body = OutgoingBody(OutgoingType::PlayState).putSmallInt(1).putTransport({}).bytes();
    EXPECT_EQ(body.size(), kMaxOutgoingBodySize);
    EXPECT_EQ(kFrameHeaderSize + kMaxOutgoingBodySize, 40u);
}

} // namespace
} // namespace Tandrel::Test
