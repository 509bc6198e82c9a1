/*
 * Checks device availability and the AirPods model probe against a fake provider whose answers
 * each test sets. The provider is installed globally, so the fixture puts it in before each test
 * and takes it out afterwards. The last test calls the port matching directly and needs no
 * provider.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrvexCore/Model/DeviceAvailability.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

using namespace orvex;

namespace {

class FakeDevices : public DeviceAvailabilityProvider {
public:
    bool watch = false, inEar = false, motion = false;
    std::vector<std::string> ports;
    // Mutable because the const route query counts its own calls.
    mutable int routeReads = 0;

    bool isWatchAvailable() const override { return watch; }
    bool isHeadphoneInEar() const override { return inEar; }
    bool isHeadphoneMotionAvailable() const override { return motion; }
    std::vector<std::string> currentRouteOutputPortNames() const override {
        ++routeReads;
        return ports;
    }
};

class DeviceAvailabilityTest : public ::testing::Test {
protected:
    void SetUp() override { setDeviceAvailabilityProvider(fake); }
    void TearDown() override { setDeviceAvailabilityProvider(nullptr); }
    std::shared_ptr<FakeDevices> fake = std::make_shared<FakeDevices>();
};

}  // namespace

TEST(DeviceAvailabilityDefault, NothingIsAvailableWithoutAProvider) {
    auto fake = std::make_shared<FakeDevices>();
    // Everything is made available first, so the refusals below can come only from the provider
    // being replaced.
    fake->watch = fake->inEar = fake->motion = true;
    fake->ports = {"AirPods Pro"};
    setDeviceAvailabilityProvider(fake);
    EXPECT_TRUE(isAvailable(DeviceType::watch));
    TestEnvironment env;  // puts the default back
    for (auto device : allCases<DeviceType>()) EXPECT_FALSE(isAvailable(device)) << rawValue(device);
    EXPECT_EQ(detectAirPodsModel(), AirPodsModel::unknown);
}

// The fake changes between calls, so a cached answer would fail. AirPods need only the in-ear flag
// here, as motion stays false throughout, and none is refused even with both devices present.
TEST_F(DeviceAvailabilityTest, IsAvailableReadsFreshOnEveryCall) {
    EXPECT_FALSE(isAvailable(DeviceType::watch));
    fake->watch = true;
    EXPECT_TRUE(isAvailable(DeviceType::watch));
    EXPECT_FALSE(isAvailable(DeviceType::airpods));
    fake->inEar = true;
    EXPECT_TRUE(isAvailable(DeviceType::airpods));
    EXPECT_FALSE(isAvailable(DeviceType::none));
}

// A matching port alone is not enough. The read count of 0 shows that the route is not even
// queried while headphone motion is missing.
TEST_F(DeviceAvailabilityTest, ProbeNeedsHeadphoneMotionBeforeLookingAtTheRoute) {
    fake->ports = {"AirPods Max"};
    EXPECT_EQ(detectAirPodsModel(), AirPodsModel::unknown);
    EXPECT_EQ(fake->routeReads, 0);
    fake->motion = true;
    EXPECT_EQ(detectAirPodsModel(), AirPodsModel::max);
    EXPECT_EQ(fake->routeReads, 1);
}

// Matching ignores case and skips ports that are not AirPods. With Pro listed before Max the
// answer is pro, because the first match ends the search. "AirPodsMax" has no space, so it misses
// the Max name and falls back to pro, like a plain "AirPods" name.
TEST(AirPodsModelProbe, FirstMatchingPortDecides) {
    struct Case { std::vector<std::string> ports; AirPodsModel model; };
    for (const auto& c : {Case{{"Speaker", "Jo's aIRpODS mAx"}, AirPodsModel::max},
                          Case{{"Jo's AirPods"}, AirPodsModel::pro},
                          Case{{"AIRPODS PRO"}, AirPodsModel::pro},
                          Case{{"AirPods Pro", "AirPods Max"}, AirPodsModel::pro},
                          Case{{"Speaker", "Headphones"}, AirPodsModel::unknown},
                          Case{{"AirPodsMax"}, AirPodsModel::pro},
                          Case{{}, AirPodsModel::unknown}}) {
        EXPECT_EQ(airPodsModelFor(true, c.ports), c.model) << (c.ports.empty() ? "" : c.ports.back());
    }
    EXPECT_EQ(airPodsModelFor(false, {"AirPods Max"}), AirPodsModel::unknown);
    EXPECT_EQ(rawValue(AirPodsModel::unknown), "unknown");
}
