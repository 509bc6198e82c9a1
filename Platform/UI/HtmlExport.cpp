/*
 * Turns a tree of view nodes into one HTML page that draws it with inline CSS. Each node first
 * becomes an element built from its kind and properties, and its modifiers are then applied in
 * order, each one restyling the element, wrapping it or leaving it alone. Elements carry flags
 * upwards that say whether they fill the offered width or height and whether they can shrink, and
 * the parent turns these into flex or grid rules. Presented dialogs are collected during that pass
 * and drawn after the tree, so the tree must be rendered first.
 */
#include "Platform/UI/HtmlExport.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>

#include "Platform/Foundation/NumberFormat.hpp"

namespace orvex::ui {

namespace {

// Channels and alpha run from 0 to 1; cssColor scales the three colour channels to 0 to 255 when
// it prints them.
struct Rgba {
    double r, g, b, a;
};

Rgba semanticColor(UIColor::Semantic semantic, Appearance appearance) {
    const bool light = appearance == Appearance::light;
    switch (semantic) {
        case UIColor::Semantic::systemBackground: return light ? Rgba{1, 1, 1, 1} : Rgba{0, 0, 0, 1};
        case UIColor::Semantic::label: return light ? Rgba{0, 0, 0, 1} : Rgba{1, 1, 1, 1};
        case UIColor::Semantic::secondaryLabel:
            return light ? Rgba{60 / 255.0, 60 / 255.0, 67 / 255.0, 0.6} : Rgba{235 / 255.0, 235 / 255.0, 245 / 255.0, 0.6};
        case UIColor::Semantic::systemTeal:
            return light ? Rgba{48 / 255.0, 176 / 255.0, 199 / 255.0, 1} : Rgba{64 / 255.0, 200 / 255.0, 224 / 255.0, 1};
    }
    // Reached just by a value outside the cases above, which then draws as opaque black.
    return {0, 0, 0, 1};
}

Rgba namedColor(const std::string& name, Appearance appearance) {
    if (name == "black") return {0, 0, 0, 1};
    if (name == "white") return {1, 1, 1, 1};
    if (name == "orange") return appearance == Appearance::light ? Rgba{1, 149 / 255.0, 0, 1} : Rgba{1, 159 / 255.0, 10 / 255.0, 1};
    if (name == "clear") return {0, 0, 0, 0};
    if (name == "primary") return semanticColor(UIColor::Semantic::label, appearance);
    if (name == "secondary") return semanticColor(UIColor::Semantic::secondaryLabel, appearance);
    // An unknown name draws as opaque black instead of failing.
    return {0, 0, 0, 1};
}

// Limits a value to 0 to 1. The finite test comes first because std::clamp would hand NaN back;
// infinity also gives 0 here, not 1.
double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// Rounds to three decimals, so 33.33333 becomes 33.333. NaN and infinity are written as 0, since
// CSS would reject the whole declaration otherwise.
std::string num(double v) {
    if (!std::isfinite(v)) return "0";
    return formatNumber(std::round(v * 1000) / 1000);
}

std::string px(double v) { return num(v) + "px"; }

// Escapes both kinds of quote as well, because the result is also used inside a single-quoted
// attribute in symbolSvg. It works byte by byte, which leaves multi-byte UTF-8 characters intact.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

const char* cssWeight(FontWeight weight) {
    switch (weight) {
        case FontWeight::ultraLight: return "200";
        case FontWeight::thin: return "200";
        case FontWeight::light: return "300";
        case FontWeight::regular: return "400";
        case FontWeight::medium: return "500";
        case FontWeight::semibold: return "600";
        case FontWeight::bold: return "700";
        case FontWeight::heavy: return "800";
        case FontWeight::black: return "900";
    }
    return "400";
}

const char* cssFamily(FontDesign design) {
    switch (design) {
        case FontDesign::serif: return "'DejaVu Serif',serif";
        case FontDesign::monospaced: return "'DejaVu Sans Mono',monospace";
        default: return "'DejaVu Sans',sans-serif";
    }
}

// A sized font uses its own size, and a text style is looked up by name. The headline style gives
// "font-size:17px;font-weight:600;", as its weight is not stored in the font.
std::string fontCss(const Font& font) {
    std::string css;
    double size = font.size() ? *font.size() : textStyleSize(font.textStyle());
    css += "font-size:" + px(size) + ";";
    if (font.textStyle() == "headline") css += "font-weight:600;";
    if (font.weight()) css += std::string("font-weight:") + cssWeight(*font.weight()) + ";";
    if (font.design()) css += std::string("font-family:") + cssFamily(*font.design()) + ";";
    return css;
}

template <class T>
const T* get(const PropValue* value) {
    // Null both when the property is absent and when it holds another type, so callers treat a
    // wrongly typed value like a missing one.
    return value ? std::get_if<T>(value) : nullptr;
}

double numberOr(const PropValue* value, double fallback) {
    const double* d = get<double>(value);
    return d ? *d : fallback;
}

std::string keywordOr(const PropValue* value, const std::string& fallback) {
    const Keyword* k = get<Keyword>(value);
    return k ? k->word : fallback;
}

// Our own line drawings of the symbols the screens use, on a 24-unit square.
const std::map<std::string, std::string>& symbolPaths() {
    // Built on the first call and then shared. Parts drawn in currentColor take the CSS colour in
    // force around the symbol, so the same drawing serves every tint.
    static const std::map<std::string, std::string> paths{
        {"xmark", "<path d='M6 6L18 18M18 6L6 18' stroke='currentColor' stroke-width='2.6' stroke-linecap='round' fill='none'/>"},
        {"applewatch",
         "<rect x='6' y='5' width='12' height='14' rx='3.5' fill='none' stroke='currentColor' stroke-width='2'/>"
         "<path d='M9 5L9.6 2h4.8L15 5M9 19l.6 3h4.8l.6-3' fill='currentColor'/>"},
        {"applewatch.slash",
         "<rect x='6' y='5' width='12' height='14' rx='3.5' fill='none' stroke='currentColor' stroke-width='2'/>"
         "<path d='M9 5L9.6 2h4.8L15 5M9 19l.6 3h4.8l.6-3' fill='currentColor'/>"
         "<path d='M3 3L21 21' stroke='currentColor' stroke-width='2' stroke-linecap='round'/>"},
        {"headphones",
         "<path d='M4 15v-3a8 8 0 0 1 16 0v3' fill='none' stroke='currentColor' stroke-width='2'/>"
         "<rect x='3' y='13' width='5' height='8' rx='2' fill='currentColor'/>"
         "<rect x='16' y='13' width='5' height='8' rx='2' fill='currentColor'/>"},
        {"headphones.slash",
         "<path d='M4 15v-3a8 8 0 0 1 16 0v3' fill='none' stroke='currentColor' stroke-width='2'/>"
         "<rect x='3' y='13' width='5' height='8' rx='2' fill='currentColor'/>"
         "<rect x='16' y='13' width='5' height='8' rx='2' fill='currentColor'/>"
         "<path d='M3 3L21 21' stroke='currentColor' stroke-width='2' stroke-linecap='round'/>"},
        {"pause.fill", "<rect x='6' y='4' width='4' height='16' rx='1' fill='currentColor'/>"
                       "<rect x='14' y='4' width='4' height='16' rx='1' fill='currentColor'/>"},
        {"play.fill", "<path d='M7 4.5v15a1 1 0 0 0 1.5.9l12-7.5a1 1 0 0 0 0-1.8l-12-7.5A1 1 0 0 0 7 4.5z' fill='currentColor'/>"},
        {"stop.fill", "<rect x='5' y='5' width='14' height='14' rx='2.5' fill='currentColor'/>"},
        {"forward.fill", "<path d='M2 6v12l9-6zM12 6v12l9-6z' fill='currentColor'/>"},
        {"exclamationmark.triangle.fill",
         "<path d='M12 2.5L23 21.5H1z' fill='currentColor' stroke='currentColor' stroke-linejoin='round' stroke-width='1.5'/>"
         "<path d='M12 9v6' stroke='white' stroke-width='2.4' stroke-linecap='round'/>"
         "<circle cx='12' cy='18.3' r='1.3' fill='white'/>"},
    };
    return paths;
}

std::string symbolSvg(const std::string& name) {
    const auto& paths = symbolPaths();
    auto it = paths.find(name);
    // A name without a drawing gets a plain circle and still carries its name as the label. The
    // size is in em, so a symbol in a 20px font is 24px square.
    std::string body = it != paths.end() ? it->second
                                         : "<circle cx='12' cy='12' r='8' fill='none' stroke='currentColor' stroke-width='2'/>";
    return "<svg class='sym' viewBox='0 0 24 24' width='1.2em' height='1.2em' aria-label='" + escape(name) + "'>" + body +
           "</svg>";
}

// One element being built: modifiers wrap it from the inside out.
struct El {
    std::string cls;
    std::string style;
    std::string inner;
    // Takes all the width / height it is offered (colours, shapes, spacers, unbounded frames).
    bool fillW = false;
    bool fillH = false;
    // Holds a scroll region: on a short screen it is bounded by what it is offered, and the
    // region inside gives way.
    bool givesWay = false;
    // The style is put in double quotes because the font families inside it use single quotes. A
    // double quote within a style would end the attribute early.
    std::string html() const {
        return "<div class='" + cls + "' style=\"" + style + "\">" + inner + "</div>";
    }
};

// Serves columns and rows alike, so it takes the horizontal and the vertical edge names; other
// words centre.
const char* flexAlign(const std::string& alignment) {
    if (alignment == "leading" || alignment == "top") return "flex-start";
    if (alignment == "trailing" || alignment == "bottom") return "flex-end";
    return "center";
}

// Reads compound names by their parts: "bottomTrailing" starts with "bottom" and contains
// "railing", which gives "place-items:end end;". The first letter is left out of the search
// because its case differs between "trailing" and "bottomTrailing". The vertical value comes
// first, as CSS expects.
std::string gridPlace(const std::string& alignment) {
    std::string v = "center", h = "center";
    if (alignment.find("top") == 0) v = "start";
    if (alignment.find("bottom") == 0) v = "end";
    if (alignment.find("eading") != std::string::npos) h = "start";
    if (alignment.find("railing") != std::string::npos) h = "end";
    if (alignment == "leading") h = "start";
    if (alignment == "trailing") h = "end";
    return "place-items:" + v + " " + h + ";";
}

// Holds the state of one rendering pass: the options, the tint in force and the dialogs found so
// far.
class Exporter {
public:
    explicit Exporter(const HtmlExportOptions& options) : options_(options) {}

