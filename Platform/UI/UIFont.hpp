#pragma once

#include <memory>
#include <string>

namespace orvex {

// A system font of a size and weight. Same identity rules as UIColor: copies share one object,
// each `systemFont` call makes a new one, and `==` compares size and weight.
class UIFont {
public:
    enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

    static UIFont systemFont(double ofSize, Weight weight = Weight::regular);

    double pointSize() const { return storage_->pointSize; }
    Weight weight() const { return storage_->weight; }

    bool isSameObject(const UIFont& other) const { return storage_ == other.storage_; }
    bool operator==(const UIFont& other) const;

    // "systemFont(20.0, semibold)".
    std::string description() const;

private:
    struct Storage {
        double pointSize = 0.0;
        Weight weight = Weight::regular;
    };
    explicit UIFont(std::shared_ptr<const Storage> storage) : storage_(std::move(storage)) {}
    std::shared_ptr<const Storage> storage_;
};

const char* weightName(UIFont::Weight weight);

}  // namespace orvex
