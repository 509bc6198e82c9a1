/*
 * Turns the installed view into a tree of plain nodes and answers taps by searching that tree. A
 * change marks the core dirty and posts one main-queue task; that task, or an earlier read,
 * rebuilds the tree together with its state slots, subscriptions, open dialogs and timeline timer,
 * and then runs the appear and change hooks. Identity strings built from each view's place in the
 * tree tie state, hooks and the held button to the same view across rebuilds. Taps bring the tree
 * up to date first, and node pointers they find last until the next rebuild.
 */
#include "Platform/UI/ViewHost.hpp"

#include <cmath>
#include <map>
#include <set>
#include <typeindex>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/DelayedTask.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/UI/ViewImpl.hpp"

namespace orvex::ui {

// Shared so that queued tasks, timers and change callbacks can hold it weakly: once the host and
// other owners are gone they find nothing and do no work.
struct HostCore : std::enable_shared_from_this<HostCore> {
    struct Slot {
        std::type_index type = typeid(void);
        std::shared_ptr<void> value;
    };
    struct AppearHook {
        std::string identity;
        std::function<void()> action;
    };
    struct SeenChange {
        std::string identity;
        std::shared_ptr<ChangeHook> hook;
    };
    struct Presented {
        Node* modifierOwner = nullptr;
        std::shared_ptr<DialogSpec> dialog;
    };

    View root;
    bool installed = false;
    Node tree;
    bool dirty = false;
    // Separate from dirty because a read may evaluate while the task is still queued. The task
    // then finds dirty false and does nothing.
    bool updatePosted = false;
    bool evaluating = false;
    std::size_t evaluations = 0;

    std::map<std::string, Slot> slots;
    // Slot keys asked for during the current evaluation; evaluateNow erases the slots missing from
    // it.
    std::set<std::string> touched;
    std::vector<Subscription> subscriptions;
    // Subscriptions made during an evaluation gather here while those of the previous one stay
    // alive in subscriptions, so a change in the middle of a pass still reaches invalidate.
    std::vector<Subscription> collecting;

    std::set<std::string> appeared;
    std::vector<AppearHook> seenAppear;
    std::map<std::string, std::shared_ptr<ChangeHook>> changeValues;
    std::vector<SeenChange> seenChange;

    std::optional<Date> nextTick;
    DelayedTask tickTask;

    std::vector<std::shared_ptr<DialogSpec>> dialogs;  // presented, in tree order
    // Identity of the button held down, empty when none is. A string survives the rebuild that
    // draws the pressed look, where a node pointer would not.
    std::string pressed;

    // Several changes before the posted task runs share that task and cost one evaluation, unless
    // a read evaluates in between.
    void invalidate() {
        dirty = true;
        if (updatePosted) return;
        updatePosted = true;
        std::weak_ptr<HostCore> weak = weak_from_this();
        MainQueue::post([weak] {
            if (auto core = weak.lock()) {
                core->updatePosted = false;
                core->update();
            }
        });
    }

    // While an evaluation is running this does nothing. An invalidate made during the pass leaves
    // dirty set, and its posted task evaluates again afterwards.
    void update() {
        if (dirty && installed && !evaluating) evaluateNow();
    }

    std::function<void()> invalidator() {
        std::weak_ptr<HostCore> weak = weak_from_this();
        return [weak] {
            if (auto core = weak.lock()) core->invalidate();
        };
    }

    void evaluateNow();
    std::optional<Node> evaluate(const View& view, const std::string& path, const Environment& env);
    void scheduleTick(Date entry, double interval);