    std::string color(const Color& c) const { return cssColor(c, options_.appearance); }

    El render(const Node& node) {
        El el = base(node);
        // The first modifier ends up innermost. Padding followed by a background paints behind the
        // padding too, while the reverse order leaves the padding unpainted.
        for (const auto& m : node.modifiers) el = apply(el, m);
        return el;
    }

    // Points into the rendered tree, so the tree must stay alive and unchanged until the dialogs
    // are drawn.
    std::vector<const Modifier*> dialogs;

private:
    // A child's place in its parent.
    static std::string item(const El& child, const std::string& parentKind) {
        std::string css;
        if (parentKind == "VStack" || parentKind == "ScrollView") {
            // A basis of 0 makes filling children share the free height equally whatever their
            // content. Width is across the column's axis, so there stretching is enough; a row
            // swaps the two.
            if (child.fillH) css += "flex:1 1 0;";
            if (child.fillW) css += "align-self:stretch;";
            // Without min-height:0 a flex item does not shrink below its content, and the scroll
            // region inside would not get smaller. A child that fills already has its flex rule
            // from above.
            if (child.givesWay) css += (child.fillH ? "" : "flex:0 1 auto;") + std::string("min-height:0;");
        } else if (parentKind == "HStack" || parentKind == "Button") {
            if (child.fillW) css += "flex:1 1 0;min-width:0;";
            if (child.fillH) css += "align-self:stretch;";
        } else {
            // Positioned, so layers paint in tree order even when one casts a shadow.
            css += "grid-area:1/1;position:relative;";
            if (child.fillW) css += "justify-self:stretch;";
            if (child.fillH) css += "align-self:stretch;";
            if (child.givesWay) css += "max-height:100%;min-height:0;";
        }
        return css;
    }

public:
    // "cell" matches none of the kinds that item() tests for, so this takes its last branch, which
    // stacks elements in one shared grid cell.
    static std::string cell(const El& child) { return item(child, "cell"); }

private:

