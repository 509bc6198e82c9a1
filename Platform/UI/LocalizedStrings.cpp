/*
 * Looks up texts in a mutex-guarded table and fills their placeholders; formatLocalized works on a
 * plain string and takes no lock.
 */
#include "Platform/UI/LocalizedStrings.hpp"

#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex::ui {

std::shared_ptr<LocalizedStrings> LocalizedStrings::shared() {
    static SharedInstance<LocalizedStrings> instance("LocalizedStrings",
                                                     [] { return std::make_shared<LocalizedStrings>(); });
    return instance.get();
}

std::string LocalizedStrings::localizedString(const std::string& key) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = table_.find(key);
    // Returned by value, so a later setTranslation cannot change the text a caller holds.
    return it == table_.end() ? key : it->second;
}

void LocalizedStrings::setTranslation(const std::string& key, std::string value) {
    std::lock_guard<std::mutex> guard(mutex_);
    table_[key] = std::move(value);
}

std::string formatLocalized(const std::string& format, const std::vector<FormatArgument>& arguments) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (format.compare(i, 2, "%%") == 0) {
            out += '%';
            i += 1;
            continue;
        }
        size_t length = format.compare(i, 4, "%lld") == 0 ? 4 : format.compare(i, 2, "%@") == 0 ? 2 : 0;
        // Only the percent sign is written here and later passes copy the rest, so "%d" stays
        // unchanged and uses up no argument.
        if (length == 0 || next >= arguments.size()) {
            out += '%';
            continue;
        }
        const auto& arg = arguments[next++];
        // The argument's own type picks the conversion: the number 5 given to "%@" prints as "5".
        out += std::holds_alternative<int64_t>(arg) ? std::to_string(std::get<int64_t>(arg))
                                                    : std::get<std::string>(arg);
        // The loop's ++i adds the last step: for "%lld" at 5, i becomes 8, then 9.
        i += length - 1;
    }
    return out;
}

}  // namespace orvex::ui