    // Clearing installed makes later update calls do nothing, which matters when something else
    // still shares the core after the host is gone.
    void teardown() {
        installed = false;
        tickTask.cancel();
        subscriptions.clear();
        slots.clear();
    }
};

namespace {

const char* foldedName(const std::string& modifier) {
    if (modifier == "font") return "font";
    if (modifier == "fontWeight") return "weight";
    if (modifier == "fontDesign") return "design";
    if (modifier == "foregroundColor") return "color";
    if (modifier == "textCase") return "case";
    return nullptr;
}

bool hasProp(const Node& node, const std::string& key) { return node.prop(key) != nullptr; }

}  // namespace

// Keeps the earliest due time over the timelines of one pass. With entries 10 and 12 and intervals
// 5 and 1, the candidates are 15 and 13, so 13 is kept; the evaluation at 13 then works out the
// next one afresh.
void HostCore::scheduleTick(Date entry, double interval) {
    Date next = entry + interval;
    if (!nextTick || next < *nextTick) nextTick = next;
}

// Recursively builds the node for one view, or nullopt when it draws nothing. The path grows on
// the way down and becomes the identity: child 0 of the root is root/0, and a button's label there
// is root/0/label. The environment is passed by const reference and copied before a change, so a
// setting reaches the views below it and not their siblings.
std::optional<Node> HostCore::evaluate(const View& view, const std::string& path, const Environment& env) {
    const ViewImpl& impl = *view.impl();
    switch (impl.kind) {
        case ViewImpl::Kind::empty:
            return std::nullopt;

        case ViewImpl::Kind::primitive: {
            Node node = impl.node;
            node.identity = path;
            if (node.kind == "ProgressView" && env.tint) node.props.push_back({"tint", *env.tint});
            // The index counts children that evaluate to nothing as well, so a view that appears
            // or vanishes in its place does not shift the identities of the ones after it.
            for (std::size_t i = 0; i < impl.children.size(); ++i) {
                if (auto child = evaluate(impl.children[i], path + "/" + std::to_string(i), env)) {
                    node.children.push_back(std::move(*child));
                }
            }
            return node;
        }

        case ViewImpl::Kind::composite: {
            // With the type name in the identity, a different composite type at the same place
            // gets its own slots instead of the state of the one before.
            std::string identity = path + ":" + impl.typeName;
            ViewContext context(shared_from_this(), identity);
            View body = impl.body(context);
            return evaluate(body, identity, env);
        }

        case ViewImpl::Kind::modified: {
            const ModifierSpec& spec = impl.modifier;
            // Outer modifiers are reached before inner ones, so a setting nearer to the view is
            // applied last and can overwrite an outer one. No modifier is added to the node.
            if (spec.environment) {
                Environment inner = env;
                spec.environment(inner);
                return evaluate(View(impl.base), path, inner);
            }
            auto node = evaluate(View(impl.base), path, env);
            if (!node) return std::nullopt;
            // The count of modifiers already on the node keeps two uses of the same modifier
            // apart: an overlay added second at root/0 gets root/0@1overlay. Modifiers folded into
            // a text or passed down as environment do not count.
            std::string hookIdentity = path + "@" + std::to_string(node->modifiers.size()) + spec.name;
            // Folding stops once the node carries a modifier; from then on a font call is recorded
            // as a modifier of its own, which keeps its place in the order. A folding modifier
            // must carry at least one prop, since the first is read without a test.
            if (spec.textProperty && (node->kind == "Text" || node->kind == "Image") && node->modifiers.empty()) {
                const char* key = foldedName(spec.name);
                // The innermost call wins, as it does when a text is styled twice.
                if (key && !hasProp(*node, key)) node->props.push_back({key, spec.props.front().value});
                return node;
            }
            Modifier modifier{spec.name, spec.props, {}};
            for (std::size_t i = 0; i < spec.content.size(); ++i) {
                if (auto content = evaluate(spec.content[i], hookIdentity + "/" + std::to_string(i), env)) {
                    modifier.content.push_back(std::move(*content));
                }
            }
            // The base and the content were evaluated above, so hooks inside them are already
            // listed and run before this one.
            if (spec.onAppear) seenAppear.push_back({hookIdentity, spec.onAppear});
            if (spec.onChange) seenChange.push_back({hookIdentity, spec.onChange});
            if (spec.dialog) {
                const DialogSpec& dialog = *spec.dialog;
                // Read on each evaluation. Buttons are put in the tree just while the binding is
                // true, so a closed dialog leaves none for a tap to find.
                bool presented = dialog.isPresented.get();
                modifier.props = {{"title", LocalizedStrings::shared()->localizedString(dialog.title)},
                                  {"titleVisibility", Keyword{name(dialog.titleVisibility)}},
                                  {"presented", presented}};
                if (presented) {
                    dialogs.push_back(spec.dialog);
                    for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
                        const DialogButton& b = dialog.buttons[i];
                        Node button;
                        button.kind = "Button";
                        if (b.role) button.props.push_back({"role", Keyword{name(*b.role)}});
                        button.identity = hookIdentity + "/dialog/" + std::to_string(i);
                        auto binding = dialog.isPresented;
                        auto action = b.action;
                        // Any choice closes the dialog first.
                        button.action = [binding, action] {
                            binding.set(false);
                            if (action) action();
                        };
                        // The title is evaluated like any other text, so the tap search compares
                        // against the label as shown.
                        if (auto label = evaluate(Text(b.title), button.identity + "/label", env)) {
                            button.children.push_back(std::move(*label));
                        }
                        modifier.content.push_back(std::move(button));
                    }
                }
            }
            node->modifiers.push_back(std::move(modifier));
            return node;
        }

        case ViewImpl::Kind::button: {
            Node node;
            node.kind = "Button";
            node.identity = path;
            bool isPressed = !pressed.empty() && pressed == path;
            View label(impl.label);
            View body = label;
            if (env.customButtonStyle) {
                node.props.push_back({"style", Keyword{env.customButtonStyle->name()}});
                body = env.customButtonStyle->makeBody(ButtonStyleConfiguration{label, isPressed});
            } else {
                node.props.push_back({"style", Keyword{name(env.buttonStyle)}});
            }
            if (env.controlSize) node.props.push_back({"controlSize", Keyword{name(*env.controlSize)}});
            if (env.tint) node.props.push_back({"tint", *env.tint});
            if (impl.role) node.props.push_back({"role", Keyword{name(*impl.role)}});
            if (env.disabled) node.props.push_back({"disabled", true});
            if (isPressed) node.props.push_back({"pressed", true});
            node.action = impl.action;
            // The label is evaluated without the button style. A custom style whose body holds a
            // button would otherwise be applied to that button again without end. Tint, control
            // size and the disabled flag still pass down.
            Environment inner = env;
            inner.customButtonStyle = nullptr;
            inner.buttonStyle = BuiltInButtonStyle::automatic;
            if (auto child = evaluate(body, path + "/label", inner)) node.children.push_back(std::move(*child));
            return node;
        }

        // Finds the schedule entry in force now and evaluates the content for it. With start 100,
        // interval 5 and now 112, k is 2, the entry is 110 and the next tick is due at 115. Up to
        // the start the entry is the start itself; an interval of zero or less stays there and
        // sets no tick.
        case ViewImpl::Kind::timeline: {
            Date now = Clock::now();
            Date entry = impl.start;
            if (impl.interval > 0 && now > impl.start) {
                // The small allowance keeps a tick that lands on its due time from reading as the
                // previous one.
                double k = std::floor((now - impl.start) / impl.interval + 1e-9);
                entry = impl.start + k * impl.interval;
            }
            if (impl.interval > 0) scheduleTick(entry, impl.interval);
            Node node;
            node.kind = "TimelineView";
            node.identity = path;
            node.props = {{"schedule", Keyword{"periodic"}},
                          {"start", impl.start.timeIntervalSince1970()},
                          {"interval", impl.interval}};
            if (auto child = evaluate(impl.content(entry), path + "/content", env)) {
                node.children.push_back(std::move(*child));
            }
            return node;
        }
    }
    return std::nullopt;
}

