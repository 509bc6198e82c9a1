#pragma once

// The declarative view tree. A `View` is a plain value describing what to draw; composite views
// are types with a `body` (taking a `ViewContext&` when they keep state or observe objects),
// evaluated by a `ViewHost` into the `Node` tree of ViewNode.hpp.

#include <any>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Platform/Runtime/Date.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Subscription.hpp"
#include "Platform/UI/Color.hpp"
#include "Platform/UI/Font.hpp"
#include "Platform/UI/LocalizedStrings.hpp"
#include "Platform/UI/ObservableObject.hpp"
#include "Platform/UI/ViewNode.hpp"

namespace orvex::ui {

enum class Alignment { center, leading, trailing, top, bottom, topLeading, topTrailing, bottomLeading, bottomTrailing };
enum class Edges { all, horizontal, vertical, top, bottom, leading, trailing };
enum class TextCase { uppercase, lowercase };
enum class ButtonRole { cancel, destructive };
enum class ControlSize { mini, small, regular, large, extraLarge };
enum class BuiltInButtonStyle { automatic, bordered, borderedProminent, borderless, plain };
enum class CornerStyle { circular, continuous };
enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };
enum class Visibility { automatic, visible, hidden };

const char* name(Alignment value);
const char* name(Edges value);
const char* name(TextCase value);
const char* name(ButtonRole value);
const char* name(ControlSize value);
const char* name(BuiltInButtonStyle value);
const char* name(CornerStyle value);
const char* name(LineCap value);
const char* name(LineJoin value);
const char* name(Visibility value);

inline constexpr double infinity = std::numeric_limits<double>::infinity();

struct StrokeStyle {
    double lineWidth = 1.0;
    LineCap lineCap = LineCap::butt;
    LineJoin lineJoin = LineJoin::miter;
    double miterLimit = 10.0;
    std::vector<double> dash = {};
};

// Absent members leave that dimension to the content.
struct Frame {
    std::optional<double> width = std::nullopt;
    std::optional<double> height = std::nullopt;
    std::optional<double> minWidth = std::nullopt;
    std::optional<double> maxWidth = std::nullopt;
    std::optional<double> minHeight = std::nullopt;
    std::optional<double> maxHeight = std::nullopt;
    Alignment alignment = Alignment::center;
};

struct ContentTransition {
    static ContentTransition numericText(bool countsDown = false) { return {countsDown}; }
    bool countsDown = false;
};

struct Animation {
    static Animation easeInOut(double duration) { return {"easeInOut", duration}; }
    static Animation linear(double duration) { return {"linear", duration}; }
    std::string curve;
    double duration = 0.0;
};

// A value's read and write access, owned elsewhere (view state, an object's published flag).
template <class T>
class Binding {
public:
    Binding(std::function<T()> get, std::function<void(T)> set) : get_(std::move(get)), set_(std::move(set)) {}
    static Binding constant(T value) {
        return Binding([value] { return value; }, [](T) {});
    }
    T get() const { return get_(); }
    void set(T value) const { set_(std::move(value)); }

private:
    std::function<T()> get_;
    std::function<void(T)> set_;
};

struct DialogButton {
    std::string title;  // a localized key
    std::optional<ButtonRole> role;
    std::function<void()> action;
};

class View;
class ViewContext;
struct ViewImpl;
struct Environment;

struct ChangeHook {
    std::any value;
    std::function<bool(const std::any&, const std::any&)> equal;
    std::function<void()> action;
};

struct DialogSpec {
    std::string title;  // a localized key
    Visibility titleVisibility = Visibility::automatic;
    Binding<bool> isPresented;
    std::vector<DialogButton> buttons;
};

class Shape;
class ButtonStyle;

class View {
public:
    // Draws nothing and takes no place in a stack.
    View();
    View(const Color& color);  // a colour fills the space it is offered
    View(const Shape& shape);

    template <class V>
        requires(!std::same_as<V, View>) && requires(const V& v, ViewContext& c) {
            { v.body(c) } -> std::convertible_to<View>;
        }
    View(V value)
        : View(composite(typeid(V).name(), [v = std::move(value)](ViewContext& c) -> View { return v.body(c); })) {}

    template <class V>
        requires(!std::same_as<V, View>) && requires(const V& v) {
            { v.body() } -> std::convertible_to<View>;
        }
    View(V value)
        : View(composite(typeid(V).name(), [v = std::move(value)](ViewContext&) -> View { return v.body(); })) {}

    static View composite(std::string typeName, std::function<View(ViewContext&)> body);

    bool isEmpty() const;

    // Layout and drawing.
    View padding() const;  // the framework's default amount on every edge
    View padding(double length) const;
    View padding(Edges edges, double length) const;
    View frame(const Frame& frame) const;
    View background(const View& content, Alignment alignment = Alignment::center) const;
    View overlay(const View& content, Alignment alignment = Alignment::center) const;
    View foregroundColor(const Color& color) const;
    View font(const Font& font) const;
    View fontWeight(FontWeight weight) const;
    View fontDesign(FontDesign design) const;
    View textCase(TextCase textCase) const;
    View opacity(double value) const;
    View shadow(const Color& color, double radius, double x, double y) const;
    View scaleEffect(double x, double y, Alignment anchor = Alignment::center) const;
    View contentShape(const Shape& shape) const;
    View contentTransition(const ContentTransition& transition) const;
    View animation(const Animation& animation, const PropValue& value) const;
    View ignoresSafeArea(Edges edges = Edges::all) const;
    View allowsHitTesting(bool enabled) const;

    // Passed down to the buttons (and, for the tint, progress bars) inside.
    View buttonStyle(BuiltInButtonStyle style) const;
    View buttonStyle(std::shared_ptr<const ButtonStyle> style) const;
    View controlSize(ControlSize size) const;
    View tint(const Color& color) const;
    View disabled(bool disabled) const;