    // The children's html; `el` takes their reach: a stack reaches as far as one of its
    // children does across, and along its axis also when it holds a spacer.
    std::string children(const Node& node, El* el = nullptr) {
        std::string out;
        for (const auto& c : node.children) {
            El child = render(c);
            if (el) {
                el->givesWay = el->givesWay || child.givesWay;
                // A spacer sets both fill flags but counts along the stack's axis alone. Otherwise
                // a spacer in a row would make the whole row claim the full height.
                const bool spacer = c.kind == "Spacer";
                if (node.kind == "VStack") {
                    el->fillH = el->fillH || child.fillH;
                    el->fillW = el->fillW || (child.fillW && !spacer);
                } else if (node.kind == "HStack") {
                    el->fillW = el->fillW || child.fillW;
                    el->fillH = el->fillH || (child.fillH && !spacer);
                } else {
                    el->fillW = el->fillW || child.fillW;
                    el->fillH = el->fillH || child.fillH;
                }
            }
            // The placement goes in front because the later declaration wins in CSS: a frame's own
            // min-height then overrides the min-height:0 given here.
            child.style = item(child, node.kind) + child.style;
            out += child.html();
        }
        return out;
    }

    // Builds the element as it is before modifiers. Containers pass it to children(), which also
    // raises its fill and shrink flags.
    El base(const Node& node) {
        const std::string& k = node.kind;
        El el;
        if (k == "VStack" || k == "HStack") {
            el.cls = k == "VStack" ? "v" : "h";
            // A VStack with no properties gives
            // "display:flex;flex-direction:column;align-items:center;gap:8px;".
            el.style = std::string("display:flex;flex-direction:") + (k == "VStack" ? "column" : "row") +
                       ";align-items:" + flexAlign(keywordOr(node.prop("alignment"), "center")) +
                       ";gap:" + px(numberOr(node.prop("spacing"), 8)) + ";";
            el.inner = children(node, &el);
        } else if (k == "ZStack") {
            el.cls = "z";
            el.style = "display:grid;" + gridPlace(keywordOr(node.prop("alignment"), "center"));
            el.inner = children(node, &el);
            // Its layers are offered its own height, so a bounded one can give way.
            if (el.givesWay) el.style += "grid-template-rows:minmax(0,1fr);";
        } else if (k == "ScrollView") {
            el.cls = "scroll";
            // A reversed column starts scrolled to its end: shown from the bottom. The padding,
            // taken back by the margin, keeps the strokes at the content's edges unclipped.
            const bool fromBottom = keywordOr(node.prop("anchor"), "top") == "bottom";
            el.style = std::string("display:flex;flex-direction:") + (fromBottom ? "column-reverse" : "column") +
                       ";overflow-x:hidden;overflow-y:auto;min-height:0;padding:4px;margin:-4px;";
            el.inner = children(node, &el);
            // Set whatever the content is. The flag starts here, and the enclosing elements copy
            // it upwards so that the height limit can reach this region.
            el.givesWay = true;
        } else if (k == "Spacer") {
            el.cls = "spacer";
            el.style = "min-width:8px;min-height:8px;";
            el.fillW = el.fillH = true;
        } else if (k == "Text") {
            el.cls = "t";
            if (const auto* f = get<Font>(node.prop("font"))) el.style += fontCss(*f);
            // Comes after the font so that a separate weight overrides the one the font brought.
            if (const auto* w = get<Keyword>(node.prop("weight"))) {
                for (FontWeight fw : {FontWeight::ultraLight, FontWeight::thin, FontWeight::light, FontWeight::regular,
                                      FontWeight::medium, FontWeight::semibold, FontWeight::bold, FontWeight::heavy,
                                      FontWeight::black}) {
                    // The word is compared with the names from name(), so a word that is none of
                    // the nine weights adds nothing.
                    if (w->word == name(fw)) el.style += std::string("font-weight:") + cssWeight(fw) + ";";
                }
            }
            if (const auto* c = get<Color>(node.prop("color"))) el.style += "color:" + color(*c) + ";";
            // The word goes into the CSS as it stands, so it has to be a valid text-transform
            // value such as "uppercase".
            if (const auto* tc = get<Keyword>(node.prop("case"))) el.style += "text-transform:" + tc->word + ";";
            const auto* text = get<std::string>(node.prop(""));
            el.inner = escape(text ? *text : "");
        } else if (k == "Image") {
            el.cls = "img";
            if (const auto* f = get<Font>(node.prop("font"))) el.style += fontCss(*f);
            if (const auto* c = get<Color>(node.prop("color"))) el.style += "color:" + color(*c) + ";";
            const auto* n = get<std::string>(node.prop("systemName"));
            el.inner = symbolSvg(n ? *n : "");
        } else if (k == "Button") {
            el = button(node);
        } else if (k == "ProgressView") {
            // A bar with nothing to measure (a total of 0, or no number) draws empty.
            const double value = numberOr(node.prop("value"), 0);
            const double total = numberOr(node.prop("total"), 0);
            // A value of 30 out of 120 gives 0.25, a bar filled to 25%. A value above the total
            // stops at 100% and a negative one at 0. Testing the total first also avoids a
            // division by zero.
            const double fraction = total > 0 && std::isfinite(total) ? unit(value / total) : 0.0;
            el.cls = "bar";
            el.style = "width:100%;height:4px;border-radius:2px;background:" +
                       color(Color(UIColor(120 / 255.0, 120 / 255.0, 128 / 255.0, 0.2))) + ";overflow:hidden;";
            // Takes the tint in force, so a bar inside a button is drawn in that button's tint.
            el.inner = "<div class='fill' style=\"height:100%;width:" + num(fraction * 100) +
                       "%;background:" + tint_ + ";\"></div>";
        } else if (k == "Color") {
            el.cls = "color";
            if (const auto* c = get<Color>(node.prop("color"))) el.style = "background:" + color(*c) + ";";
            el.fillW = el.fillH = true;
        } else if (k == "RoundedRectangle" || k == "Capsule") {
            el.cls = "shape";
            // CSS scales down radii that are too large for the box, so the huge value gives a
            // capsule round ends at whatever size it gets.
            el.style = k == "Capsule" ? "border-radius:9999px;" : "border-radius:" + px(numberOr(node.prop("cornerRadius"), 0)) + ";";
            if (const auto* c = get<Color>(node.prop("fill"))) el.style += "background:" + color(*c) + ";";
            if (const auto* c = get<Color>(node.prop("stroke"))) {
                const double width = numberOr(node.prop("lineWidth"), 1);
                // Centred strokes reach half their width outside the shape.
                const bool inside = keywordOr(node.prop("strokePlacement"), "inside") == "inside";
                // Drawn as a shadow because a border would take up layout room. A width of 4 gives
                // one inset ring of 4px when placed inside, and otherwise 2px outside plus 2px
                // inset.
                el.style += (inside ? "box-shadow:inset 0 0 0 " + px(width) + " " : "box-shadow:0 0 0 " + px(width / 2) + " ") +
                            color(*c) + (inside ? "" : ",inset 0 0 0 " + px(width / 2) + " " + color(*c)) + ";";
            }
            el.fillW = el.fillH = true;
        } else if (k == "TimelineView") {
            el.cls = "timeline";
            // Has to be a grid, because item() places children of this kind with grid-area, one on
            // top of the other.
            el.style = "display:grid;";
            el.inner = children(node, &el);
        } else {
            el.cls = "empty";
        }
        return el;
    }