// Rebuilds everything derived from the root in one pass. Dirty is cleared before evaluating, not
// after, so a change made by a view body during the pass is not lost.
void HostCore::evaluateNow() {
    evaluating = true;
    dirty = false;
    ++evaluations;
    touched.clear();
    collecting.clear();
    seenAppear.clear();
    seenChange.clear();
    dialogs.clear();
    nextTick.reset();

    // A hook run at the end may release the host; this reference keeps the core alive until the
    // function returns.
    auto hold = shared_from_this();
    std::optional<Node> evaluated = evaluate(root, "root", Environment{});
    tree = evaluated ? std::move(*evaluated) : Node{"Empty", {}, {}, {}, "", nullptr};

    subscriptions = std::move(collecting);
    collecting.clear();
    // State whose view was not reached is dropped here, so a view that comes back later starts
    // with fresh state.
    for (auto it = slots.begin(); it != slots.end();) {
        it = touched.count(it->first) ? std::next(it) : slots.erase(it);
    }
    tickTask.cancel();
    tickTask = DelayedTask();
    if (nextTick) {
        std::weak_ptr<HostCore> weak = weak_from_this();
        // The old timer was cancelled above, so at most one is pending however many timelines
        // there are. The tick already runs on the main queue and updates directly instead of
        // posting a second task.
        tickTask = MainQueue::postAfter(*nextTick - Clock::now(), [weak] {
            if (auto core = weak.lock()) {
                core->dirty = true;
                core->update();
            }
        });
    }
    // Cleared before the hooks run, so a hook that changes state and then reads the tree gets a
    // new evaluation.
    evaluating = false;

    // Actions are copied out and run last, after appeared and changeValues hold this pass's
    // result. A hook can start a nested evaluation, which clears the seen lists and must compare
    // against this pass, or the same hooks would run twice.
    std::vector<std::function<void()>> actions;
    std::set<std::string> nowAppeared;
    for (const auto& hook : seenAppear) {
        nowAppeared.insert(hook.identity);
        if (!appeared.count(hook.identity)) actions.push_back(hook.action);
    }
    // Replaced rather than added to, so a view that leaves the tree and returns counts as new and
    // its hook runs again.
    appeared = std::move(nowAppeared);
    std::map<std::string, std::shared_ptr<ChangeHook>> values;
    for (const auto& seen : seenChange) {
        auto previous = changeValues.find(seen.identity);
        // A hook seen for the first time just records its value. For values 1, 1, 2 over three
        // evaluations the action runs once, after the third.
        if (previous != changeValues.end() && !seen.hook->equal(previous->second->value, seen.hook->value)) {
            actions.push_back(seen.hook->action);
        }
        values[seen.identity] = seen.hook;
    }
    changeValues = std::move(values);
    for (const auto& action : actions) {
        if (action) action();
    }
}

