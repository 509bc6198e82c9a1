#include "OrvexCore/HeadphoneDetection/IncrementalBatchDetector.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <utility>

#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"
#include "OrvexCore/HeadphoneDetection/LiveHybridReplay.hpp"

namespace orvex {

namespace {

constexpr double kSampleRate = 50.0;
// Without a confirmed rhythm, candidates this close to the end of the buffer count as recent.
constexpr int64_t kDefaultRecentWindow = 100;

// The list itself when `noted` says it is ascending, else an ascending copy held in `scratch`.
const std::vector<int64_t>& ascending(const std::vector<int64_t>& positions, bool noted, std::vector<int64_t>& scratch) {
    if (noted) return positions;
    scratch = positions;
    std::sort(scratch.begin(), scratch.end());
    return scratch;
}

// Whether an ascending list holds a value within `distance` of each asked position. Positions
// asked in ascending order (as a batch's candidates mostly come) cost one step along the list
// each; the first position, and one below the last one asked, is looked up by halving (a batch
// asks only past its kept lead, so the first may lie far along the list).
class NearWalk {
public:
    NearWalk(const std::vector<int64_t>& ascending, int64_t distance) : list_(ascending), distance_(distance) {}

    bool near(int64_t position) {
        const int64_t lo = position - distance_;
        if (!asked_ || (at_ > 0 && list_[at_ - 1] >= lo)) {
            asked_ = true;
            at_ = static_cast<size_t>(std::lower_bound(list_.begin(), list_.end(), lo) - list_.begin());
        }
        while (at_ < list_.size() && list_[at_] < lo) ++at_;
        return at_ < list_.size() && list_[at_] <= position + distance_;
    }

private:
    const std::vector<int64_t>& list_;
    int64_t distance_;
    size_t at_ = 0;  // the first entry not below the last asked position's reach
    bool asked_ = false;
};

// How many leading positions of `kept`, up to n, are the samples of the candidates in the same
// places, of which the first `from` are known to be. Usually all of them are: blocks of eight
// are told apart with one test each.
template <typename Candidate>
size_t leadingSameSamples(const std::vector<int64_t>& kept, std::span<const Candidate> infos, size_t n, size_t from) {
    constexpr size_t kBlock = 8;
    size_t k = std::min(from, n);
    for (; k + kBlock <= n; k += kBlock) {
        int64_t differs = 0;
        for (size_t j = k; j < k + kBlock; ++j) differs |= kept[j] ^ infos[j].sample;
        if (differs != 0) break;
    }
    while (k < n && kept[k] == infos[k].sample) ++k;
    return k;
}

}  // namespace

IncrementalBatchDetector::IncrementalBatchDetector(std::string workoutType, std::optional<std::string> deviceType,
                                                   std::optional<int64_t> expectedReps)
    : workoutType_(std::move(workoutType)), deviceType_(std::move(deviceType)), expectedReps_(expectedReps) {}

IncrementalBatchDetector::~IncrementalBatchDetector() = default;
IncrementalBatchDetector::IncrementalBatchDetector(IncrementalBatchDetector&&) noexcept = default;
IncrementalBatchDetector& IncrementalBatchDetector::operator=(IncrementalBatchDetector&&) noexcept = default;

void IncrementalBatchDetector::setReplay(Replay replay) { replay_ = std::move(replay); }

int64_t IncrementalBatchDetector::liveRecount(bool flushing) {
    const int64_t n = bufferedSamples();
    if (!live_ || live_->fed() > n) live_ = std::make_unique<LiveHybridReplay>(workoutType_, deviceType_);
    for (auto i = static_cast<size_t>(live_->fed()); i < static_cast<size_t>(n); ++i) {
        const Triple& a = accelBuf[i];
        const Triple& r = rotBuf[i];
        const Triple& g = gravBuf[i];
        live_->add(a[0], a[1], a[2], r[0], r[1], r[2], g[0], g[1], g[2], pitchBuf[i]);
    }
    return live_->recount(flushing ? expectedReps_ : std::nullopt, accelBuf, gravBuf);
}

int64_t IncrementalBatchDetector::bufferedSamples() const {
    const size_t n = std::min({accelBuf.size(), rotBuf.size(), gravBuf.size(), pitchBuf.size()});
    return static_cast<int64_t>(n);
}

IncrementalBatchDetector::ReplayResult IncrementalBatchDetector::replayThroughHybridDetector(
    const IncrementalBatchDetector& detector, bool flushing) {
    AirPodsHybridDetector hybrid(detector.workoutType(), detector.deviceType(),
                                 flushing ? detector.expectedReps() : std::nullopt);
    const auto n = static_cast<size_t>(detector.bufferedSamples());
    for (size_t i = 0; i < n; ++i) {
        const Triple& a = detector.accelBuf[i];
        const Triple& r = detector.rotBuf[i];
        const Triple& g = detector.gravBuf[i];
        hybrid.process(a[0], a[1], a[2], r[0], r[1], r[2], g[0], g[1], g[2], detector.pitchBuf[i], 0.0);
    }
    ReplayResult result;
    result.count = hybrid.flush();
    result.candidates.reserve(hybrid.candidates.size());
    for (const auto& c : hybrid.candidates) {
        result.candidates.push_back({c.sample, c.excursion, c.ascentVelocity, c.descentVelocity});
    }
    return result;
}

void IncrementalBatchDetector::confirmPosition(int64_t position) {
    if (!confirmedPositions.insert(position).second) return;
    confirmedSorted_.insert(std::lower_bound(confirmedSorted_.begin(), confirmedSorted_.end(), position), position);
}

bool IncrementalBatchDetector::followConfirmedPositions() {
    // This class inserts into the set through confirmPosition(), which keeps the copy in step;
    // anything else that changed the set shows in its size or its ends, and the copy is taken
    // again.
    const bool same = confirmedSorted_.size() == confirmedPositions.size() &&
                      (confirmedPositions.empty() || (confirmedSorted_.front() == *confirmedPositions.begin() &&
                                                      confirmedSorted_.back() == *confirmedPositions.rbegin()));
    if (!same) confirmedSorted_.assign(confirmedPositions.begin(), confirmedPositions.end());
    return same;
}

void IncrementalBatchDetector::raiseDisplayCount(int64_t count) {
    if (count <= displayCount) return;
    // Outside a callback everything shown so far has been handed out (or was set by the owner).
    // Inside one, an outer announcement is still under way and this call finishes it.
    if (announcingDepth_ == 0) announced_ = displayCount;
    displayCount = count;
    announcePending();
}

void IncrementalBatchDetector::announcePending() {
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(announcingDepth_);
    while (announced_ < displayCount) {
        ++announced_;
        if (onRepDetected) onRepDetected(announced_);
    }
}

void IncrementalBatchDetector::appendSample(const Triple& accel, const Triple& rot, const Triple& grav,
                                            double pitch) {
    accelBuf.push_back(accel);
    rotBuf.push_back(rot);
    gravBuf.push_back(grav);
    pitchBuf.push_back(pitch);
    nSamples += 1;
}

void IncrementalBatchDetector::ListNote::take(const std::vector<int64_t>& list, bool isAscending) {
    size = list.size();
    back = list.empty() ? 0 : list.back();
    ascending = isAscending;
}

bool IncrementalBatchDetector::ListNote::describes(const std::vector<int64_t>& list) const {
    return list.size() == size && (list.empty() || list.back() == back);
}

void IncrementalBatchDetector::runBatch() {
    lastBatchSample = nSamples;
    if (static_cast<int64_t>(pitchBuf.size()) < minimumSamples) return;
    if (expectedReps_ && displayCount >= *expectedReps_) return;

    if (replay_) {
        const ReplayResult replayed = replay_(*this, false);
        decidedRecount_ = 0;
        decide(std::span<const RepCandidateInfo>(replayed.candidates));
        return;
    }
    liveRecount(false);
    // The last batch's list is the recount before this one's only when that batch decided on it.
    const size_t knownSame = live_->recounts() == decidedRecount_ + 1 ? live_->sameLead() : 0;
    decidedRecount_ = live_->recounts();
    decide(std::span<const AirPodsHybridDetector::RepCandidate>(live_->counted().candidates), knownSame);
}

template <typename Candidate>
void IncrementalBatchDetector::decide(std::span<const Candidate> infos, size_t knownSame) {
    if (!followConfirmedPositions()) nearLead_ = 0;
    // The leading candidates that the last batch found near confirmed positions, where this
    // batch has them at the same places, are near them still: the confirmed positions only
    // gain entries. The lead of an ascending last list is copied whole; one walk copies the
    // other positions and notes their order.
    const size_t leadBound = prevNote_.describes(prevPositions) ? std::min(nearLead_, prevPositions.size()) : 0;
    const size_t lead = leadingSameSamples(prevPositions, infos, std::min(leadBound, infos.size()), knownSame);
    // The list the last batch dropped lends its room.
    std::vector<int64_t> positions = std::move(droppedPositions_);
    positions.clear();
    positions.reserve(infos.size());
    bool sorted = true;
    int64_t largest = infos.empty() ? 0 : infos.front().sample;
    if (lead > 0 && prevNote_.ascending) {
        positions.assign(prevPositions.begin(), prevPositions.begin() + static_cast<std::ptrdiff_t>(lead));
        largest = positions.back();
    }
    for (size_t k = positions.size(); k < infos.size(); ++k) {
        const int64_t s = infos[k].sample;
        if (!positions.empty() && s < positions.back()) sorted = false;
        largest = std::max(largest, s);
        positions.push_back(s);
    }
    nearLead_ = lead;

    const auto finishBatch = [&] {
        droppedPositions_ = std::move(prevPrevPositions);
        prevPrevPositions = std::move(prevPositions);
        prevPrevNote_ = prevNote_;
        prevPositions = std::move(positions);
        prevNote_.take(prevPositions, sorted);
    };

    // With a target the first candidate is shown at once.
    if (displayCount == 0 && expectedReps_ && !infos.empty() && !confirmedPositions.contains(infos[0].sample)) {
        const Candidate& first = infos[0];
        confirmPosition(first.sample);
        recordConfirmedRep(first.sample, first.excursion, first.ascentVelocity, first.descentVelocity);
        raiseDisplayCount(1);
        finishBatch();
        return;
    }

    // The loop tests against what was confirmed before this batch; its own are added after it.
    const auto orderOf = [](const ListNote& note, const std::vector<int64_t>& list) {
        return note.describes(list) ? note.ascending : std::is_sorted(list.begin(), list.end());
    };
    std::vector<int64_t> scratch, scratch2;
    const std::vector<int64_t>& prevSorted = ascending(prevPositions, orderOf(prevNote_, prevPositions), scratch);
    const std::vector<int64_t>& prevPrevSorted =
        ascending(prevPrevPositions, orderOf(prevPrevNote_, prevPrevPositions), scratch2);
    const auto buffered = static_cast<int64_t>(pitchBuf.size());
    std::vector<int64_t> confirmedNow;
    NearWalk nearConfirmed(confirmedSorted_, matchDistance);
    NearWalk nearPrev(prevSorted, matchDistance);
    NearWalk nearPrevPrev(prevPrevSorted, matchDistance);
    for (size_t k = lead; k < infos.size(); ++k) {
        const Candidate& info = infos[k];
        const int64_t s = info.sample;
        if (nearConfirmed.near(s)) continue;
        const bool inPrev = nearPrev.near(s);
        const bool inPrevPrev = nearPrevPrev.near(s);
        bool confirm = false;
        if (expectedReps_) {
            confirm = inPrev;
            if (!confirm && confirmedRepData.size() >= 2) {
                const std::optional<int64_t> e = expectedNextPosition();
                const std::optional<double> m = medianConfirmedInterval();
                if (e && m) {
                    const auto tolerance = static_cast<int64_t>(*m * kSampleRate * 0.5);
                    confirm = std::llabs(s - *e) <= tolerance && isPlausible(info.excursion, info.ascentVelocity);
                }
            }
        } else {
            const bool isLast = s == largest;
            int64_t window = kDefaultRecentWindow;
            if (confirmedRepData.size() >= 2) {
                if (const std::optional<double> m = medianConfirmedInterval()) {
                    window = static_cast<int64_t>(*m * kSampleRate * 0.8);
                }
            }
            const bool recent = buffered - s < window;
            confirm = (recent || isLast) ? (inPrev && inPrevPrev) : inPrev;
        }
        if (confirm) {
            confirmedNow.push_back(s);
            recordConfirmedRep(s, info.excursion, info.ascentVelocity, info.descentVelocity);
        }
    }
    for (int64_t p : confirmedNow) confirmPosition(p);

    NearWalk nearAll(confirmedSorted_, matchDistance);
    auto matched = static_cast<int64_t>(lead);
    bool leading = true;
    for (size_t k = lead; k < positions.size(); ++k) {
        const bool near = nearAll.near(positions[k]);
        if (!near) {
            leading = false;
            continue;
        }
        ++matched;
        if (leading) ++nearLead_;
    }
    const int64_t target = expectedReps_ ? std::min(*expectedReps_, matched) : matched;
    raiseDisplayCount(target);
    finishBatch();
}

int64_t IncrementalBatchDetector::flush() {
    if (flushed) return repCount;
    flushed = true;
    if (static_cast<int64_t>(pitchBuf.size()) < minimumSamples) {
        repCount = displayCount;
        return repCount;
    }
    repCount = replay_ ? replay_(*this, true).count : liveRecount(true);
    raiseDisplayCount(repCount);
    return repCount;
}

void IncrementalBatchDetector::ConfirmedRhythm::follow(const std::vector<ConfirmedRep>& reps) {
    // This class only appends to the list; a list changed otherwise shows in its length or in
    // the ends of the part followed so far.
    const bool extends = recorded.size() <= reps.size() &&
                         (recorded.empty() || (recorded.front() == reps.front().position &&
                                               recorded.back() == reps[recorded.size() - 1].position));
    if (!extends) *this = ConfirmedRhythm();
    for (size_t k = recorded.size(); k < reps.size(); ++k) {
        const int64_t p = reps[k].position;
        recorded.push_back(p);
        const auto at = std::upper_bound(sorted.begin(), sorted.end(), p);
        auto addGap = [this](int64_t g) { gaps.insert(std::upper_bound(gaps.begin(), gaps.end(), g), g); };
        const bool hasBefore = at != sorted.begin();
        const bool hasAfter = at != sorted.end();
        if (hasBefore && hasAfter) gaps.erase(std::lower_bound(gaps.begin(), gaps.end(), *at - *(at - 1)));
        if (hasBefore) addGap(p - *(at - 1));
        if (hasAfter) addGap(*at - p);
        sorted.insert(at, p);
    }
}

std::optional<double> IncrementalBatchDetector::medianConfirmedInterval() const {
    if (confirmedRepData.size() < 2) return std::nullopt;
    // The upper median of the neighbours' intervals: dividing by the rate keeps their order.
    rhythm_.follow(confirmedRepData);
    return static_cast<double>(rhythm_.gaps[rhythm_.gaps.size() / 2]) / kSampleRate;
}

std::optional<double> IncrementalBatchDetector::minConfirmedExcursion() const {
    if (confirmedRepData.empty()) return std::nullopt;
    double least = confirmedRepData.front().excursion;
    for (const auto& rep : confirmedRepData) least = std::min(least, rep.excursion);
    return least;
}

std::optional<int64_t> IncrementalBatchDetector::expectedNextPosition() const {
    if (confirmedRepData.size() < 2) return std::nullopt;
    const std::optional<double> m = medianConfirmedInterval();
    if (!m) return std::nullopt;
    int64_t last = confirmedRepData.front().position;
    for (const auto& rep : confirmedRepData) last = std::max(last, rep.position);
    return last + static_cast<int64_t>(*m * kSampleRate);
}

bool IncrementalBatchDetector::isPlausible(double excursion, double ascentVelocity) const {
    if (confirmedRepData.size() < 2) return true;
    if (const std::optional<double> least = minConfirmedExcursion(); least && excursion < 0.5 * *least) return false;
    std::optional<double> slowest;
    for (const auto& rep : confirmedRepData) {
        if (rep.ascentVelocity > 0 && (!slowest || rep.ascentVelocity < *slowest)) slowest = rep.ascentVelocity;
    }
    if (!slowest) return true;
    return !(ascentVelocity < 0.3 * *slowest);
}

void IncrementalBatchDetector::recordConfirmedRep(int64_t position, double excursion, double ascentVelocity,
                                                  double descentVelocity) {
    // Any recorded position within matchDistance: the first one not below the lower end, in
    // the ascending copy the rhythm keeps in step with the list.
    rhythm_.follow(confirmedRepData);
    const std::vector<int64_t>& sorted = rhythm_.sorted;
    const auto first = std::lower_bound(sorted.begin(), sorted.end(), position - matchDistance);
    if (first != sorted.end() && *first <= position + matchDistance) return;
    confirmedRepData.push_back({position, excursion, ascentVelocity, descentVelocity});
}

}  // namespace orvex
