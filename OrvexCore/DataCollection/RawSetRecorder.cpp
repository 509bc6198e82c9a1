#include "OrvexCore/DataCollection/RawSetRecorder.hpp"

#include <utility>

namespace orvex {

std::shared_ptr<RawSetRecorder> RawSetRecorder::create(int64_t columns) {
    return std::make_shared<RawSetRecorder>(Private{}, columns);
}

RawSetRecorder::RawSetRecorder(Private, int64_t columns)
    : columns_(columns), queue_(std::make_shared<SerialQueue>("com.orvex.RawSetRecorder")) {}

void RawSetRecorder::append(std::vector<double> row) {
    std::weak_ptr<RawSetRecorder> weak = weak_from_this();
    queue_->async([weak, row = std::move(row)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        const double t = row.front();
        if (self->activeEnd_ && t - *self->activeEnd_ > restWindowSeconds) return;
        if (!self->startTime_) self->startTime_ = t;
        self->rows_.push_back(std::move(row));
    });
}

void RawSetRecorder::appendAirPodsSample(const DeviceMotion& m) {
    append({m.timestamp, m.userAcceleration.x, m.userAcceleration.y, m.userAcceleration.z, m.rotationRate.x,
            m.rotationRate.y, m.rotationRate.z, m.gravity.x, m.gravity.y, m.gravity.z, m.attitude.pitch,
            m.attitude.roll, m.attitude.yaw});
}

void RawSetRecorder::appendWatchSample(double timestamp, Triple accel, Triple rot, Triple gravity, Triple attitude,
                                       std::array<double, 4> quaternion, Magnetic magnetic, double heading) {
    append({timestamp, accel[0], accel[1], accel[2], rot[0], rot[1], rot[2], gravity[0], gravity[1], gravity[2],
            attitude[0], attitude[1], attitude[2], quaternion[0], quaternion[1], quaternion[2], quaternion[3],
            magnetic.x, magnetic.y, magnetic.z, static_cast<double>(magnetic.accuracy), heading});
}

void RawSetRecorder::reset() {
    std::weak_ptr<RawSetRecorder> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->rows_.clear();  // keeps the storage
        self->startTime_.reset();
        self->activeEnd_.reset();
    });
}

void RawSetRecorder::markActiveEnd() {
    std::weak_ptr<RawSetRecorder> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self || self->rows_.empty()) return;
        self->activeEnd_ = self->rows_.back().front();
    });
}

std::vector<std::vector<double>> RawSetRecorder::samples() const {
    return queue_->sync([this] { return rows_; });
}

std::optional<double> RawSetRecorder::setStartTime() const {
    return queue_->sync([this] { return startTime_; });
}

std::optional<double> RawSetRecorder::activeEndTime() const {
    return queue_->sync([this] { return activeEnd_; });
}

}  // namespace orvex
