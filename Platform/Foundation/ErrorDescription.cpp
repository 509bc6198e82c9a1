/*
 * Turns a captured exception into display text by rethrowing it and catching it by type.
 */
#include "Platform/Foundation/ErrorDescription.hpp"

namespace orvex {

std::string localizedDescription(const std::exception_ptr& error) {
    // std::rethrow_exception requires a non-null pointer, so null is answered first.
    if (!error) return "Unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "Unknown error";
}

}  // namespace orvex
