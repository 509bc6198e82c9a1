#pragma once

#include <optional>
#include <string>

#include "Platform/UI/UIFont.hpp"

namespace orvex::ui {

enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };
enum class FontDesign { standard, rounded, serif, monospaced };

// A font of the view tree: a text style that scales with the system setting ("headline"), or a
// system font of a fixed size with an optional weight and design.
class Font {
public:
    static Font largeTitle() { return Font("largeTitle"); }
    static Font title() { return Font("title"); }
    static Font title2() { return Font("title2"); }
    static Font title3() { return Font("title3"); }
    static Font headline() { return Font("headline"); }
    static Font subheadline() { return Font("subheadline"); }
    static Font body() { return Font("body"); }
    static Font callout() { return Font("callout"); }
    static Font footnote() { return Font("footnote"); }
    static Font caption() { return Font("caption"); }
    static Font caption2() { return Font("caption2"); }

    static Font system(double size, std::optional<FontWeight> weight = std::nullopt,
                       std::optional<FontDesign> design = std::nullopt);
    // The platform font's size and weight (a theme's font).
    explicit Font(const UIFont& font);

    const std::string& textStyle() const { return style_; }  // empty for a sized font
    std::optional<double> size() const { return size_; }
    std::optional<FontWeight> weight() const { return weight_; }
    std::optional<FontDesign> design() const { return design_; }

    // "headline" or "system(size:72,weight:bold,design:rounded)".
    std::string description() const;
    bool operator==(const Font&) const = default;

private:
    Font() = default;
    explicit Font(std::string style) : style_(std::move(style)) {}
    std::string style_;
    std::optional<double> size_;
    std::optional<FontWeight> weight_;
    std::optional<FontDesign> design_;
};

const char* name(FontWeight weight);
const char* name(FontDesign design);

}  // namespace orvex::ui
