/*
 * Turns view-building calls into immutable description trees. Primitives hold a ready Node and
 * their child views, while composites, buttons and timelines hold callbacks that building does not
 * run. A modifier leaves its view as it was and wraps it in a new ViewImpl whose base points at
 * the old one, so v.padding().opacity(0.5) is an opacity layer over a padding layer over v, and
 * call order is kept. Enum values recorded in node properties become keywords spelled by the name
 * overloads, so changing a spelling changes the resulting nodes.
 */
#include "Platform/UI/View.hpp"

#include "Platform/UI/ViewImpl.hpp"

namespace orvex::ui {

namespace {

Keyword kw(const char* word) { return Keyword{word}; }

// Finishes views whose own node is fully known at build time. The children stay as views beside
// the node, because composites among them still have to be evaluated.
View primitive(Node node, std::vector<View> children = {}) {
    auto impl = std::make_shared<ViewImpl>();
    impl->kind = ViewImpl::Kind::primitive;
    impl->node = std::move(node);
    impl->children = std::move(children);
    return View(std::move(impl));
}

Node leaf(std::string kind, Props props = {}) {
    Node node;
    node.kind = std::move(kind);
    node.props = std::move(props);
    return node;
}

// Modifier layers are all made here. The base is shared, not copied, so one view can be modified
// differently in several places. An empty view comes back as it is and the spec is dropped, hooks
// and dialogs included, so View().padding() is still empty and takes no place in a stack.
View modified(const View& base, ModifierSpec spec) {
    if (base.isEmpty()) return base;
    auto impl = std::make_shared<ViewImpl>();
    impl->kind = ViewImpl::Kind::modified;
    impl->base = base.impl();
    impl->modifier = std::move(spec);
    return View(std::move(impl));
}

// For modifiers that are a name with properties; content carries the further views that belong to
// one, such as a background or the shape given to contentShape.
View recorded(const View& base, std::string name, Props props, std::vector<View> content = {}) {
    ModifierSpec spec;
    spec.name = std::move(name);
    spec.props = std::move(props);
    spec.content = std::move(content);
    return modified(base, std::move(spec));
}

// Differs from recorded in having a single property, under the key "value", and in setting the
// textProperty flag, which tells these modifiers apart from the layout and drawing ones.
View textProperty(const View& base, std::string name, PropValue value) {
    ModifierSpec spec;
    spec.name = std::move(name);
    spec.props = {{"value", std::move(value)}};
    spec.textProperty = true;
    return modified(base, std::move(spec));
}

// Stores an edit function instead of a name and properties. Nothing is applied here, so callers
// capture their arguments by value to keep them alive until the edit runs.
View environmentModifier(const View& base, std::function<void(Environment&)> edit) {
    ModifierSpec spec;
    spec.environment = std::move(edit);
    return modified(base, std::move(spec));
}

View stack(const char* kind, Alignment alignment, std::optional<double> spacing, std::vector<View> content) {
    Props props{{"alignment", kw(name(alignment))}};
    // An omitted spacing adds no property, which keeps it distinct from an explicit 0: nullopt
    // records the alignment alone, 0 records the alignment and a spacing of 0.
    if (spacing) props.push_back({"spacing", *spacing});
    return primitive(leaf(kind, std::move(props)), std::move(content));
}

}  // namespace

// Sets no kind, so isEmpty holds for this view only as long as a fresh ViewImpl starts out as
// Kind::empty.
View::View() : impl_(std::make_shared<ViewImpl>()) {}

View::View(const Color& color) : View(primitive(leaf("Color", {{"color", color}}))) {}

View::View(const Shape& shape) : View(primitive(shape.node())) {}

// The body is stored, not called, so it must own or outlive whatever it refers to. The converting
// constructors in the header meet this by moving the view value into the lambda they pass.
View View::composite(std::string typeName, std::function<View(ViewContext&)> body) {
    auto impl = std::make_shared<ViewImpl>();
    impl->kind = ViewImpl::Kind::composite;
    impl->typeName = std::move(typeName);
    impl->body = std::move(body);
    return View(std::move(impl));
}

// Looks at the outermost layer only. A composite whose body would return an empty view still
// counts as non-empty, because the body is not run to find out, and so it accepts modifiers.
bool View::isEmpty() const { return impl_->kind == ViewImpl::Kind::empty; }

// Records no length, which keeps the default amount distinct from any chosen one, padding(0)
// included.
View View::padding() const { return recorded(*this, "padding", {{"edges", kw("all")}}); }
View View::padding(double length) const { return padding(Edges::all, length); }
View View::padding(Edges edges, double length) const {
    return recorded(*this, "padding", {{"edges", kw(name(edges))}, {"length", length}});
}

View View::frame(const Frame& f) const {
    Props props;
    // Only the dimensions that are set get recorded, in the order of the calls below: a width of
    // 40 with a minHeight of 10 gives width, minHeight, alignment. An infinite maxWidth passes
    // through as an ordinary number.
    auto add = [&](const char* key, const std::optional<double>& v) {
        if (v) props.push_back({key, *v});
    };
    add("width", f.width);
    add("height", f.height);
    add("minWidth", f.minWidth);
    add("maxWidth", f.maxWidth);
    add("minHeight", f.minHeight);
    add("maxHeight", f.maxHeight);
    props.push_back({"alignment", kw(name(f.alignment))});
    return recorded(*this, "frame", std::move(props));
}

// Only the view being modified is tested for emptiness; an empty content still leaves a background
// record around a non-empty view. The same holds for overlay.
View View::background(const View& content, Alignment alignment) const {
    return recorded(*this, "background", {{"alignment", kw(name(alignment))}}, {content});
}

View View::overlay(const View& content, Alignment alignment) const {
    return recorded(*this, "overlay", {{"alignment", kw(name(alignment))}}, {content});
}

View View::foregroundColor(const Color& color) const { return textProperty(*this, "foregroundColor", color); }
View View::font(const Font& f) const { return textProperty(*this, "font", f); }
View View::fontWeight(FontWeight weight) const { return textProperty(*this, "fontWeight", kw(name(weight))); }
View View::fontDesign(FontDesign design) const { return textProperty(*this, "fontDesign", kw(name(design))); }
View View::textCase(TextCase value) const { return textProperty(*this, "textCase", kw(name(value))); }

View View::opacity(double value) const { return recorded(*this, "opacity", {{"value", value}}); }

View View::shadow(const Color& color, double radius, double x, double y) const {
    return recorded(*this, "shadow", {{"color", color}, {"radius", radius}, {"x", x}, {"y", y}});
}

View View::scaleEffect(double x, double y, Alignment anchor) const {
    return recorded(*this, "scaleEffect", {{"x", x}, {"y", y}, {"anchor", kw(name(anchor))}});
}

// The shape travels as a content view, made by the View(Shape) conversion, rather than as a
// property.
View View::contentShape(const Shape& shape) const { return recorded(*this, "contentShape", {}, {View(shape)}); }

View View::contentTransition(const ContentTransition& t) const {
    return recorded(*this, "contentTransition", {{"kind", kw("numericText")}, {"countsDown", t.countsDown}});
}

// The watched value is recorded beside the curve and duration; nothing here compares it with an
// earlier one.
View View::animation(const Animation& a, const PropValue& value) const {
    return recorded(*this, "animation", {{"curve", Keyword{a.curve}}, {"duration", a.duration}, {"value", value}});
}

View View::ignoresSafeArea(Edges edges) const {
    return recorded(*this, "ignoresSafeArea", {{"edges", kw(name(edges))}});
}

View View::allowsHitTesting(bool enabled) const {
    return recorded(*this, "allowsHitTesting", {{"enabled", enabled}});
}

View View::buttonStyle(BuiltInButtonStyle style) const {
    // Both fields are written: without the reset, a custom style set earlier on the same
    // environment would remain beside this choice.
    return environmentModifier(*this, [style](Environment& env) {
        env.buttonStyle = style;
        env.customButtonStyle = nullptr;
    });
}

View View::buttonStyle(std::shared_ptr<const ButtonStyle> style) const {
    return environmentModifier(*this, [style](Environment& env) { env.customButtonStyle = style; });
}

View View::controlSize(ControlSize size) const {
    return environmentModifier(*this, [size](Environment& env) { env.controlSize = size; });
}

View View::tint(const Color& color) const {
    return environmentModifier(*this, [color](Environment& env) { env.tint = color; });
}

View View::disabled(bool isDisabled) const {
    // Like the framework: a disabled container disables everything in it, whatever it says.
    return environmentModifier(*this, [isDisabled](Environment& env) { env.disabled = env.disabled || isDisabled; });
}

// The hook is one more layer, so a second onAppear adds a record and does not replace the first.
View View::onAppear(std::function<void()> action) const {
    ModifierSpec spec;
    spec.name = "onAppear";
    spec.onAppear = std::move(action);
    return modified(*this, std::move(spec));
}

// Takes the type-erased hook built by onChange. Only its equal function knows the value's type,
// and it reports values of two different types as unequal.
View View::withChangeHook(std::shared_ptr<ChangeHook> hook) const {
    ModifierSpec spec;
    spec.name = "onChange";
    spec.onChange = std::move(hook);
    return modified(*this, std::move(spec));
}

View View::confirmationDialog(std::string title, Visibility titleVisibility, Binding<bool> isPresented,
                              std::vector<DialogButton> buttons) const {
    ModifierSpec spec;
    spec.name = "confirmationDialog";
    // Title and button titles stay as keys here, unlike in Text, which looks its key up at once.
    // The binding is stored without being read, so building the view does not depend on whether
    // the dialog is showing.
    spec.dialog = std::make_shared<DialogSpec>(
        DialogSpec{std::move(title), titleVisibility, std::move(isPresented), std::move(buttons)});
    return modified(*this, std::move(spec));
}

// The only factory that sets cornerRadius_, which is why a capsule's node has no cornerRadius
// property.
Shape Shape::roundedRectangle(double cornerRadius, CornerStyle style) {
    Shape shape;
    shape.kind_ = "RoundedRectangle";
    shape.cornerRadius_ = cornerRadius;
    shape.style_ = style;
    return shape;
}

Shape Shape::capsule(CornerStyle style) {
    Shape shape;
    shape.kind_ = "Capsule";
    shape.style_ = style;
    return shape;
}

// Changes a copy, so one shape can serve as the template for several; a second fill replaces the
// first.
Shape Shape::fill(const Color& color) const {
    Shape copy = *this;
    copy.fill_ = color;
    return copy;
}

// Shares a single stroke slot with stroke: when both are called, the later one decides colour,
// style and placement.
Shape Shape::strokeBorder(const Color& color, const StrokeStyle& style) const {
    Shape copy = *this;
    copy.stroke_ = color;
    copy.strokeInside_ = true;
    copy.strokeStyle_ = style;
    return copy;
}

Shape Shape::stroke(const Color& color, const StrokeStyle& style) const {
    Shape copy = strokeBorder(color, style);
    // Must follow the strokeBorder call, which sets this flag to true.
    copy.strokeInside_ = false;
    return copy;
}

// Writes only what was set, so a plain capsule yields just its style. The stroke details depend on
// stroke_ because strokeStyle_ holds default values even when no stroke was asked for.
Node Shape::node() const {
    Props props;
    if (cornerRadius_) props.push_back({"cornerRadius", *cornerRadius_});
    props.push_back({"style", kw(name(style_))});
    if (fill_) props.push_back({"fill", *fill_});
    if (stroke_) {
        props.push_back({"stroke", *stroke_});
        props.push_back({"strokePlacement", kw(strokeInside_ ? "inside" : "centered")});
        props.push_back({"lineWidth", strokeStyle_.lineWidth});
        props.push_back({"lineCap", kw(name(strokeStyle_.lineCap))});
        props.push_back({"lineJoin", kw(name(strokeStyle_.lineJoin))});
        props.push_back({"miterLimit", strokeStyle_.miterLimit});
        std::string dash;
        // The comma is added only once the string has text, so lengths a and b give [a,b], and a
        // solid line gives [].
        for (double d : strokeStyle_.dash) dash += (dash.empty() ? "" : ",") + formatNumber(d);
        props.push_back({"dash", Keyword{"[" + dash + "]"}});
    }
    return leaf(kind_, std::move(props));
}

View VStack(Alignment alignment, std::optional<double> spacing, std::vector<View> content) {
    return stack("VStack", alignment, spacing, std::move(content));
}

View HStack(Alignment alignment, std::optional<double> spacing, std::vector<View> content) {
    return stack("HStack", alignment, spacing, std::move(content));
}

// Does not go through stack, since layers on top of each other have no spacing to record.
View ZStack(Alignment alignment, std::vector<View> content) {
    return primitive(leaf("ZStack", {{"alignment", kw(name(alignment))}}), std::move(content));
}

View Spacer() { return primitive(leaf("Spacer")); }

View ScrollView(View content, Alignment anchor) {
    return primitive(leaf("ScrollView", {{"axes", kw("vertical")}, {"anchor", kw(name(anchor))}}), {std::move(content)});
}

// The node carries the type name alone; the controller itself stays in the state slot that
// UIViewControllerRepresentable fills.
View RepresentableLeaf(const std::string& typeName) {
    return primitive(leaf("Representable", {{"type", typeName}}));
}

// The lookup and formatting happen while the view is built, so a view that is kept goes on showing
// the text found then. The key is recorded next to the shown text.
View Text(const std::string& key, const std::vector<FormatArgument>& arguments) {
    std::string shown = formatLocalized(LocalizedStrings::shared()->localizedString(key), arguments);
    return primitive(leaf("Text", {{"", shown}, {"key", key}}));
}

// Records no key, which is how its node differs from that of a localized Text with the same
// wording.
View TextVerbatim(const std::string& text) { return primitive(leaf("Text", {{"", text}})); }

View SystemImage(const std::string& systemName) { return primitive(leaf("Image", {{"systemName", systemName}})); }

// Keeps label, action and role apart instead of making a node, because the style and control size
// for a button come from environment layers wrapped around it later.
View Button(const View& label, std::function<void()> action, std::optional<ButtonRole> role) {
    auto impl = std::make_shared<ViewImpl>();
    impl->kind = ViewImpl::Kind::button;
    impl->label = label.impl();
    impl->action = std::move(action);
    impl->role = role;
    return View(std::move(impl));
}

// The title becomes a localized Text; for a title shown as written, pass TextVerbatim to the
// overload above.
View Button(const std::string& titleKey, std::function<void()> action, std::optional<ButtonRole> role) {
    return Button(Text(titleKey), std::move(action), role);
}

// Both numbers are recorded as given, neither divided nor clamped, so 150 of 100 stays 150 of 100.
View ProgressView(double value, double total) {
    return primitive(leaf("ProgressView", {{"value", value}, {"total", total}}));
}

// The content function is stored, not called, so it must own or outlive what it captures.
View TimelineView(Date start, double interval, std::function<View(Date)> content) {
    auto impl = std::make_shared<ViewImpl>();
    impl->kind = ViewImpl::Kind::timeline;
    impl->start = start;
    impl->interval = interval;
    impl->content = std::move(content);
    return View(std::move(impl));
}

// This switch and those below list every enumerator and have no default, so a compiler with switch
// warnings on can point out a newly added one. The return after each switch only serves values
// outside the enum.
const char* name(Alignment v) {
    switch (v) {
        case Alignment::center: return "center";
        case Alignment::leading: return "leading";
        case Alignment::trailing: return "trailing";
        case Alignment::top: return "top";
        case Alignment::bottom: return "bottom";
        case Alignment::topLeading: return "topLeading";
        case Alignment::topTrailing: return "topTrailing";
        case Alignment::bottomLeading: return "bottomLeading";
        case Alignment::bottomTrailing: return "bottomTrailing";
    }
    return "center";
}

const char* name(Edges v) {
    switch (v) {
        case Edges::all: return "all";
        case Edges::horizontal: return "horizontal";
        case Edges::vertical: return "vertical";
        case Edges::top: return "top";
        case Edges::bottom: return "bottom";
        case Edges::leading: return "leading";
        case Edges::trailing: return "trailing";
    }
    return "all";
}

// A two-way test: anything but uppercase reads as lowercase, so a third enumerator would be
// misnamed until this changes. ButtonRole and CornerStyle work the same way.
const char* name(TextCase v) { return v == TextCase::uppercase ? "uppercase" : "lowercase"; }
const char* name(ButtonRole v) { return v == ButtonRole::cancel ? "cancel" : "destructive"; }

// The controlSize modifier stores the enum itself in the environment, not this keyword; the same
// goes for BuiltInButtonStyle.
const char* name(ControlSize v) {
    switch (v) {
        case ControlSize::mini: return "mini";
        case ControlSize::small: return "small";
        case ControlSize::regular: return "regular";
        case ControlSize::large: return "large";
        case ControlSize::extraLarge: return "extraLarge";
    }
    return "regular";
}

const char* name(BuiltInButtonStyle v) {
    switch (v) {
        case BuiltInButtonStyle::automatic: return "automatic";
        case BuiltInButtonStyle::bordered: return "bordered";
        case BuiltInButtonStyle::borderedProminent: return "borderedProminent";
        case BuiltInButtonStyle::borderless: return "borderless";
        case BuiltInButtonStyle::plain: return "plain";
    }
    return "automatic";
}

const char* name(CornerStyle v) { return v == CornerStyle::circular ? "circular" : "continuous"; }

const char* name(LineCap v) {
    switch (v) {
        case LineCap::butt: return "butt";
        case LineCap::round: return "round";
        case LineCap::square: return "square";
    }
    return "butt";
}

const char* name(LineJoin v) {
    switch (v) {
        case LineJoin::miter: return "miter";
        case LineJoin::round: return "round";
        case LineJoin::bevel: return "bevel";
    }
    // The fallback equals StrokeStyle's default join, as butt equals its default cap.
    return "miter";
}

const char* name(Visibility v) {
    switch (v) {
        case Visibility::automatic: return "automatic";
        case Visibility::visible: return "visible";
        case Visibility::hidden: return "hidden";
    }
    return "automatic";
}

}  // namespace orvex::ui