// ---- ViewContext

std::shared_ptr<void>& ViewContext::slotFor(const std::string& key, const std::type_info& type) {
    std::string full = identity_ + "#" + key;
    core_->touched.insert(full);
    auto& slot = core_->slots[full];
    // A new slot starts with the type void and so takes this branch too. When the type under a key
    // changes, the old value is dropped, as the caller would otherwise read it as the wrong type.
    // The returned reference stays valid while other slots are added, because a std::map does not
    // move its elements.
    if (slot.type != std::type_index(type)) {
        slot.type = std::type_index(type);
        slot.value.reset();
    }
    return slot.value;
}

std::function<void()> ViewContext::invalidator() const { return core_->invalidator(); }

// The token lives until the next evaluation finishes, so a body must subscribe each time it runs
// to go on being notified.
void ViewContext::keep(Subscription token) { core_->collecting.push_back(std::move(token)); }

void ViewContext::observe(const ObservableObject& object) {
    keep(object.objectWillChange().subscribe(invalidator()));
}

// ---- hit testing

namespace {

struct Candidate {
    const Node* button = nullptr;
    bool covered = false;
};

// A missing value or one that is not a colour counts as not clear, which is why covers tests that
// a fill exists before asking.
bool isClear(const PropValue* value) {
    if (!value || !std::holds_alternative<Color>(*value)) return false;
    const Color& c = std::get<Color>(*value);
    if (c.appliedOpacity() && *c.appliedOpacity() <= 0) return true;
    return c.name() == "clear";
}

bool hitTestingOff(const Node& node) {
    for (const auto& m : node.modifiers) {
        if (m.name == "allowsHitTesting") {
            if (const auto* v = m.prop("enabled"); v && std::holds_alternative<bool>(*v) && !std::get<bool>(*v)) {
                return true;
            }
        }
    }
    return false;
}

// The modifiers are checked before the kind, so hit testing turned off, a fixed frame or zero
// opacity on a layered stack rules out its whole content.
bool covers(const Node& node) {
    if (hitTestingOff(node)) return false;
    for (const auto& m : node.modifiers) {
        if (m.name == "frame" && (m.prop("width") || m.prop("height"))) return false;
        if (m.name == "opacity") {
            if (const auto* v = m.prop("value"); v && std::holds_alternative<double>(*v) && std::get<double>(*v) <= 0) {
                return false;
            }
        }
    }
    if (node.kind == "Color") return !isClear(node.prop("color"));
    if (node.kind == "RoundedRectangle" || node.kind == "Capsule") {
        return node.prop("fill") && !isClear(node.prop("fill"));
    }
    if (node.kind == "ZStack") {
        for (const auto& c : node.children) {
            if (covers(c)) return true;
        }
    }
    return false;
}

bool overlayContentCovers(const Modifier& m) {
    for (const auto& c : m.content) {
        if (covers(c)) return true;
    }
    return false;
}

// What a tap names a button by: the texts of its label, or for a label of symbols only, the
// first symbol's name ("xmark").
std::string firstSymbol(const Node& node) {
    if (node.kind == "Image") {
        if (const auto* v = node.prop("systemName"); v && std::holds_alternative<std::string>(*v)) {
            return std::get<std::string>(*v);
        }
    }
    for (const auto& c : node.children) {
        if (auto name = firstSymbol(c); !name.empty()) return name;
    }
    return {};
}

std::string tapTitle(const Node& button) {
    std::string text = button.text();
    return text.empty() ? firstSymbol(button) : text;
}

bool titled(const Node& button, const std::string& title) { return tapTitle(button) == title; }

// Appends matching buttons from bottom to top: backgrounds, then the node's own content, then
// overlays. That order lets find take the last usable one as the topmost. Covered is passed down
// and stays true for everything below a covered node.
void collect(const Node& node, bool covered, const std::string& title, std::vector<Candidate>& out) {
    if (hitTestingOff(node)) return;  // neither its buttons nor anything under it take taps
    bool overlaysCover = false;
    for (const auto& m : node.modifiers) {
        if (m.name == "overlay" && overlayContentCovers(m)) overlaysCover = true;
    }
    for (std::size_t i = 0; i < node.modifiers.size(); ++i) {
        const Modifier& m = node.modifiers[i];
        if (m.name != "background") continue;
        for (const auto& c : m.content) collect(c, covered || overlaysCover, title, out);
    }
    // A button's label is not searched for further buttons, though the button's own backgrounds
    // and overlays are.
    if (node.kind == "Button") {
        if (titled(node, title)) out.push_back({&node, covered || overlaysCover});
    } else {
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            bool above = false;
            if (node.kind == "ZStack") {
                // Later siblings lie on top. In a stack of button, filled colour, button, the
                // first button is covered by the colour and the last is not.
                for (std::size_t j = i + 1; j < node.children.size(); ++j) above = above || covers(node.children[j]);
            }
            collect(node.children[i], covered || overlaysCover || above, title, out);
        }
    }
    for (std::size_t i = 0; i < node.modifiers.size(); ++i) {
        const Modifier& m = node.modifiers[i];
        if (m.name != "overlay") continue;
        // An overlay is covered by overlays added after it, not by itself or earlier ones, so the
        // overlaysCover flag is not used here.
        bool above = false;
        for (std::size_t j = i + 1; j < node.modifiers.size(); ++j) {
            if (node.modifiers[j].name == "overlay" && overlayContentCovers(node.modifiers[j])) above = true;
        }
        for (const auto& c : m.content) collect(c, covered || above, title, out);
    }
}

