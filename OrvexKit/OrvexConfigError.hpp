#pragma once

#include <exception>
#include <string>

namespace orvex {

// An invalid workout configuration, as the public facade reports it (Orvex::createWorkout and
// Orvex::createEngine throw it for the first rule the configuration breaks).
class OrvexConfigError : public std::exception {
public:
    enum class Case { invalidSets, invalidReps, invalidRestTime };

    explicit OrvexConfigError(Case value) : value_(value) {}
    Case value() const { return value_; }
    std::string errorDescription() const;
    const char* what() const noexcept override;
    bool operator==(const OrvexConfigError& other) const { return value_ == other.value_; }

private:
    Case value_;
};

}  // namespace orvex
