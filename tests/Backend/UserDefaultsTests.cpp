/*
 * Checks the file-backed key store and the app services that supply the vendor identifier and the
 * bundle identifier. The store tests write through one object and then read through another, or
 * damage the files directly, so that the result depends on what is on disk. The identifier tests
 * compare a shared instance with a new one and then override the values through the simulation
 * calls.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BackendTestSupport.hpp"
#include "Platform/Devices/AppBundle.hpp"
#include "Platform/Devices/AppServices.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

using namespace orvex;
using namespace orvex::backendtest;

namespace {

class UserDefaultsTest : public BackendTest {
protected:
    // Returns the first file whose name starts with the stem, or an empty path if there is none.
    // It suits keys whose file name begins with the key itself and that share no beginning with
    // another key.
    static std::filesystem::path onlyFile(const std::filesystem::path& dir, const std::string& stem) {
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            if (e.path().filename().string().rfind(stem, 0) == 0) return e.path();
        }
        return {};
    }
};

}  // namespace

TEST_F(UserDefaultsTest, EntriesLiveUnderTheDataRootAndOutliveTheStore) {
    auto defaults = UserDefaults::standard();
    EXPECT_EQ(defaults->directory(), env.documentsDirectory() / "UserDefaults");
    EXPECT_FALSE(defaults->data("com.orvex.a"));
    // The setters return something that is false on success, hence ASSERT_FALSE around each write.
    ASSERT_FALSE(defaults->setString("com.orvex.a", "{\"x\":1}"));
    ASSERT_FALSE(defaults->setData("../escape/b", Bytes{0, 1, 2, '\n'}));
    // Keys that escape to look alike, and the empty key, stay apart.
    const std::string alike[] = {"", "%", ".", "%2E", std::string(1, '\0')};
    for (const auto& key : alike) ASSERT_FALSE(defaults->setString(key, "value of " + key));
    UserDefaults reopened(defaults->directory());
    for (const auto& key : alike) EXPECT_EQ(reopened.string(key), "value of " + key) << key;
    EXPECT_EQ(reopened.string("com.orvex.a"), "{\"x\":1}");
    EXPECT_EQ(reopened.data("../escape/b"), (Bytes{0, 1, 2, '\n'}));
    // Every key is a visible file inside the directory, whatever its text.
    for (const auto& e : std::filesystem::recursive_directory_iterator(env.documentsDirectory())) {
        if (e.is_regular_file()) {
            EXPECT_EQ(e.path().parent_path(), defaults->directory()) << e.path();
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
        }
    }
    reopened.removeObject("com.orvex.a");
    // The removal went through the other object, so this one must not answer from an old copy.
    EXPECT_FALSE(defaults->data("com.orvex.a"));
    EXPECT_TRUE(defaults->data("../escape/b"));
}

TEST_F(UserDefaultsTest, ADamagedEntryReadsAsAbsentAndHarmsNoOtherKey) {
    auto defaults = UserDefaults::standard();
    const struct {
        const char* name;
        void (*damage)(const std::filesystem::path&);
    } damages[] = {
        {"cut short", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) - 2); }},
        {"a byte changed",
         [](const std::filesystem::path& p) {
             // Opening for both reading and writing keeps the content, so a single byte, the third
             // from the end, is changed and the length stays the same.
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(-3, std::ios::end);
             f.put('#');
         }},
        {"replaced by text", [](const std::filesystem::path& p) { std::ofstream(p) << "{\"counts\":{}}"; }},
        {"emptied", [](const std::filesystem::path& p) { std::ofstream(p, std::ios::trunc); }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        // Written afresh in each round, so every kind of damage starts from a good entry. It also
        // shows that a damaged entry can be overwritten.
        ASSERT_FALSE(defaults->setString("victim", "{\"counts\":{\"squat\":3}}"));
        ASSERT_FALSE(defaults->setString("neighbour", "intact"));
        d.damage(onlyFile(defaults->directory(), "victim"));
        EXPECT_FALSE(defaults->data("victim"));
        EXPECT_EQ(defaults->string("neighbour"), "intact");
    }
    // A write that fails leaves the old value.
    Files::setAtomicWriteHook([](Files::AtomicWriteStep step) {
        // The write is broken off after the data is written, and the old value must still be the
        // one that is read.
        if (step == Files::AtomicWriteStep::dataWritten) throw std::runtime_error("killed");
    });
    EXPECT_THROW(defaults->setString("neighbour", "changed"), std::runtime_error);
    Files::setAtomicWriteHook(nullptr);
    EXPECT_EQ(defaults->string("neighbour"), "intact");
}

TEST_F(UserDefaultsTest, TheVendorIdentifierIsMadeOnceAndKept) {
    auto first = AppServices::shared()->identifierForVendor();
    ASSERT_TRUE(first);
    // A UUID as text: 32 hex digits and 4 hyphens.
    EXPECT_EQ(first->size(), 36u);
    EXPECT_EQ(*first, AppServices::shared()->identifierForVendor());
    EXPECT_EQ(AppServices().identifierForVendor(), first);  // a later launch reads the same

    // From here on the simulated value replaces the stored one, and nullopt stands for a device
    // that gives no identifier.
    AppServices::shared()->simulateIdentifierForVendor(std::nullopt);
    EXPECT_FALSE(AppServices::shared()->identifierForVendor());
    AppServices::shared()->simulateIdentifierForVendor("11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(AppServices::shared()->identifierForVendor(), "11111111-2222-3333-4444-555555555555");

    EXPECT_EQ(AppServices::mainBundleIdentifier(), "com.orvex.ExampleHost");
    // The value is looked up at each call, so removing it shows at once.
    SimulatedHostApp::shared()->removeInfoValue("CFBundleIdentifier");
    EXPECT_FALSE(AppServices::mainBundleIdentifier());
}