    // Builds the outer element with the style's colours and an inner label that holds the
    // children. The label is a flex row, which is what item() assumes for children of a button.
    El button(const Node& node) {
        El el;
        el.cls = "button";
        const std::string style = keywordOr(node.prop("style"), "automatic");
        const std::string size = keywordOr(node.prop("controlSize"), "regular");
        const auto* tint = get<Color>(node.prop("tint"));
        const std::string tintCss = tint ? color(*tint) : "rgba(0,122,255,1)";
        const bool large = size == "large" || size == "extraLarge";
        // The style's padding sits inside the button, so buttons sharing a row take equal
        // widths whatever their style.
        const bool bordered = style == "borderedProminent" || style == "bordered";
        // Stays empty for a style without a border, and the label then gets no padding at all. A
        // large bordered button gets 14px 20px, a regular one 7px 14px.
        const std::string pad = !bordered                          ? ""
                                : size == "small" || size == "mini" ? "5px 10px"
                                : large                             ? "14px 20px"
                                                                    : "7px 14px";
        if (style == "borderedProminent") {
            el.style = "display:flex;background:" + tintCss + ";color:white;border-radius:" + (large ? "12px" : "8px") + ";";
        } else if (style == "bordered") {
            el.style = "display:flex;color:" + tintCss + ";border-radius:8px;background:rgba(120,120,128,0.16);";
        } else {
            el.style = "display:flex;color:" + tintCss + ";";
        }
        if (get<bool>(node.prop("disabled"))) el.style += "opacity:0.4;";
        // Kept so that the outer tint comes back after the children are rendered. Without it,
        // progress bars later in the tree would take this button's tint.
        std::string saved = tint_;
        tint_ = tintCss;
        el.inner = "<div class='label' style=\"flex:1 1 auto;min-width:0;display:flex;align-items:center;"
                   "justify-content:center;" + (pad.empty() ? "" : "padding:" + pad + ";") + "\">" +
                   children(node, &el) + "</div>";
        tint_ = saved;
        return el;
    }