// Dialog buttons are matched by text alone, without the symbol name fallback, and start out
// uncovered.
void collectDialogButtons(const Node& node, const std::string& title, std::vector<Candidate>& out) {
    for (const auto& m : node.modifiers) {
        if (m.name == "confirmationDialog") {
            for (const auto& b : m.content) {
                if (b.text() == title) out.push_back({&b, false});
            }
        }
        for (const auto& c : m.content) collectDialogButtons(c, title, out);
    }
    for (const auto& c : node.children) collectDialogButtons(c, title, out);
}

bool isDisabled(const Node& button) {
    const auto* v = button.prop("disabled");
    return v && std::holds_alternative<bool>(*v) && std::get<bool>(*v);
}

// The button a touch on `title` lands on, or why none does.
TapResult find(HostCore& core, const std::string& title, const Node** hit) {
    std::vector<Candidate> candidates;
    bool dialogShown = !core.dialogs.empty();
    if (dialogShown) {
        collectDialogButtons(core.tree, title, candidates);
    }
    std::vector<Candidate> screen;
    collect(core.tree, false, title, screen);
    if (dialogShown) {
        for (auto& c : screen) c.covered = true;
    }
    // Screen buttons go in front, so the backward search below meets dialog buttons first and the
    // reason for a miss comes from a dialog button when one has the title.
    candidates.insert(candidates.begin(), screen.begin(), screen.end());
    if (candidates.empty()) return TapResult::notFound;
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        if (!it->covered && !isDisabled(*it->button)) {
            *hit = it->button;
            return TapResult::tapped;
        }
    }
    // No candidate can take the tap, so the topmost one gives the reason; if it is both covered
    // and disabled, covered is reported.
    const Candidate& top = candidates.back();
    return top.covered ? TapResult::covered : TapResult::disabled;
}

