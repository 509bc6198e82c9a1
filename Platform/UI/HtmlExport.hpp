#pragma once

// One evaluated view tree as a self-contained HTML page (no script, no external resource): what
// a headless browser screenshots to picture a screen. Stacks become flex boxes, layered stacks
// and backgrounds/overlays grid cells on top of each other; sizes, paddings, shapes, strokes,
// shadows and opacity become CSS; colours resolve for one appearance; text styles come from a
// fixed size table in DejaVu Sans; system symbols are small inline SVG drawings of our own.

#include <string>

#include "Platform/UI/ViewNode.hpp"

namespace orvex::ui {

enum class Appearance { light, dark };

struct HtmlExportOptions {
    Appearance appearance = Appearance::light;
    double width = 390;
    double height = 844;
    // The device's safe area: content keeps inside it unless it ignores it.
    double safeTop = 47;
    double safeBottom = 34;
    std::string title = "Screen";
};

std::string exportHtml(const Node& tree, const HtmlExportOptions& options = {});

// The CSS colour of `color` in `appearance`: "rgba(255,255,255,1)".
std::string cssColor(const Color& color, Appearance appearance);
// Point size of a text style ("headline" is 17); 17 for an unknown one.
double textStyleSize(const std::string& style);

}  // namespace orvex::ui