    // Puts an element inside a new one that copies its flags, so a parent sizes the wrapper as it
    // would have sized the element itself.
    El wrap(El inner, std::string cls, std::string style) const {
        El el;
        el.cls = std::move(cls);
        el.style = std::move(style);
        el.fillW = inner.fillW;
        el.fillH = inner.fillH;
        el.givesWay = inner.givesWay;
        if (el.givesWay) {
            // A column, so the bound it takes passes on to what it wraps.
            constexpr std::string_view grid = "display:grid;";
            // Looks for this exact text, so callers must write "display:grid;" just so, or the
            // wrapper stays a grid.
            if (auto at = el.style.find(grid); at != std::string::npos) {
                el.style.replace(at, grid.size(), "display:flex;flex-direction:column;");
            }
            // Lets the wrapped element shrink within the column, as flex items otherwise stay at
            // least as tall as their content.
            inner.style = "flex:0 1 auto;min-height:0;" + inner.style;
        }
        // Placement is added before the element becomes text, because html() fixes the style for
        // good.
        inner.style = cell(inner) + inner.style;
        el.inner = inner.html();
        return el;
    }

    // Returns the element restyled, wrapped in a new one, or untouched. The checks go by name, and
    // a modifier that is not listed falls through to the last return.
    El apply(El el, const Modifier& m) {
        if (m.name == "padding") {
            const std::string edges = keywordOr(m.prop("edges"), "all");
            const double length = numberOr(m.prop("length"), 16);
            const std::string v = px(length);
            std::string css;
            // A word that matches none of these leaves the padding out, but the wrapper is still
            // made.
            if (edges == "all") css = "padding:" + v + ";";
            if (edges == "horizontal") css = "padding-left:" + v + ";padding-right:" + v + ";";
            if (edges == "vertical") css = "padding-top:" + v + ";padding-bottom:" + v + ";";
            if (edges == "top") css = "padding-top:" + v + ";";
            if (edges == "bottom") css = "padding-bottom:" + v + ";";
            if (edges == "leading") css = "padding-left:" + v + ";";
            if (edges == "trailing") css = "padding-right:" + v + ";";
            El out = wrap(std::move(el), "pad", "display:grid;box-sizing:border-box;" + css);
            if (out.givesWay) {
                // A padded column may reach half its padding into the safe-area insets before
                // the scroll region inside gives way.
                const double vertical = edges == "all" || edges == "vertical" ? 2 * length
                                        : edges == "top" || edges == "bottom" ? length
                                                                              : 0;
                // With a length of 16 on all edges the vertical padding is 32, so the limit
                // becomes the full height plus 16px.
                out.style += "max-height:calc(100% + " + px(vertical / 2) + ");";
            }
            return out;
        }
        if (m.name == "frame") {
            std::string css = "display:grid;box-sizing:border-box;" + gridPlace(keywordOr(m.prop("alignment"), "center"));
            // Unset means that the frame has no say and the content's own flag stays. True makes
            // the frame fill that direction, false makes it stop filling.
            std::optional<bool> wide, tall;
            auto dim = [&](const char* key, const char* cssName, std::optional<bool>& reach) {
                if (const auto* v = get<double>(m.prop(key))) {
                    // Infinity has no CSS length, so it just turns filling on. A finite minimum or
                    // maximum writes its rule and leaves the flag alone; a finite width or height
                    // turns filling off.
                    if (std::isinf(*v)) {
                        reach = true;
                    } else {
                        css += std::string(cssName) + ":" + px(*v) + ";";
                        if (std::string(key) == "width" || std::string(key) == "height") reach = false;
                    }
                }
            };
            dim("width", "width", wide);
            dim("height", "height", tall);
            dim("minWidth", "min-width", wide);
            // Runs after the fixed width, so with a width of 100 and an infinite maxWidth the
            // frame ends up marked as filling.
            dim("maxWidth", "max-width", wide);
            dim("minHeight", "min-height", tall);
            dim("maxHeight", "max-height", tall);
            // What does not fit a fixed height (a figure broken over lines) stays inside it
            // instead of painting over its neighbours.
            if (const auto* height = get<double>(m.prop("height")); height && std::isfinite(*height)) {
                css += "overflow:hidden;";
            }
            El out = wrap(std::move(el), "frame", css);
            // Has to follow wrap(), which has just copied the content's flags into the wrapper.
            if (wide) out.fillW = *wide;
            if (tall) out.fillH = *tall;
            return out;
        }
        if (m.name == "background" || m.name == "overlay") {
            El out;
            out.cls = m.name;
            out.style = "display:grid;" + gridPlace(keywordOr(m.prop("alignment"), "center"));
            // The flags come from the content alone: a colour behind a text fills the text's area
            // but does not make the text itself fill its parent.
            out.fillW = el.fillW;
            out.fillH = el.fillH;
            out.givesWay = el.givesWay;
            if (out.givesWay) out.style += "grid-template-rows:minmax(0,1fr);";
            std::string layers;
            for (const auto& c : m.content) {
                El layer = render(c);
                layer.style = cell(layer) + layer.style;
                layers += layer.html();
            }
            el.style = cell(el) + el.style;
            // Both share one grid cell, where later siblings paint over earlier ones. Background
            // layers therefore go before the content and overlay layers after it.
            out.inner = m.name == "background" ? layers + el.html() : el.html() + layers;
            return out;
        }
        if (m.name == "foregroundColor") {
            if (const auto* c = get<Color>(m.prop("value"))) el.style += "color:" + color(*c) + ";";
            return el;
        }
        if (m.name == "font") {
            // Put in front of the existing style so that a font already set on the element, closer
            // to the content, still wins.
            if (const auto* f = get<Font>(m.prop("value"))) el.style = fontCss(*f) + el.style;
            return el;
        }
        if (m.name == "opacity") {
            // Uses a wrapper because a second opacity on the same element would replace the first.
            // Nested, two values of 0.5 multiply to 0.25.
            return wrap(std::move(el), "opacity", "display:grid;opacity:" + num(unit(numberOr(m.prop("value"), 1))) + ";");
        }
        if (m.name == "shadow") {
            const auto* c = get<Color>(m.prop("color"));
            // A drop-shadow filter follows the drawn outline, such as the letters of a text, where
            // box-shadow would follow the rectangle. The radius is halved for CSS, so 8 is written
            // as 4px.
            const std::string shadow = "filter:drop-shadow(" + px(numberOr(m.prop("x"), 0)) + " " +
                                       px(numberOr(m.prop("y"), 0)) + " " + px(numberOr(m.prop("radius"), 0) / 2) + " " +
                                       (c ? color(*c) : "rgba(0,0,0,0.33)") + ");";
            return wrap(std::move(el), "shadow", "display:grid;" + shadow);
        }
        if (m.name == "scaleEffect") {
            // A transform changes the drawing and not the layout, so neighbours keep the distance
            // they had at the unscaled size.
            el.style += "transform:scale(" + num(numberOr(m.prop("x"), 1)) + "," + num(numberOr(m.prop("y"), 1)) + ");";
            return el;
        }
        if (m.name == "ignoresSafeArea") {
            // Undoes the padding of the .safe box: an inset of 40 gives a margin of -40px. The
            // insets must not be negative, since the minus sign is added as text.
            el.style += "margin-top:-" + px(options_.safeTop) + ";margin-bottom:-" + px(options_.safeBottom) + ";";
            return el;
        }
        if (m.name == "allowsHitTesting") {
            // Needs an explicit false; a missing property leaves the element as it is.
            if (const auto* b = get<bool>(m.prop("enabled")); b && !*b) el.style += "pointer-events:none;";
            return el;
        }
        if (m.name == "textCase") {
            if (const auto* k = get<Keyword>(m.prop("value"))) el.style += "text-transform:" + k->word + ";";
            return el;
        }
        if (m.name == "confirmationDialog") {
            // Stores the address of the modifier in the tree, which holds because render() and
            // apply() pass it by reference. A copy here would leave a dangling pointer.
            if (const auto* shown = get<bool>(m.prop("presented")); shown && *shown) dialogs.push_back(&m);
            return el;
        }
        return el;  // transitions, animations, hooks and content shapes draw nothing
    }