const Node* findIdentity(const Node& node, const std::string& identity) {
    if (node.identity == identity && node.kind == "Button") return &node;
    for (const auto& m : node.modifiers) {
        for (const auto& c : m.content) {
            if (auto* n = findIdentity(c, identity)) return n;
        }
    }
    for (const auto& c : node.children) {
        if (auto* n = findIdentity(c, identity)) return n;
    }
    return nullptr;
}

}  // namespace

// ---- ViewHost

ViewHost::ViewHost() : core_(std::make_shared<HostCore>()) {}

ViewHost::~ViewHost() { core_->teardown(); }

// Evaluates directly, whether or not a change is pending. Slots and hook records from the earlier
// root are kept, so appear hooks whose identity is still present do not run again.
void ViewHost::install(View root) {
    core_->root = std::move(root);
    core_->installed = true;
    core_->evaluateNow();
}

// The reference refers to the core's own tree, whose contents the next evaluation replaces;
// pointers to nodes inside it must not be kept past that.
const Node& ViewHost::tree() {
    core_->update();
    return core_->tree;
}

std::string ViewHost::dump() { return dumpNode(tree()); }

TapResult ViewHost::tap(const std::string& title) {
    core_->update();
    const Node* hit = nullptr;
    TapResult result = find(*core_, title, &hit);
    if (result == TapResult::tapped) {
        auto action = hit->action;  // the tree may be rebuilt while it runs
        if (action) action();
    }
    return result;
}

// The redraw comes with the posted task or the next read, whichever is first.
TapResult ViewHost::press(const std::string& title) {
    core_->update();
    const Node* hit = nullptr;
    TapResult result = find(*core_, title, &hit);
    if (result == TapResult::tapped) {
        core_->pressed = hit->identity;
        core_->invalidate();
    }
    return result;
}

TapResult ViewHost::release() {
    core_->update();
    if (core_->pressed.empty()) return TapResult::notFound;
    // The button is let go before any check, so each outcome below leaves nothing held. The
    // invalidate that follows marks the tree stale without rebuilding it, so held and hit stay
    // valid during the search.
    std::string identity = std::exchange(core_->pressed, std::string());
    core_->invalidate();
    const Node* held = findIdentity(core_->tree, identity);
    if (!held) return TapResult::notFound;
    const Node* hit = nullptr;
    TapResult result = find(*core_, tapTitle(*held), &hit);
    // The search goes by title and may land on another button with the same one. If that button
    // lies on top, the held one does not run and the result is covered.
    if (result == TapResult::tapped && hit->identity == identity) {
        auto action = hit->action;
        if (action) action();
        return result;
    }
    return result == TapResult::tapped ? TapResult::covered : result;
}

bool ViewHost::dismissDialog() {
    core_->update();
    if (core_->dialogs.empty()) return false;
    // The list is in tree order, so the last dialog is the topmost. Writing the binding leaves the
    // list itself alone; an evaluation rebuilds it.
    core_->dialogs.back()->isPresented.set(false);
    return true;
}

std::size_t ViewHost::evaluationCount() const { return core_->evaluations; }

const char* name(TapResult result) {
    switch (result) {
        case TapResult::tapped: return "tapped";
        case TapResult::notFound: return "notFound";
        case TapResult::disabled: return "disabled";
        case TapResult::covered: return "covered";
    }
    return "notFound";
}

}  // namespace orvex::ui
