#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace orvex::ui {

// The default string table of the host app's main bundle, simulated: empty unless a test or
// the demo puts translations in. A key without a translation is shown as written.
class LocalizedStrings {
public:
    static std::shared_ptr<LocalizedStrings> shared();

    std::string localizedString(const std::string& key) const;

    // Simulation face.
    void setTranslation(const std::string& key, std::string value);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> table_;
};

// An argument interpolated into a localized key: "%lld" takes a whole number, "%@" a text.
using FormatArgument = std::variant<int64_t, std::string>;

// The key's translation (or the key) with its arguments put in, in order; "%%" is a percent
// sign. A placeholder without an argument stays as written.
std::string formatLocalized(const std::string& format, const std::vector<FormatArgument>& arguments);

}  // namespace orvex::ui