    // A reference, so the options must outlive the exporter.
    const HtmlExportOptions& options_;
    // The tint outside buttons. It is the same blue that button() falls back to when no tint is
    // set.
    std::string tint_ = "rgba(0,122,255,1)";
};

// Draws one dialog as a sheet at the bottom of a dimmed screen. It is positioned against the
// nearest positioned ancestor, so it must be placed directly inside .screen.
std::string dialogHtml(const Modifier& dialog, Appearance appearance) {
    const bool light = appearance == Appearance::light;
    const std::string sheet = light ? "rgba(242,242,247,0.97)" : "rgba(44,44,46,0.97)";
    std::string title;
    const auto* t = get<std::string>(dialog.prop("title"));
    // The title is shown unless its visibility is "hidden", so "automatic" shows it too.
    if (t && keywordOr(dialog.prop("titleVisibility"), "automatic") != "hidden") {
        title = "<div class='dialog-title'>" + escape(*t) + "</div>";
    }
    // Cancel buttons are collected apart from the others, so they land in their own group at the
    // bottom wherever they stand in the content.
    std::string actions, cancel;
    for (const auto& b : dialog.content) {
        const std::string role = keywordOr(b.prop("role"), "");
        const std::string colour = role == "destructive" ? "rgba(255,59,48,1)" : "rgba(0,122,255,1)";
        const std::string row = "<div class='dialog-button' style=\"color:" + colour +
                                (role == "cancel" ? ";font-weight:600" : "") + "\">" + escape(b.text()) + "</div>";
        (role == "cancel" ? cancel : actions) += row;
    }
    std::string out = "<div class='dialog' style=\"position:absolute;inset:0;background:rgba(0,0,0,0.2);display:flex;"
                      "flex-direction:column;justify-content:flex-end;padding:0 8px 42px;box-sizing:border-box;gap:8px\">";
    out += "<div class='dialog-group' style=\"background:" + sheet + "\">" + title + actions + "</div>";
    // Skipped when there is no cancel button, as an empty group would still take up a gap.
    if (!cancel.empty()) out += "<div class='dialog-group' style=\"background:" + sheet + "\">" + cancel + "</div>";
    out += "</div>";
    return out;
}

}  // namespace

double textStyleSize(const std::string& style) {
    static const std::map<std::string, double> sizes{
        {"largeTitle", 34}, {"title", 28},    {"title2", 22},   {"title3", 20},  {"headline", 17}, {"subheadline", 15},
        {"body", 17},       {"callout", 16},  {"footnote", 13}, {"caption", 12}, {"caption2", 11},
    };
    auto it = sizes.find(style);
    // An unknown style gets 17, the same size as body text.
    return it == sizes.end() ? 17 : it->second;
}

std::string cssColor(const Color& color, Appearance appearance) {
    Rgba c{0, 0, 0, 1};
    if (const auto& ui = color.uiColor()) {
        // A semantic colour depends on the appearance, while a fixed one uses its own components
        // in light and dark alike.
        c = ui->semantic() ? semanticColor(*ui->semantic(), appearance) : Rgba{ui->red(), ui->green(), ui->blue(), ui->alpha()};
    } else {
        c = namedColor(color.name(), appearance);
    }
    // Multiplies the alpha the colour already has: the light secondary colour has 0.6, so an
    // opacity of 0.5 gives "rgba(60,60,67,0.3)".
    if (const auto& o = color.appliedOpacity()) c.a *= unit(*o);
    // Limits before scaling, so a component above 1 gives 255. A component of 0.5 becomes 127.5
    // and rounds to 128.
    auto channel = [](double v) { return num(std::round(unit(v) * 255)); };
    return "rgba(" + channel(c.r) + "," + channel(c.g) + "," + channel(c.b) + "," + num(unit(c.a)) + ")";
}

std::string exportHtml(const Node& tree, const HtmlExportOptions& options) {
    Exporter exporter(options);
    // Must come before the dialog loop below, because rendering is what fills the list of dialogs.
    El root = exporter.render(tree);
    // The root has no parent to place it through item(), so it gets its cell in the .safe grid
    // here and is stretched over the whole safe area.
    root.style = "grid-area:1/1;place-self:stretch;" + root.style;
    const bool light = options.appearance == Appearance::light;
    std::string html;
    html += "<!DOCTYPE html>\n<html lang='en'>\n<head>\n<meta charset='utf-8'>\n";
    html += "<meta name='viewport' content='width=" + num(options.width) + "'>\n";
    html += "<title>" + escape(options.title) + "</title>\n<style>\n";
    html += "html,body{margin:0;padding:0;background:" + std::string(light ? "#fff" : "#000") + ";}\n";
    html += "body{font-family:'DejaVu Sans',sans-serif;font-size:17px;color:" + std::string(light ? "#000" : "#fff") +
            ";-webkit-font-smoothing:antialiased;}\n";
    // The relative position makes this box the frame for the absolutely placed dialogs, and the
    // hidden overflow cuts off what reaches past the screen.
    html += ".screen{position:relative;overflow:hidden;width:" + px(options.width) + ";height:" + px(options.height) +
            ";}\n";
    // The row has a minimum of 0, so tall content cannot stretch it and scroll regions give way
    // instead. Padding counts within the height: a screen of 800 with insets of 50 and 30 leaves
    // 720 for the content.
    html += ".safe{box-sizing:border-box;height:100%;display:grid;grid-template-rows:minmax(0,1fr);padding-top:" + px(options.safeTop) +
            ";padding-bottom:" + px(options.safeBottom) + ";}\n";
    // A long word (a 19-digit figure) breaks within the column instead of widening it.
    html += ".t{white-space:pre-wrap;overflow-wrap:anywhere;text-align:center;line-height:1.2;}\n";
    html += ".img{display:flex;line-height:1;}\n.sym{display:block;}\n";
    html += ".button{cursor:default;user-select:none;}\n";
    html += ".dialog-group{border-radius:14px;overflow:hidden;text-align:center;}\n";
    html += ".dialog-title{font-size:13px;font-weight:600;color:rgba(60,60,67,0.6);padding:14px;}\n";
    html += ".dialog-button{font-size:20px;padding:16px;border-top:0.5px solid rgba(60,60,67,0.29);}\n";
    html += "</style>\n</head>\n<body>\n<div class='screen'>\n<div class='safe'>\n";
    html += root.html();
    html += "\n</div>\n";
    // Added after .safe is closed but still inside .screen, so a dialog paints over the tree and
    // also covers the safe-area insets. Several dialogs stack in the order they were found.
    for (const Modifier* dialog : exporter.dialogs) html += dialogHtml(*dialog, options.appearance);
    html += "\n</div>\n</body>\n</html>\n";
    return html;
}

}  // namespace orvex::ui