    // Hooks: run by the host after the evaluation in which the view first appears, or in which
    // `value` differs from the previous evaluation's (never for the first value).
    View onAppear(std::function<void()> action) const;
    template <class T>
        requires std::equality_comparable<T>
    View onChange(T value, std::function<void()> action) const {
        auto hook = std::make_shared<ChangeHook>();
        hook->value = std::move(value);
        hook->equal = [](const std::any& a, const std::any& b) {
            const T* x = std::any_cast<T>(&a);
            const T* y = std::any_cast<T>(&b);
            return x && y && *x == *y;
        };
        hook->action = std::move(action);
        return withChangeHook(std::move(hook));
    }
    // Presented while `isPresented` reads true; a button, or a dismissal, sets it false.
    View confirmationDialog(std::string title, Visibility titleVisibility, Binding<bool> isPresented,
                            std::vector<DialogButton> buttons) const;

    const std::shared_ptr<const ViewImpl>& impl() const { return impl_; }
    explicit View(std::shared_ptr<const ViewImpl> impl) : impl_(std::move(impl)) {}

private:
    View withChangeHook(std::shared_ptr<ChangeHook> hook) const;
    std::shared_ptr<const ViewImpl> impl_;
};

// A rounded rectangle or capsule, filled and/or stroked (the stroke drawn over the fill).
class Shape {
public:
    static Shape roundedRectangle(double cornerRadius, CornerStyle style = CornerStyle::circular);
    static Shape capsule(CornerStyle style = CornerStyle::circular);

    Shape fill(const Color& color) const;
    // Stroked inside the shape's border.
    Shape strokeBorder(const Color& color, const StrokeStyle& style) const;
    // Stroked centred on the border.
    Shape stroke(const Color& color, const StrokeStyle& style) const;

    Node node() const;

private:
    std::string kind_;
    std::optional<double> cornerRadius_;
    CornerStyle style_ = CornerStyle::circular;
    std::optional<Color> fill_;
    std::optional<Color> stroke_;
    bool strokeInside_ = false;
    StrokeStyle strokeStyle_;
};

View VStack(Alignment alignment, std::optional<double> spacing, std::vector<View> content);
View HStack(Alignment alignment, std::optional<double> spacing, std::vector<View> content);
View ZStack(Alignment alignment, std::vector<View> content);
View Spacer();
// A vertical scroll region: as tall as its content while the screen has room; on a screen too
// short for everything around it, it gives way and its content scrolls, so what lies around it
// (a control panel under the cards) stays on the screen. It shows its content from `anchor`
// (top or bottom) first.
View ScrollView(View content, Alignment anchor = Alignment::top);
// A localized key, looked up in the main bundle's table; "%lld" and "%@" take `arguments`.
View Text(const std::string& key, const std::vector<FormatArgument>& arguments = {});
// Shown as written, never looked up.
View TextVerbatim(const std::string& text);
View SystemImage(const std::string& systemName);
View Button(const View& label, std::function<void()> action, std::optional<ButtonRole> role = std::nullopt);
View Button(const std::string& titleKey, std::function<void()> action, std::optional<ButtonRole> role = std::nullopt);
View ProgressView(double value, double total);
// Content drawn for the date of each entry: `start`, then every `interval` seconds.
View TimelineView(Date start, double interval, std::function<View(Date)> content);
// The place of a hosted platform controller in the tree: it draws nothing itself.
View RepresentableLeaf(const std::string& typeName);

struct ButtonStyleConfiguration {
    View label;
    bool isPressed = false;
};

// A button's look, given its label and whether it is held down.
class ButtonStyle {
public:
    virtual ~ButtonStyle() = default;
    virtual std::string name() const = 0;
    virtual View makeBody(const ButtonStyleConfiguration& configuration) const = 0;
};

struct HostCore;

// What a composite's body may ask of the host while it is evaluated: state kept for this view's
// identity (its place in the tree) and the objects whose changes redraw it.
class ViewContext {
public:
    ViewContext(std::shared_ptr<HostCore> core, std::string identity)
        : core_(std::move(core)), identity_(std::move(identity)) {}

    // Made by `make` once, on the first evaluation of this view; kept while the view stays.
    template <class T>
    std::shared_ptr<T> stateObject(const std::string& key, const std::function<std::shared_ptr<T>()>& make) {
        auto& slot = slotFor(key, typeid(T));
        if (!slot) slot = make();
        return std::static_pointer_cast<T>(slot);
    }
    // Storage starting at `initial`; a write redraws.
    template <class T>
    Binding<T> state(const std::string& key, T initial) {
        auto& slot = slotFor(key, typeid(T));
        if (!slot) slot = std::make_shared<T>(std::move(initial));
        auto box = std::static_pointer_cast<T>(slot);
        auto redraw = invalidator();
        return Binding<T>([box] { return *box; },
                          [box, redraw](T value) {
                              *box = std::move(value);
                              redraw();
                          });
    }
    template <class T>
    void observe(const Published<T>& published) {
        auto armed = std::make_shared<bool>(false);
        auto redraw = invalidator();
        Subscription token = published.subscribe([armed, redraw](const T&) {
            if (*armed) redraw();
        });
        *armed = true;
        keep(std::move(token));
    }
    void observe(const ObservableObject& object);

    const std::string& identity() const { return identity_; }

private:
    std::shared_ptr<void>& slotFor(const std::string& key, const std::type_info& type);
    std::function<void()> invalidator() const;
    void keep(Subscription token);

    std::shared_ptr<HostCore> core_;
    std::string identity_;
};

}  // namespace orvex::ui
