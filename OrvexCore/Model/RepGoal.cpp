/*
 * Turns a repetition goal into the numbers other code asks for and into JSON. The goal is a
 * variant of fixed, range, open and none, and each query tests the alternatives it can answer for
 * and gives nullopt or false for the rest.
 */
#include "OrvexCore/Model/RepGoal.hpp"

namespace orvex {

RepGoal RepGoal::fromHint(std::optional<int64_t> hint) {
    // A missing, zero or negative hint means no goal, so a fixed goal made here has a count of at
    // least 1.
    if (!hint || *hint < 1) return none();
    return fixed(*hint);
}

// Only a fixed goal survives a trip through legacyHint and fromHint; a range or open goal comes
// back as none.
std::optional<int64_t> RepGoal::legacyHint() const {
    if (auto* f = std::get_if<Fixed>(&value)) return f->count;
    return std::nullopt;
}

// Uses the low end of a range where cap uses the high end: for 8 to 12 this gives 8 and cap gives
// 12. A fixed 10 gives 10 in both.
std::optional<int64_t> RepGoal::rescueTarget() const {
    if (auto* f = std::get_if<Fixed>(&value)) return f->count;
    if (auto* r = std::get_if<Range>(&value)) return r->lo;
    return std::nullopt;
}

std::optional<int64_t> RepGoal::cap() const {
    if (auto* f = std::get_if<Fixed>(&value)) return f->count;
    if (auto* r = std::get_if<Range>(&value)) return r->hi;
    return std::nullopt;
}

bool RepGoal::hasHint() const { return isFixed() || isRange(); }

bool RepGoal::usesSetModel() const { return isRange() || isOpen(); }

void to_json(Json& j, const RepGoal& goal) {
    struct Encode {
        Json operator()(const RepGoal::Fixed& f) const {
            return json::caseObject("fixed", Json{{"_0", f.count}});
        }
        Json operator()(const RepGoal::Range& r) const {
            return json::caseObject("range", Json{{"lo", r.lo}, {"hi", r.hi}});
        }
        Json operator()(const RepGoal::Open&) const { return json::caseObject("open"); }
        Json operator()(const RepGoal::None&) const { return json::caseObject("none"); }
    };
    j = std::visit(Encode{}, goal.value);
}

void from_json(const Json& j, RepGoal& goal) {
    // The object's single key names the case, and its value must be an object even for open and
    // none, which carry no data.
    auto key = json::singleCaseKey(j, {"fixed", "range", "open", "none"});
    const Json& body = json::requireObject(j.at(key), key);
    if (key == "fixed") {
        goal = RepGoal::fixed(json::requireInt(body, "_0"));
    } else if (key == "range") {
        goal = RepGoal::range(json::requireInt(body, "lo"), json::requireInt(body, "hi"));
    } else if (key == "open") {
        goal = RepGoal::open();
    } else {
        goal = RepGoal::none();
    }
}

}  // namespace orvex
