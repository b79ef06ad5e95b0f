// The BIOS data area: the keyboard buffer as the keyboard interrupt fills
// it and the platform operations read and take from it, and the screen's
// column count.
#include <gtest/gtest.h>

#include <vector>

#include "platform/pc_hw.h"
#include "tests/sim/helpers.h"

namespace {

constexpr uint16_t CTRL_C = 0x2E03;

struct SimBiosDataTest : ::testing::Test {
    void SetUp() override { sim_reset(); }
};

TEST_F(SimBiosDataTest, StartsAsTheBiosLeavesIt) {
    EXPECT_EQ(bios_data_read16(BDA_KBD_START), 0x1E);
    EXPECT_EQ(bios_data_read16(BDA_KBD_END), 0x3E);
    EXPECT_EQ(bios_data_read16(BDA_KBD_HEAD), 0x1E);
    EXPECT_EQ(bios_data_read16(BDA_KBD_TAIL), 0x1E);
    EXPECT_EQ(bios_data_read16(BDA_SCREEN_COLUMNS), 80);
    EXPECT_TRUE(sim_keys_waiting().empty());
}

TEST_F(SimBiosDataTest, KeysGoInAtTheTailAndRoundTheEnd) {
    // Move head and tail near the end, as after 14 keys typed and read.
    bios_data_write16(BDA_KBD_HEAD, 0x3A);
    bios_data_write16(BDA_KBD_TAIL, 0x3A);
    for (uint16_t key : std::vector<uint16_t>{0x1E61, 0x3062, CTRL_C}) EXPECT_TRUE(sim_key_press(key));
    EXPECT_EQ(bios_data_read16(0x3A), 0x1E61);
    EXPECT_EQ(bios_data_read16(0x3C), 0x3062);
    EXPECT_EQ(bios_data_read16(0x1E), CTRL_C);  // wrapped to the start
    EXPECT_EQ(bios_data_read16(BDA_KBD_TAIL), 0x20);
    EXPECT_EQ(sim_keys_waiting(), (std::vector<uint16_t>{0x1E61, 0x3062, CTRL_C}));
    // A reader takes a key by moving the head.
    bios_data_write16(BDA_KBD_HEAD, 0x3C);
    EXPECT_EQ(sim_keys_waiting(), (std::vector<uint16_t>{0x3062, CTRL_C}));
}

TEST_F(SimBiosDataTest, AFullBufferLosesTheKey) {
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(sim_key_press(static_cast<uint16_t>(0x1E61 + i))) << i;
    EXPECT_FALSE(sim_key_press(CTRL_C));
    std::vector<uint16_t> keys = sim_keys_waiting();
    ASSERT_EQ(keys.size(), 15u);
    EXPECT_EQ(keys.back(), 0x1E61 + 14);
}

TEST_F(SimBiosDataTest, WordsAreLittleEndianAndResetClearsThem) {
    sim_set_bios_data_word(BDA_SCREEN_COLUMNS, 40);
    bios_data_write16(0x49, 0x1234);  // the video mode byte and the columns' low byte
    EXPECT_EQ(sim_bios_data_word(BDA_SCREEN_COLUMNS), 0x12);
    EXPECT_EQ(bios_data_read16(0xFF), 0);  // past the area
    sim_key_press(CTRL_C);
    sim_reset();
    EXPECT_EQ(bios_data_read16(BDA_SCREEN_COLUMNS), 80);
    EXPECT_TRUE(sim_keys_waiting().empty());
}

}  // namespace
