/*
 * Looks up properties and text on evaluated nodes and prints a node tree as indented lines.
 * Printing walks the tree depth first and passes each property value to a formatter chosen by its
 * type. Text lookup walks children but not modifiers, so the words in an overlay or a dialog do
 * not become part of a button's title.
 */
#include "Platform/UI/ViewNode.hpp"

#include <cmath>

#include "Platform/Foundation/NumberFormat.hpp"

namespace orvex::ui {

namespace {

// The first entry with the name wins. The pointer leads into the list and is valid until that list
// changes.
const PropValue* findProp(const Props& props, const std::string& key) {
    for (const auto& p : props) {
        if (p.name == key) return &p.value;
    }
    return nullptr;
}

// Escapes quotes, backslashes and newlines, so a text with a line break still prints on one line
// of the dump.
std::string quoted(const std::string& text) {
    std::string out(1, '"');
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    out += '"';
    return out;
}

std::string formatValue(const PropValue& value) {
    struct Visitor {
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(double d) const { return formatNumber(d); }
        std::string operator()(const std::string& s) const { return quoted(s); }
        std::string operator()(const Keyword& k) const { return k.word; }
        std::string operator()(const Color& c) const { return c.description(); }
        std::string operator()(const Font& f) const { return f.description(); }
    };
    return std::visit(Visitor{}, value);
}

void appendProps(std::string& line, const Props& props) {
    for (const auto& p : props) {
        // A text node's own text is printed first, without its name.
        line += ' ';
        if (!p.name.empty()) {
            line += p.name;
            line += '=';
        }
        line += formatValue(p.value);
    }
}

// A node's modifiers print before its children, both one level deeper; the leading dot tells them
// apart. Modifier content sits two levels deeper, under its modifier.
void dumpInto(std::string& out, const Node& node, int indent) {
    std::string line(static_cast<size_t>(indent) * 2, ' ');
    line += node.kind;
    appendProps(line, node.props);
    line += '\n';
    out += line;
    for (const auto& m : node.modifiers) {
        std::string mline(static_cast<size_t>(indent + 1) * 2, ' ');
        mline += '.';
        mline += m.name;
        appendProps(mline, m.props);
        mline += '\n';
        out += mline;
        for (const auto& c : m.content) dumpInto(out, c, indent + 2);
    }
    for (const auto& c : node.children) dumpInto(out, c, indent + 1);
}

void collectText(const Node& node, std::string& out) {
    if (node.kind == "Text") {
        if (const auto* v = node.prop(""); v && std::holds_alternative<std::string>(*v)) {
            // The space goes between texts and not before the first: Save and all give Save all.
            if (!out.empty()) out += " ";
            out += std::get<std::string>(*v);
        }
    }
    for (const auto& c : node.children) collectText(c, out);
}

}  // namespace

const PropValue* Modifier::prop(const std::string& key) const { return findProp(props, key); }
const PropValue* Node::prop(const std::string& key) const { return findProp(props, key); }

bool Node::hasModifier(const std::string& name) const {
    for (const auto& m : modifiers) {
        if (m.name == name) return true;
    }
    return false;
}

std::string Node::text() const {
    std::string out;
    collectText(*this, out);
    return out;
}

std::string formatNumber(double value) {
    if (std::isinf(value)) return value > 0 ? "infinity" : "-infinity";
    // Whole numbers print without a decimal part, so 3.0 gives 3. Below 1e15 a double still holds
    // each whole number exactly. NaN fails the finite test and goes to formatDouble, as do
    // fractions.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        return formatFixed(value, 0);
    }
    return formatDouble(value);
}

std::string dumpNode(const Node& node, int indent) {
    std::string out;
    dumpInto(out, node, indent);
    return out;
}

}  // namespace orvex::ui
