/*
 * Carries two facts along the chain of passes: how many leading candidates still match the last
 * recount, and whether the list ascends. Each scope picks them up from the shared cache when it is
 * built and, when it ends, corrects them for what its pass did to the list. Scopes therefore have
 * to open and close one after another in enum order, and the first pass starts the state anew for
 * each recount.
 */
#include "OrvexCore/HeadphoneDetection/SquatPassLead.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "OrvexCore/HeadphoneDetection/HybridPassSupport.hpp"

namespace orvex::hybrid {

namespace {

constexpr size_t kPasses = static_cast<size_t>(SquatPass::count);

// One bit per pass, so the edit masks hold at most 32 passes.
uint32_t bitOf(size_t pass) { return uint32_t{1} << pass; }

// The rhythm site whose kept list a pass hands its intervals to, if any.
std::optional<size_t> rhythmSiteOf(SquatPass pass) {
    if (pass == SquatPass::terminalTrough) return HybridPassCache::terminalTroughRhythm;
    if (pass == SquatPass::trailingTrough) return HybridPassCache::trailingTroughRhythm;
    return std::nullopt;
}

}  // namespace

bool ascendsFrom(std::span<const AirPodsHybridDetector::RepCandidate> list, size_t from) {
    // Steps back one so that the pair across the boundary is checked too: from 5 compares
    // candidates 4 and 5 first.
    const size_t start = from == 0 ? 0 : std::min(from, list.size()) - 1;
    return std::is_sorted(list.begin() + static_cast<std::ptrdiff_t>(start), list.end(),
                          [](const Candidate& a, const Candidate& b) { return a.sample < b.sample; });
}

SquatPassScope::SquatPassScope(HybridPassCache* cache, SquatPass pass, std::vector<Candidate>& list)
    : cache_(cache), pass_(static_cast<size_t>(pass)), list_(list) {
    if (!cache_) return;
    state_ = &cache_->squatLead;
    HybridPassCache::SquatLead& s = *state_;
    const uint64_t rebuilds = cache_->squatRebuild.rebuilds;
    if (pass_ == 0) {
        // A new recount: it follows the last one when that one ran the whole chain in order on
        // the rebuild before this one's.
        const bool follows = s.rebuild != 0 && s.rebuild + 1 == rebuilds && s.inOrder && s.next == kPasses;
        // With no recount to follow, every pass counts as having edited the list last time.
        s.lastEdits = follows ? s.edits : ~uint32_t{0};
        s.edits = 0;
        s.rebuild = rebuilds;
        s.inOrder = true;
        s.lead = follows ? std::min(cache_->squatRebuild.keptLead, list_.size()) : 0;
        // Reads startSorted before the next line overwrites it: a lead that ascended last time
        // needs no second check.
        s.sorted = ascendsFrom(list_, s.startSorted ? s.lead : 0);
        s.startSorted = s.sorted;
    } else if (!s.inOrder || s.rebuild != rebuilds || s.next != pass_) {
        // Stays false until the next first pass, so the following recount cannot build on this one
        // either.
        s.inOrder = false;
        s.lead = 0;
        s.sorted = ascendsFrom(list_, 0);
    }
    s.enteredWith = list_.size();
    if (const std::optional<size_t> site = rhythmSiteOf(pass)) {
        size_t& kept = s.rhythmLead[*site];
        // Six unchanged candidates keep five intervals. The cut is made even if the pass never
        // asks for its median.
        kept = std::min(kept, s.lead == 0 ? 0 : s.lead - 1);
    }
}

SquatPassScope::~SquatPassScope() {
    if (!state_) return;
    HybridPassCache::SquatLead& s = *state_;
    const size_t n = list_.size();
    const bool edit = edited_ || n < s.enteredWith;
    if (edit) {
        s.edits |= bitOf(pass_);
        s.sorted = ascendsFrom(list_, 0);
    } else if (n > s.enteredWith) {
        s.sorted = s.sorted && ascendsFrom(list_, s.enteredWith);
    }
    // An edit made only last time also ends the lead, since later passes then saw a different
    // list.
    if (edit || (s.lastEdits & bitOf(pass_)) != 0) s.lead = 0;
    s.lead = std::min(s.lead, n);
    s.next = pass_ + 1;
}

void SquatPassScope::restart() {
    if (!state_) return;
    state_->lead = 0;
    state_->sorted = ascendsFrom(list_, 0);
}

size_t SquatPassScope::lead() const { return state_ ? state_->lead : 0; }

bool SquatPassScope::sorted() const { return state_ && state_->sorted; }

uint64_t SquatPassScope::rebuild() const { return state_ ? state_->rebuild : 0; }

size_t SquatPassScope::resumableWalk(const HybridPassCache::SquatLead::Walk& walk, uint64_t excursionBits) const {
    if (!sorted()) return std::numeric_limits<size_t>::max();
    const size_t lead = state_->lead;
    // With a lead of 6, pairs 0 to 4 are unchanged, so the walk resumes at 5, provided the last
    // walk marked nothing before that.
    const bool kept = lead > 0 && walk.rebuild + 1 == state_->rebuild && walk.excursionBits == excursionBits &&
                      walk.firstMark >= lead - 1;
    return kept ? lead - 1 : 0;
}

double SquatPassScope::keptRhythm(size_t site, size_t kept) {
    std::vector<double> tail;
    if (list_.size() > kept + 1) tail.reserve(list_.size() - kept - 1);
    const auto time = [this](size_t k) { return static_cast<double>(list_[k].sample) / kSampleRate; };
    // Eight candidates with five intervals kept hand over intervals 5 and 6.
    for (size_t k = kept; k + 1 < list_.size(); ++k) tail.push_back(time(k + 1) - time(k));
    return cache_->medians[site].assignTail(kept, tail).value_or(0.0);
}

}  // namespace orvex::hybrid
