#include <gtest/gtest.h>
#include "messages/codec.h"
TEST(WireWriter, Placeholder) { EXPECT_EQ(messages::encode_wire(std::uint16_t{250}), messages::Bytes{0xFA}); }
