// Every case of the agent's end-to-end tests runs in a network of its own (CTest starts each
// case as a process of its own): the agents it starts bind UDP port 7010 on a loopback that no
// other test and no program of the machine shares, so the cases run side by side.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/private_network.h"

namespace {

class PrivateNetworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    // Without one (an ordinary user who may not make user namespaces) no case runs: a fatal
    // failure here marks every case skipped, which CTest counts so (a skip here would count
    // them passed).
    ASSERT_TRUE(testing_support::EnterPrivateNetwork(error)) << "no network of our own: " << error;
  }
};

[[maybe_unused]] ::testing::Environment* const kPrivateNetwork =
    ::testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment);

}  // namespace
