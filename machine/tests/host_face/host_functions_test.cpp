/*
 * Checks that the MIDI host functions pass calls on to the registered callbacks and fall back to
 * 0, or do nothing, where none is set. The registration outlives a single test, so the fixture
 * registers an empty set after each one.
 */
#include "machine/host_face/host_functions.hpp"

#include <gtest/gtest.h>

namespace x68k {
namespace {

// Shared by readDb and storeDb, so a volume set through the interface can be read back through it.
int32_t storedDb = 0;
int32_t connectedSc55() {
    return 1;
}
int32_t readDb() {
    return storedDb;
}
void storeDb(int32_t db) {
    storedDb = db;
}

class HostFunctionsTest : public ::testing::Test {
protected:
    void TearDown() override { registerHostFunctions(HostFunctions{}); }
};

TEST_F(HostFunctionsTest, WithNothingRegisteredNoModuleIsConnected) {
    EXPECT_EQ(midi_module_connected(), 0);
    EXPECT_EQ(midi_volume_db(), 0);
    set_midi_volume_db_config(12);  // nowhere to go
    EXPECT_EQ(midi_volume_db(), 0);
}

TEST_F(HostFunctionsTest, TheRegisteredAnswersAreTheHosts) {
    registerHostFunctions({&connectedSc55, &readDb, &storeDb, nullptr});
    EXPECT_EQ(midi_module_connected(), 1);
    set_midi_volume_db_config(-6);
    EXPECT_EQ(storedDb, -6);
    EXPECT_EQ(midi_volume_db(), -6);
    // A partial registration leaves the rest at their defaults.
    registerHostFunctions({nullptr, &readDb, nullptr, nullptr});
    // The new set replaces the old one whole, so the earlier connected answer is gone.
    EXPECT_EQ(midi_module_connected(), 0);
    EXPECT_EQ(midi_volume_db(), -6);
}

}  // namespace
}  // namespace x68k
