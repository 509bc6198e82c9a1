#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "Platform/UI/View.hpp"

namespace orvex::ui {

enum class TapResult { tapped, notFound, disabled, covered };
const char* name(TapResult result);

// Installs a root view and keeps it evaluated, on the main queue:
// - state: a composite's state objects and state values live once per identity (its place in
//   the tree), from the first evaluation that reaches it until one no longer does;
// - redraw: a change of an observed object or published value, a write to a state value, and
//   each entry of a timeline (on the runtime clock) re-evaluate the tree in a later main-queue
//   task; reading the tree evaluates a pending change first;
// - hooks: after an evaluation, appear hooks of views new to the tree and change hooks whose
//   value differs from the previous evaluation's run, in tree order;
// - dialogs: a confirmation dialog is presented while its binding reads true.
//
// Taps find a button by its title (the texts of its label as shown). A button takes the tap when
// it is enabled and no hit-testable later layer covers it. A later layer is a later child of a
// layered stack, or an overlay; it covers what lies under it when it is a colour (not clear),
// a filled shape, or a layered stack holding one, without a fixed width or height and with hit
// testing allowed. While a dialog is presented only its buttons take taps. When several buttons
// have the title, the topmost one that can take the tap does.
class ViewHost {
public:
    ViewHost();
    ~ViewHost();  // releases every state object
    ViewHost(const ViewHost&) = delete;
    ViewHost& operator=(const ViewHost&) = delete;

    // Evaluates at once (appear hooks included). Installing again keeps the state of the
    // identities the new root still reaches.
    void install(View root);

    const Node& tree();
    std::string dump();

    TapResult tap(const std::string& title);
    // Holds a button down (its style draws it pressed) until release(), which lets it go and,
    // when it can still take a tap, runs its action.
    TapResult press(const std::string& title);
    TapResult release();
    // Dismisses the topmost presented dialog without a button; false when none is presented.
    bool dismissDialog();

    std::size_t evaluationCount() const;

private:
    std::shared_ptr<HostCore> core_;
};

}  // namespace orvex::ui
