#pragma once

// The evaluated view tree as plain data: what the host hit-tests, what dump() prints and what
// an exporter walks. A node is one drawn element; its modifiers wrap it from the inside out, in
// the order they were applied; background, overlay and content-shape modifiers carry the nodes
// they draw in `content`.

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/UI/Color.hpp"
#include "Platform/UI/Font.hpp"

namespace orvex::ui {

// A bare word in the dump (alignment=center), as opposed to a quoted text.
struct Keyword {
    std::string word;
    bool operator==(const Keyword&) const = default;
};

using PropValue = std::variant<bool, double, std::string, Keyword, Color, Font>;

struct Prop {
    std::string name;
    PropValue value;
};
using Props = std::vector<Prop>;

struct Node;

struct Modifier {
    std::string name;  // "padding", "background", ...
    Props props;
    std::vector<Node> content;

    const PropValue* prop(const std::string& key) const;
};

struct Node {
    // VStack, HStack, ZStack, ScrollView, Spacer, Text, Image, Button, ProgressView, Color,
    // RoundedRectangle, Capsule, TimelineView.
    std::string kind;
    Props props;
    std::vector<Modifier> modifiers;
    std::vector<Node> children;

    // Behaviour, not printed: where the node sits in the tree, and a button's action.
    std::string identity;
    std::function<void()> action;

    const PropValue* prop(const std::string& key) const;
    bool hasModifier(const std::string& name) const;
    // The texts shown inside this node, in drawing order, joined by single spaces: a button's
    // title as the user reads it.
    std::string text() const;
};

// Numbers as the dump writes them: whole values without a fraction ("16"), others in the
// shortest form that reads back the same ("0.7"), "infinity" for the unbounded size.
std::string formatNumber(double value);

// One node per line, two spaces of indent per level; a node's modifiers follow it as ".name"
// lines one level in, each modifier's content one level further, then the node's children.
std::string dumpNode(const Node& node, int indent = 0);

}  // namespace orvex::ui
