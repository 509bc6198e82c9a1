#pragma once

#include <memory>
#include <optional>
#include <string>

namespace orvex {

// A colour as the screens use it. Like the platform's colour objects it has identity: copies
// share one object (`isSameObject`), while every factory call makes a new one. `==` compares the
// colour itself, so two separately made colours of the same value are equal but not the same.
//
// A colour is either fixed components (red, green, blue, alpha, stored unchanged, not clamped)
// or a semantic system colour that the view layer resolves for the current appearance; semantic
// colours are equal when they name the same system colour.
class UIColor {
public:
    enum class Semantic { systemBackground, label, secondaryLabel, systemTeal };

    UIColor(double red, double green, double blue, double alpha);
    explicit UIColor(Semantic semantic);

    static UIColor systemBackground() { return UIColor(Semantic::systemBackground); }
    static UIColor label() { return UIColor(Semantic::label); }
    static UIColor secondaryLabel() { return UIColor(Semantic::secondaryLabel); }
    static UIColor systemTeal() { return UIColor(Semantic::systemTeal); }
    static UIColor white() { return UIColor(1.0, 1.0, 1.0, 1.0); }

    // Absent for fixed colours.
    std::optional<Semantic> semantic() const { return storage_->semantic; }
    // Zero for semantic colours.
    double red() const { return storage_->red; }
    double green() const { return storage_->green; }
    double blue() const { return storage_->blue; }
    double alpha() const { return storage_->alpha; }

    bool isSameObject(const UIColor& other) const { return storage_ == other.storage_; }
    bool operator==(const UIColor& other) const;

    // "UIColor(red: 0.16, green: 0.55, blue: 1.0, alpha: 1.0)" or "UIColor.label".
    std::string description() const;

private:
    struct Storage {
        std::optional<Semantic> semantic;
        double red = 0.0, green = 0.0, blue = 0.0, alpha = 0.0;
    };
    std::shared_ptr<const Storage> storage_;
};

}  // namespace orvex
